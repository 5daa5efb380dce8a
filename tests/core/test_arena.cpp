// The list's memory: blocks made usable by the prefaulter while the filling thread runs on,
// and a stretch that grows without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "search/arena.h"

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

}  // namespace
