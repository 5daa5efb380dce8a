// The search's crew of helper threads: every part run once, whatever the helpers there are
// (down to none); faults carried to the caller; a stop from the caller's serving; the
// serving itself; helpers kept from run to run.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "search/crew.h"
#include "tests/support/addresslimit.h"
#include "tests/support/counting_pump.h"
#include "tests/support/sanitized.h"

namespace {

using search::Crew;
using test_support::CountingPump;

// Threads of this process now.
std::size_t ThreadsNow() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

std::string ThisThreadsName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Whether the thread of that id still runs in this process.
bool Alive(pid_t tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// What the parts of one run saw.
struct Seen {
    std::mutex m;
    std::vector<int> times;            // by part: how often it ran
    std::vector<std::thread::id> who;  // by part: the thread that ran it
    std::set<std::string> helperNames;
    std::set<pid_t> helpers;  // the helpers' thread ids
    explicit Seen(unsigned parts) : times(parts, 0), who(parts) {}
    void Note(unsigned part) {
        std::lock_guard<std::mutex> lock(m);
        ++times[part];
        who[part] = std::this_thread::get_id();
        if (who[part] != caller) {
            helperNames.insert(ThisThreadsName());
            helpers.insert(gettid());
        }
    }
    std::thread::id caller = std::this_thread::get_id();
};

void ExpectEveryPartOnce(const Seen& seen) {
    for (std::size_t p = 0; p < seen.times.size(); ++p) {
        EXPECT_EQ(seen.times[p], 1) << "part " << p;
    }
}

std::size_t ThreadsUsed(const Seen& seen) {
    return std::set<std::thread::id>(seen.who.begin(), seen.who.end()).size();
}

TEST(CrewTest, RunsEveryPartOnceWithTheHelpersThereAre) {
    const struct {
        unsigned parts, most;
    } cases[] = {{1, 0}, {7, 0}, {1, 4}, {3, 8}, {8, 3}, {64, 4}, {200, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.parts) + " parts, at most " + std::to_string(c.most) +
                     " helpers");
        Crew crew(c.most);
        const unsigned helpers = std::min(c.parts - 1, c.most);
        std::set<pid_t> everyHelper;
        for (int run = 0; run < 3; ++run) {
            Seen seen(c.parts);
            crew.Run(c.parts, [&](unsigned p) { seen.Note(p); });
            ExpectEveryPartOnce(seen);
            EXPECT_EQ(seen.who[0], seen.caller) << "the caller takes part 0";
            for (const std::string& name : seen.helperNames) EXPECT_EQ(name, "rumoxit-crew");
            everyHelper.insert(seen.helpers.begin(), seen.helpers.end());
        }
        // Started on the first run, kept for the next ones: never more than one run needs.
        EXPECT_LE(everyHelper.size(), helpers);
        for (const pid_t tid : everyHelper) EXPECT_TRUE(Alive(tid)) << "a helper ended";
        Seen served(c.parts);
        CountingPump pump;
        EXPECT_TRUE(crew.Serve(
            c.parts, [&](unsigned p) { served.Note(p); }, &pump, [] { return true; }));
        ExpectEveryPartOnce(served);
        if (c.most == 0) {
            EXPECT_EQ(ThreadsUsed(served), 1u) << "no helper: the caller";
        }
    }
}

// The caller's part may wait for all the others, as the writer of the scanner's line blocks
// waits for its makers, when the crew has a helper for each of them.
TEST(CrewTest, TheCallersPartMayWaitForTheHelpersGathered) {
    for (const unsigned wanted : {1u, 3u, 8u}) {
        SCOPED_TRACE(wanted);
        Crew crew;
        const unsigned helpers = crew.Gather(wanted);
        ASSERT_EQ(helpers, wanted);
        std::mutex m;
        std::condition_variable cv;
        unsigned arrived = 0;
        crew.Run(helpers + 1, [&](unsigned p) {
            std::unique_lock<std::mutex> lock(m);
            if (p == 0) {
                cv.wait(lock, [&] { return arrived == helpers; });
            } else {
                ++arrived;
                cv.notify_all();
            }
        });
        EXPECT_EQ(arrived, helpers);
    }
}

// Under a limit of the address space that leaves room for no helper thread, none starts and
// the caller runs every part, in either kind of run.
TEST(CrewTest, WithoutRoomForAThreadTheCallerRunsEveryPart) {
#if defined(RUMOXIT_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator does not work under ulimit -v";
#endif
    test_support::InChildProcess([] {
        const std::size_t before = ThreadsNow();
        ASSERT_TRUE(test_support::LimitAddressSpace(std::size_t{48} << 20));
        {
            Crew crew;
            EXPECT_EQ(crew.Gather(8), 0u);
            Seen seen(9);
            crew.Run(9, [&](unsigned p) { seen.Note(p); });
            ExpectEveryPartOnce(seen);
            EXPECT_EQ(ThreadsUsed(seen), 1u);
            Seen served(5);
            CountingPump pump(-1, true);
            EXPECT_TRUE(crew.Serve(
                5, [&](unsigned p) { served.Note(p); }, &pump, [] { return true; }));
            ExpectEveryPartOnce(served);
            EXPECT_EQ(ThreadsUsed(served), 1u);
            EXPECT_EQ(pump.calls, 0);
            EXPECT_EQ(ThreadsNow(), before);
        }
        test_support::UnlimitAddressSpace();
    });
}

// A part that throws: the exception comes out on the calling thread, after every part taken
// has ended; no part is handed out after it; the crew runs the next run whole.
TEST(CrewTest, CarriesAPartsExceptionToTheCaller) {
    enum class Throws { BadAlloc, Runtime };
    const struct {
        bool serve;
        unsigned most, parts, thrower;
        Throws what;
    } cases[] = {{false, 3, 8, 0, Throws::BadAlloc}, {false, 3, 8, 5, Throws::Runtime},
                 {false, 0, 4, 2, Throws::BadAlloc}, {true, 4, 4, 1, Throws::BadAlloc},
                 {true, 2, 9, 7, Throws::Runtime},   {true, 0, 3, 0, Throws::Runtime}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.serve ? "served" : "run") + ", " + std::to_string(c.parts) +
                     " parts, " + std::to_string(c.most) + " helpers, part " +
                     std::to_string(c.thrower) + " throws");
        Crew crew(c.most);
        std::atomic<unsigned> started{0}, ended{0};
        const Crew::Part part = [&](unsigned p) {
            ++started;
            if (p == c.thrower) {
                ++ended;
                if (c.what == Throws::BadAlloc) throw std::bad_alloc();
                throw std::runtime_error("part");
            }
            ++ended;
        };
        CountingPump pump(-1, true);
        const auto run = [&] {
            if (c.serve) {
                crew.Serve(c.parts, part, &pump, [] { return true; });
            } else {
                crew.Run(c.parts, part);
            }
        };
        if (c.what == Throws::BadAlloc) {
            EXPECT_THROW(run(), std::bad_alloc);
        } else {
            EXPECT_THROW(run(), std::runtime_error);
        }
        EXPECT_EQ(started.load(), ended.load()) << "a part still ran after the throw came out";
        EXPECT_LE(started.load(), c.parts);
        Seen seen(c.parts);
        crew.Run(c.parts, [&](unsigned p) { seen.Note(p); });
        ExpectEveryPartOnce(seen);
    }
}

