/*
 * A timeout of the QTimer member reaches OnTimer through Tick, which does nothing while no handler
 * is set.
 */
#include "platform/qt/ttimer.h"

#include <exception>

#include "platform/qt/dialogs.h"

namespace platform {

TTimer::TTimer(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TTimer::Tick);
    timer_.start(interval_);
}

void TTimer::SetInterval(int ms) {
    if (ms == interval_) return;
    interval_ = ms;
    timer_.stop();
    if (ms > 0) timer_.start(ms);
}

void TTimer::Tick() {
    if (!OnTimer) return;
    // Qt does not support exceptions thrown out of a slot into its event loop.
    try {
        OnTimer();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

}  // namespace platform
