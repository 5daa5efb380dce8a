// Shared by the passes over the whole list (the filter, the listing, the scanner's output,
// the result window's index): the list's order hint (FileList::Hint), to fetch nodes from
// memory ahead of the cursor and to cut the list into stretches for several threads. A hint
// only; the passes follow Next, and an entry that does not match the node in hand, or a
// stretch that does not end where the next begins, means the hint is stale.
#pragma once

#include <cstddef>
#include <functional>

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

// Calls `visit(part, i, node)` for every data node of `list`, `i` its place in the list, in
// up to `parts` stretches, on the list's crew (FileList::Helpers; the calling thread takes the
// first), each visited in list order. Only for a list of at least `minNodes` nodes whose order hint
// covers it; false without a visit otherwise. False too when a stretch does not end where
// the next begins (the list changed since it was ordered), after some nodes were visited:
// the caller then goes along the links itself.
bool VisitInStretches(const FileList& list, unsigned parts, std::size_t minNodes,
                      const std::function<void(unsigned, std::size_t, PFileNode)>& visit);

// Stretches for such a pass: one per core, at most eight (the passes are bound by memory).
unsigned StretchParts();
// Lists shorter than this are best gone through on one thread (a few milliseconds).
constexpr std::size_t kStretchesFrom = std::size_t{1} << 16;

}  // namespace search
