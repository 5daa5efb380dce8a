// The window's message pump: dispatches at once on the first call, then at most once per
// period, and reads the clock only every kCheckEvery calls.
#include <gtest/gtest.h>

#include <QObject>
#include <chrono>

#include "Frmmain/qtpump.h"

namespace {

class Posted {
  public:
    void Post() {
        QMetaObject::invokeMethod(
            &target_, [this] { ++delivered; }, Qt::QueuedConnection);
    }
    int delivered = 0;

  private:
    QObject target_;
};

TEST(WindowPump, DispatchesAtABoundedRate) {
    Posted events;
    QtMessagePump slow(std::chrono::hours(1));
    events.Post();
    slow.Pump();
    EXPECT_EQ(events.delivered, 1) << "the first call dispatches";
    events.Post();
    for (int i = 0; i < 1000; ++i) slow.Pump();
    EXPECT_EQ(events.delivered, 1) << "not again within the period";
    slow.Flush();
    EXPECT_EQ(events.delivered, 2);
    slow.Restart();
    events.Post();
    slow.Pump();
    EXPECT_EQ(events.delivered, 3) << "a restarted pump dispatches at its next call";

    QtMessagePump eager(std::chrono::nanoseconds(0));
    eager.Pump();
    events.Post();
    for (unsigned i = 0; i + 1 < QtMessagePump::kCheckEvery; ++i) eager.Pump();
    EXPECT_EQ(events.delivered, 3) << "the clock is read every kCheckEvery calls only";
    eager.Pump();
    EXPECT_EQ(events.delivered, 4);
}

}  // namespace
