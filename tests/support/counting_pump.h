// A message pump for the core's tests: counts the calls and, when told, presses Abort
// (sets SearchAborted) on a chosen call, as the progress dialog's button would while that
// call dispatches.
#pragma once

#include "search/pump.h"

namespace test_support {

class CountingPump final : public search::MessagePump {
  public:
    // `abortAt`: the call (1 = the first) that sets SearchAborted; none when negative.
    explicit CountingPump(long abortAt = -1) : abortAt_(abortAt) {}
    void Pump() override {
        if (++calls == abortAt_) search::SearchAborted = 1;
    }
    bool ServesEvents() const override { return false; }  // a lost wake-up hangs the test
    long calls = 0;

  private:
    long abortAt_;
};

}  // namespace test_support
