// The window timer: a period in milliseconds and a tick handler.
//
// Created enabled with a period of 1000 ms, so it ticks from construction on. Setting the
// period it already has changes nothing (the running beat is kept); a different period
// stops it and, unless the new period is 0, starts it afresh. A period of 0 means stopped.
// An exception escaping the tick handler is reported in the error box and the timer keeps
// running.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace platform {

class TTimer : public QObject {
    Q_OBJECT
  public:
    explicit TTimer(QObject* parent = nullptr);

    int Interval() const { return interval_; }
    void SetInterval(int ms);
    bool Enabled() const { return timer_.isActive(); }

    // Milliseconds to the next tick, -1 when stopped.
    int RemainingTime() const { return timer_.remainingTime(); }

    std::function<void()> OnTimer;

  private:
    void Tick();

    QTimer timer_;
    int interval_ = 1000;
};

}  // namespace platform
