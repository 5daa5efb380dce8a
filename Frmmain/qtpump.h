// The search window's message pump: what the search command hands the core, so that the
// progress dialog animates and its Abort button works while the search runs.
//
// The walker calls Pump() after every directory entry and the same-name filter after every
// node -- far more often than the windows need. Reading the clock on every call would cost
// more than the entry itself in the filter, so the clock is read only every kCheckEvery
// calls, and pending events are dispatched only when at least the dispatch period has
// passed since the last dispatch. With the default 5 ms the progress dialog's tick is
// served within a few ms of its second, an Abort click is acted on well within 50 ms, and
// the dispatching costs a few per cent of the walk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "search/pump.h"

class QtMessagePump final : public search::MessagePump {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned kCheckEvery = 8;

    explicit QtMessagePump(Clock::duration period = std::chrono::milliseconds(5))
        : period_(period) {}

    void Pump() override;
    // Dispatches when the period has passed, whatever the count of calls.
    void Idle() override;

    // Dispatches every pending event now, whatever the period.
    void Flush();

    // Forgets the last dispatch, so that the next Pump() dispatches at once.
    void Restart() { calls_ = kCheckEvery - 1, fresh_ = true; }

    uint64_t Dispatches() const { return dispatches_; }
    // Time spent dispatching, over all Flush() calls.
    Clock::duration DispatchTime() const { return dispatchTime_; }

    // Called on every Pump() of every pump before anything else (tests: abort at a chosen
    // moment). An empty function: none.
    using Observer = std::function<void()>;
    static void SetObserverForTesting(Observer observer);

  private:
    Clock::duration period_;
    Clock::time_point last_{};
    bool fresh_ = true;                 // no dispatch yet: the first call dispatches
    unsigned calls_ = kCheckEvery - 1;  // the first call reads the clock
    uint64_t dispatches_ = 0;
    Clock::duration dispatchTime_{};
};
