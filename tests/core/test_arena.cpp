// The list's memory: blocks made usable by the prefaulter while the filling thread runs on,
// and a stretch that grows without one. The read-ahead's pool: classes, reuse across
// threads, contents kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "search/arena.h"
#include "search/blockpool.h"
#include "tests/support/addresslimit.h"

namespace {

// Filling runs into the block the prefaulter is still faulting in, and past it: every
// allocation must be writable memory of its own, whoever made it usable.
TEST(ArenaTest, AllocationsAcrossManyBlocksAreWritableAndKeepTheirContents) {
    search::Arena arena;
    std::vector<uint64_t*> pieces;
    constexpr std::size_t kPieces = 400000;  // about 40 blocks of 2 MiB
    for (std::size_t i = 0; i < kPieces; ++i) {
        const std::size_t words = 1 + i % 47;
        auto* p = static_cast<uint64_t*>(arena.Allocate(words * 8 + 8, 8));
        p[0] = words;
        for (std::size_t w = 1; w <= words; ++w) p[w] = i * 131 + w;
        pieces.push_back(p);
    }
    for (std::size_t i = 0; i < kPieces; ++i) {
        const uint64_t* p = pieces[i];
        ASSERT_EQ(p[0], 1 + i % 47) << "piece " << i;
        for (std::size_t w = 1; w <= p[0]; ++w) ASSERT_EQ(p[w], i * 131 + w) << "piece " << i;
    }
    EXPECT_GE(arena.Reserved(), kPieces * 8 * 25);
    EXPECT_EQ(arena.Handle(arena.At(12345)), 12345u);
}

// The threads of this process.
std::size_t Threads() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists();
    return n;
}

// An arena holding next to nothing (an empty list) starts no thread: a process that forks
// then (the tests' mount namespaces) leaves its child no lock of a thread it does not have.
// Filled further, it asks for blocks ahead, and every one comes.
TEST(ArenaTest, StartsNoThreadUntilItHoldsMoreThanATrifle) {
    const std::size_t before = Threads();
    search::Arena arena;
    for (int i = 0; i < 100; ++i) arena.Allocate(64, 8);
    EXPECT_EQ(Threads(), before);
    for (int i = 0; i < 100000; ++i) arena.Allocate(64, 8);
    EXPECT_GE(arena.Reserved(), std::size_t{100100} * 64);
}

// Without a prefaulter a stretch grows in steps of at least a quarter, never less than asked,
// and never beyond what it reserved.
TEST(StretchTest, GrowsByAQuarterWithinItsReservation) {
    constexpr std::size_t kStep = std::size_t{64} << 10;
    search::Stretch s(std::size_t{64} << 20, nullptr, kStep);
    std::size_t grows = 0;
    std::size_t last = 0;
    for (std::size_t want = 1; want <= s.Capacity(); want += 4096) {
        s.Grow(want);
        ASSERT_GE(s.Usable(), want);
        if (s.Usable() != last) {
            ++grows;
            if (last >= 4 * kStep) {
                EXPECT_GE(s.Usable(), std::min(s.Capacity(), last + last / 4));
            }
            last = s.Usable();
        }
        s.base()[want - 1] = 1;
    }
    EXPECT_EQ(s.Usable(), s.Capacity());
    EXPECT_LT(grows, 40u);  // 64 KiB to 64 MiB by quarters: about 31 steps, not 1,024
    EXPECT_THROW(s.Grow(s.Capacity() + 1), std::bad_alloc);
}

