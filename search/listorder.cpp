#include "search/listorder.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "search/crew.h"

namespace search {

namespace {

struct Stretch {
    std::size_t first;  // its place in the list
    std::size_t count;
    PFileNode end;  // the node after it: the next stretch's first, or the tail
    bool whole = false;
};

// Visits the nodes of one stretch as long as the list runs as the hint says. A node is
// visited at place i only when it is the hint's entry i, and the stretches share no place,
// so no node is visited by two threads, however the list changed since it was ordered (a
// stretch that runs on into the next one's nodes stops at the first that is not its own).
void VisitStretch(const OrderHint& order, unsigned part, Stretch& s,
                  const std::function<void(unsigned, std::size_t, PFileNode)>& visit) {
    PFileNode n = const_cast<PFileNode>(order[s.first]);
    for (std::size_t i = s.first; i < s.first + s.count; ++i, n = n->Next) {
        // The tail already (the list is shorter than its hint), or another node than the
        // hint's: stale.
        if (n->Next == nullptr || order[i] != n) return;
        PrefetchPipeline(order, i, n);
        visit(part, i, n);
    }
    s.whole = n == s.end;
}

}  // namespace

bool VisitInStretches(const FileList& list, unsigned parts, std::size_t minNodes,
                      const std::function<void(unsigned, std::size_t, PFileNode)>& visit) {
    const OrderHint order = list.Hint();
    const std::size_t n = order.size();
    if (parts < 2 || n < minNodes || n == 0 || order[0] != list.Head()->Next ||
        order[n - 1]->Next != list.Tail()) {
        return false;
    }
    std::vector<Stretch> stretches(parts);
    for (unsigned p = 0; p < parts; ++p) {
        const std::size_t first = n * p / parts, end = n * (p + 1) / parts;
        stretches[p] = {first, end - first,
                        end < n ? const_cast<PFileNode>(order[end]) : list.Tail()};
    }
    // The first stretch here; with fewer helpers than stretches, the rest as they come free.
    list.Helpers().Run(parts, [&](unsigned p) { VisitStretch(order, p, stretches[p], visit); });
    for (const Stretch& s : stretches) {
        if (!s.whole) return false;
    }
    return true;
}

unsigned StretchParts() {
    // hardware_concurrency may return 0 when unknown; that becomes 1, which VisitInStretches
    // declines.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace search
