// A message pump for the core's tests: counts the calls and, when told, presses Abort
// (sets SearchAborted) on a chosen call, as the progress dialog's button would while that
// call dispatches.
#pragma once

#include "search/pump.h"

namespace test_support {

class CountingPump final : public search::MessagePump {
  public:
    // `abortAt`: the call (1 = the first) that sets SearchAborted; none when negative.
    // `servesEvents`: called while the core waits, as the window's pump is; without, a wait
    // ends by its signal alone, so that a lost wake-up hangs the test.
    explicit CountingPump(long abortAt = -1, bool servesEvents = false)
        : abortAt_(abortAt), servesEvents_(servesEvents) {}
    void Pump() override {
        if (++calls == abortAt_) search::SearchAborted = 1;
    }
    bool ServesEvents() const override { return servesEvents_; }
    long calls = 0;

  private:
    long abortAt_;
    bool servesEvents_;
};

}  // namespace test_support
