/*
 * Dispatches Qt events in slices during a long search: Pump and Idle decide when, and both leave
 * the dispatch and its timing to Flush.
 */
#include "Frmmain/qtpump.h"

#include <QCoreApplication>
#include <utility>

namespace {
QtMessagePump::Observer g_observer;
}  // namespace

void QtMessagePump::SetObserverForTesting(Observer observer) {
    g_observer = std::move(observer);
}

void QtMessagePump::Pump() {
    if (g_observer) g_observer();
    if (++calls_ < kCheckEvery) return;
    calls_ = 0;
    const Clock::time_point now = Clock::now();
    if (!fresh_ && now - last_ < period_) return;
    Flush();
}

void QtMessagePump::Idle() {
    if (fresh_ || Clock::now() - last_ >= period_) Flush();
}

void QtMessagePump::Flush() {
    const Clock::time_point start = Clock::now();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    ++dispatches_;
    fresh_ = false;
    // Read after the dispatch, so even a slow one leaves the search a full period.
    last_ = Clock::now();
    dispatchTime_ += last_ - start;
}