// A pump served while the caller waits is called until the parts end, every few
// milliseconds; a pump that serves no events is never called, and the wait ends on the last
// part's signal alone (a lost one hangs the test).
TEST(CrewTest, ServesAPumpThatServesEventsWhileThePartsRun) {
    for (const bool servesEvents : {true, false}) {
        for (const unsigned most : {1u, 4u}) {
            SCOPED_TRACE(std::string(servesEvents ? "serving" : "quiet") + " pump, " +
                         std::to_string(most) + " helpers");
            Crew crew(most);
            CountingPump pump(-1, servesEvents);
            std::mutex m;
            std::condition_variable cv;
            long served = 0;
            unsigned waiting = 0;
            // Each part ends once the caller has served three times (serving pump), or once
            // every helper's part has begun (quiet pump).
            const auto part = [&](unsigned) {
                std::unique_lock<std::mutex> lock(m);
                ++waiting;
                cv.notify_all();
                cv.wait(lock, [&] { return servesEvents ? served >= 3 : waiting == most; });
            };
            EXPECT_TRUE(crew.Serve(most, part, &pump, [&] {
                pump.Pump();
                std::lock_guard<std::mutex> lock(m);
                ++served;
                cv.notify_all();
                return true;
            }));
            EXPECT_EQ(waiting, most);
            if (servesEvents) {
                EXPECT_GE(pump.calls, 3);
            } else {
                EXPECT_EQ(pump.calls, 0);
            }
        }
    }
}

// The caller's serving says stop (the Abort button pressed during the pump): no part is
// handed out any more, the parts running end, the run says it was stopped, and the crew
// ends at once.
TEST(CrewTest, AStopWhileServingHandsOutNoMorePart) {
    for (const unsigned most : {1u, 2u, 5u}) {
        SCOPED_TRACE(std::to_string(most) + " helpers");
        {
            Crew crew(most);
            std::mutex m;
            std::condition_variable cv;
            unsigned started = 0;
            bool stopped = false;
            std::vector<int> ran(3 * most, 0);
            const auto part = [&](unsigned p) {
                std::unique_lock<std::mutex> lock(m);
                ++ran[p];
                ++started;
                cv.wait(lock, [&] { return stopped; });
            };
            CountingPump pump(-1, true);
            search::SearchAborted = 0;
            bool said = false;
            EXPECT_FALSE(crew.Serve(3 * most, part, &pump, [&] {
                std::lock_guard<std::mutex> lock(m);
                if (started < most) return true;  // until every helper is in a part
                if (!said) {
                    said = true;
                    search::SearchAborted = 1;
                    return false;
                }
                // Served on after the stop: the parts in hand may end now.
                stopped = true;
                cv.notify_all();
                return false;
            }));
            search::SearchAborted = 0;
            EXPECT_EQ(started, most) << "a part was handed out after the stop";
            for (unsigned p = 0; p < ran.size(); ++p) EXPECT_LE(ran[p], 1) << "part " << p;
        }  // the crew ends at once: its helpers wait for no part
    }
}

}  // namespace
