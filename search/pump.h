// The message pump and abort flag the search is given by its caller.
//
// The walker calls Pump() after every directory entry, the ordering of the list at the end
// of the walk every few milliseconds of its work, and the same-name filter after every node;
// an implementation decides how often it really dispatches (the window's pump dispatches at
// a bounded rate, the scanner's turns signals into an abort).
#pragma once

#include <cstdint>

namespace search {

class MessagePump {
  public:
    virtual ~MessagePump() = default;
    virtual void Pump() = 0;
    // Called every few milliseconds while the walk waits for a directory to be read, so
    // that events are served (and an abort seen) however long the reading takes. Not one of
    // the calls the walk makes per entry: the count of Pump() calls is the same either way.
    virtual void Idle() {}
    // Whether Idle() has anything to do. A pump without events to serve lets the walk wait
    // for its directory on the readers' signal alone.
    virtual bool ServesEvents() const { return true; }
};

// A pump that does nothing.
class NullPump final : public MessagePump {
  public:
    void Pump() override {}
    bool ServesEvents() const override { return false; }
};

// 0 = go on, 1 = abort requested. Cleared by the search command, set by the Abort button
// (or the scanner's signal handling, through its pump), tested by the walk and the filter.
extern volatile int16_t SearchAborted;

}  // namespace search