// Under a limit of the address space a stretch holds what it uses, not its capacity, and grows
// in place (its start never moves: nodes point into it) to far beyond its first step: the
// list's arena, its keys and a pool fill most of the room together, and a thread still finds
// room for its stack.
TEST(StretchTest, UnderALimitHoldsWhatItUsesAndGrowsInPlace) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's shadow memory does not fit under ulimit -v";
#endif
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    test_support::InChildProcess([] {
        ASSERT_TRUE(test_support::LimitAddressSpace(384 * kMiB));
        const std::size_t before = test_support::AddressSpaceInUse();
        search::Arena arena;
        search::Stretch keys(std::size_t{96} << 30, nullptr, 64 << 10);
        search::BlockPool pool;
        EXPECT_EQ(arena.Capacity(), search::Arena::kMaxBytes);
        char* const start = arena.At(0);
        std::vector<char*> pieces;
        for (std::size_t i = 0; i < 220; ++i) {
            auto* p = static_cast<char*>(arena.Allocate(kMiB, 8));
            p[0] = p[kMiB - 1] = static_cast<char>(i);
            pieces.push_back(p);
        }
        keys.Grow(30 * kMiB);
        keys.base()[30 * kMiB - 1] = 1;
        for (int i = 0; i < 100; ++i) pool.Allocate(100 << 10);
        EXPECT_EQ(arena.At(0), start);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            ASSERT_EQ(pieces[i][0], static_cast<char>(i));
            ASSERT_EQ(pieces[i][kMiB - 1], static_cast<char>(i));
        }
        EXPECT_LT(test_support::AddressSpaceInUse() - before, 280 * kMiB);
        std::thread t([] {});
        t.join();
    });
}

// A block takes its size rounded up to its class, by at most a quarter and 16 bytes, and
// a rounded size is its own class; beyond the largest class, whole pages of its own.
TEST(BlockPoolTest, RoundsUpByAtMostAQuarter) {
    using search::BlockPool;
    for (const std::size_t bytes :
         {std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{256}, std::size_t{257},
          std::size_t{320}, std::size_t{321}, std::size_t{4095}, std::size_t{65537},
          BlockPool::kLargest - 1, BlockPool::kLargest, BlockPool::kLargest + 1}) {
        const std::size_t r = BlockPool::Rounded(bytes);
        EXPECT_GE(r, bytes) << bytes;
        EXPECT_LE(r, bytes + bytes / 4 + 16) << bytes;
        EXPECT_EQ(r % BlockPool::kAlign, 0u) << bytes;
        EXPECT_EQ(BlockPool::Rounded(r), r) << bytes;
    }
    EXPECT_EQ(BlockPool::Rounded(BlockPool::kLargest + 1) % 4096, 0u);
}

// Threads that hold their blocks one after another cost the pool what one of them holds,
// not what each held: blocks freed by one thread serve the next, whoever frees them. Every
// block keeps its contents while held, large ones included.
TEST(BlockPoolTest, ThreadsHoldingInTurnShareTheSameMemory) {
    search::BlockPool pool;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    constexpr std::size_t kBlocks = 200;
    std::mutex turn;  // one thread holds its blocks at a time
    std::vector<std::size_t> sizes;
    std::size_t oneHolds = 0;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        sizes.push_back(i == 0 ? search::BlockPool::kLargest * 3 : 24 + (i * 977) % 9000);
        if (i != 0) oneHolds += search::BlockPool::Rounded(sizes.back());
    }
    std::vector<std::thread> threads;
    std::vector<int> bad(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::lock_guard<std::mutex> lock(turn);
                std::vector<unsigned char*> held;
                for (std::size_t i = 0; i < kBlocks; ++i) {
                    auto* p = static_cast<unsigned char*>(pool.Allocate(sizes[i]));
                    std::memset(p, t * 31 + round + static_cast<int>(i), sizes[i]);
                    held.push_back(p);
                }
                for (std::size_t i = 0; i < kBlocks; ++i) {
                    const auto want = static_cast<unsigned char>(t * 31 + round + i);
                    if (held[i][0] != want || held[i][sizes[i] - 1] != want) ++bad[t];
                    pool.Free(held[i], sizes[i]);
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
    EXPECT_EQ(pool.Carved(), oneHolds);
}

}  // namespace
