// Shared by the passes over the whole list (the filter, the listing, the scanner's output):
// the list's order hint (FileList::Hint), to fetch nodes from memory ahead of the cursor. A
// hint only; the passes follow Next, and an entry that does not match the node in hand
// means the hint is stale.
#pragma once

#include <cstddef>

#include "search/filelist.h"

namespace search {

constexpr std::size_t kPrefetchAhead = 8;

// For a pass at position `i` of the list, whose node is `n`: fetches the node twice
// kPrefetchAhead places on, the directory record of the one kPrefetchAhead on (its node has
// arrived by now) and the directory text of the one half as far on. Nothing when the hint
// does not match the list.
// Always inlined: as a call of its own, a function that only prefetches counts as free of
// effects and the compiler drops the call.
[[gnu::always_inline]] inline void PrefetchPipeline(const OrderHint& order, std::size_t i,
                                                    const TFileNode* n) {
    if (i >= order.size() || order[i] != n) return;
    if (i + 2 * kPrefetchAhead < order.size()) __builtin_prefetch(order[i + 2 * kPrefetchAhead]);
    if (i + kPrefetchAhead < order.size()) __builtin_prefetch(order[i + kPrefetchAhead]->Path());
    if (i + kPrefetchAhead / 2 < order.size()) {
        __builtin_prefetch(order[i + kPrefetchAhead / 2]->Path()->Name.data());
    }
}

}  // namespace search
