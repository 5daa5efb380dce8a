#include "search/filelist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/sjis.h"
#include "search/arena.h"
#include "search/listorder.h"
#include "search/progress.h"

namespace search {

PFileNode FileListHead = nullptr;

namespace {

// Everything one list owns. Nodes collected by InsertFound wait on `pending` (linked through
// Next, newest first) until FinishInsertion puts them in place.
struct ListState {
    Arena arena;
    PFileNode tail = nullptr;
    PFileNode pending = nullptr;
    PFileNode pendingLast = nullptr;  // the oldest of them, whose Next is null
    std::size_t pendingCount = 0;
    // Nodes of a stopped ordering stand in the list out of order (see SpliceUnordered).
    bool unordered = false;
    uint32_t nextSeq = 0;
    // The data nodes in list order, as FinishInsertion left them (kept up to date by the
    // filter). Only a hint for prefetching: sorted nodes lie scattered over the arena, and
    // a pass that knows the nodes ahead can fetch them before following Next gets there.
    std::vector<PFileNode> order;
};

ListState* g_list = nullptr;

constexpr unsigned char FoldAscii(unsigned char c) {
    return (c >= 0x61 && c <= 0x7A) ? static_cast<unsigned char>(c - 0x20) : c;
}

// Host names are UTF-8, whose multi-byte sequences hold no byte below 0x80, so folding
// every ASCII letter byte folds exactly the single-byte letters.
int HostCompare(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int d = FoldAscii(static_cast<unsigned char>(a[i])) -
                      FoldAscii(static_cast<unsigned char>(b[i]));
        if (d != 0) return d;
    }
    return (a.size() < b.size()) ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A sort key that settles most comparisons without touching the nodes: the first sixteen
// folded bytes of the name, big-endian and zero-padded (names hold no NUL byte), so that
// comparing keys gives the sign of NameCompare whenever the keys differ. `exact` says the
// key is the whole story: the name fits the key and converted exactly.
struct SortItem {
    uint64_t hi;
    uint64_t lo;
    uint32_t seq;
    bool exact;
    PFileNode node;
};

SortItem MakeSortItem(PFileNode n) {
    const std::string_view name = n->Found.Name;
    uint64_t key[2] = {0, 0};
    bool trail = false;
    const std::size_t len = std::min<std::size_t>(name.size(), 16);
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        key[i / 8] |= static_cast<uint64_t>(trail ? c : FoldAscii(c)) << (8 * (7 - i % 8));
        trail = !trail && platform::IsSjisLeadByte(c);
    }
    return {key[0], key[1], n->Seq, name.size() < 16 && !n->Found.NameInexact, n};
}

// The name order of two items: <0, 0, >0.
int CompareItems(const SortItem& a, const SortItem& b) {
    if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
    if (a.lo != b.lo) return a.lo < b.lo ? -1 : 1;
    if (a.exact && b.exact) return 0;
    return NodeNameCompare(a.node->Found, b.node->Found);
}

// Work between two pump calls, in items handled: collected, sorted, merged or marked; under
// a millisecond, but for the slice sorts.
constexpr std::size_t kPumpEvery = 16384;
// Sorted whole with std::sort before the merging: about 2 ms of work.
constexpr std::size_t kSortSlice = 32768;

// The ordering's share of the pump: a call after every kPumpEvery items of work (none at all
// for a list that small), and whether to stop. Only a finish given a pump stops, once
// SearchAborted is set; a reader's finish runs through.
class OrderingPacer {
  public:
    OrderingPacer(MessagePump& pump, bool mayStop) : pump_(pump), mayStop_(mayStop) {}
    // Counts `items` more of work; true when the ordering is to stop.
    bool Step(std::size_t items) {
        done_ += items;
        return done_ >= kPumpEvery && Pump();
    }
    // A call now, whatever the work since the last; true when the ordering is to stop.
    bool Pump() {
        done_ = 0;
        pump_.Pump();
        return Aborted();
    }
    bool Aborted() const { return mayStop_ && SearchAborted != 0; }

  private:
    MessagePump& pump_;
    bool mayStop_;
    std::size_t done_ = 0;
};

// Ascending name order; among equal names the later insertion first. A strict total order
// (Seq is unique), so no stability is needed anywhere.
bool Before(const SortItem& a, const SortItem& b) {
    const int c = CompareItems(a, b);
    return c != 0 ? c < 0 : a.seq > b.seq;
}

// Appends the nodes of the chain from `first` (up to `end`) to `items`.
bool CollectChain(PFileNode first, const TFileNode* end, std::vector<SortItem>& items,
                  OrderingPacer& pacer) {
    for (PFileNode n = first; n != end; n = n->Next) {
        items.push_back(MakeSortItem(n));
        if (pacer.Step(1)) return false;
    }
    return true;
}

// The items of the nodes in the list and of those collected since.
bool CollectForSort(std::vector<SortItem>& items, OrderingPacer& pacer) {
    // Only a hint for the size: `order` follows the list unless the filter lost step.
    items.reserve(g_list->order.size() + g_list->pendingCount);
    return CollectChain(FileListHead->Next, g_list->tail, items, pacer) &&
           CollectChain(g_list->pending, nullptr, items, pacer);
}

// Merges the sorted runs src[lo, mid) and src[mid, hi) into dst[lo, hi).
bool MergeRuns(const SortItem* src, SortItem* dst, std::size_t lo, std::size_t mid, std::size_t hi,
               OrderingPacer& pacer) {
    std::size_t i = lo, j = mid, k = lo;
    while (k < hi) {
        const std::size_t start = k, stop = std::min(hi, k + kPumpEvery);
        while (k < stop && i < mid && j < hi) {
            dst[k++] = Before(src[j], src[i]) ? src[j++] : src[i++];
        }
        // Once one run has ended, the rest of the other follows as it stands.
        while (k < stop && j == hi) dst[k++] = src[i++];
        while (k < stop && i == mid) dst[k++] = src[j++];
        if (pacer.Step(k - start)) return false;
    }
    return true;
}

// Sorts items[0, n) slice by slice, then merges neighbouring runs bottom-up between `items`
// and `spare` (n items of scratch), so that no step between two pump calls grows with the
// list. Returns whichever of the two holds the result, or null when stopped.
SortItem* SortItems(SortItem* items, SortItem* spare, std::size_t n, OrderingPacer& pacer) {
    for (std::size_t lo = 0; lo < n; lo += kSortSlice) {
        const std::size_t hi = std::min(n, lo + kSortSlice);
        std::sort(items + lo, items + hi, Before);
        if (pacer.Step(hi - lo)) return nullptr;
    }
    for (std::size_t width = kSortSlice; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            if (!MergeRuns(items, spare, lo, mid, hi, pacer)) return nullptr;
        }
        std::swap(items, spare);
    }
    return items;
}

// Nodes are written in sorted order, so scattered over the arena: fetch them ahead.
constexpr std::size_t kWriteAhead = 16;

// Marks every member of a run of equal names (a lone name keeps its mark: new nodes come
// unmarked, exactly as the ordered insertion leaves it) and records the nodes' order in
// `order`, whose capacity suffices. The marks of an ordering that stops half-way do no harm:
// the next finish marks the same nodes again.
bool MarkEqualRuns(const SortItem* items, std::size_t n, std::vector<PFileNode>& order,
                   OrderingPacer& pacer) {
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start + 1;
        while (end < n && CompareItems(items[end], items[start]) == 0) ++end;
        for (std::size_t i = start; i < end; ++i) {
            if (i + kWriteAhead < n) __builtin_prefetch(items[i + kWriteAhead].node, 1);
            if (end - start > 1) items[i].node->Mark = 1;
            order.push_back(items[i].node);
        }
        if (pacer.Step(end - start)) return false;
        start = end;
    }
    return true;
}

// Everything of the ordering but the relinking: the marks set and the new order in
// g_list->order. False when stopped. All the allocation is here, so that the list stays
// whole when memory runs out.
bool OrderNodes(OrderingPacer& pacer) {
    std::vector<SortItem> items;
    if (pacer.Aborted() || !CollectForSort(items, pacer)) return false;
    const std::size_t n = items.size();
    // Scratch left uninitialised: its pages are first touched by the merging, between pump
    // calls, rather than all at once here.
    std::unique_ptr<SortItem[]> spare(n > kSortSlice ? new SortItem[n] : nullptr);
    const SortItem* sorted = SortItems(items.data(), spare.get(), n, pacer);
    if (sorted == nullptr) return false;
    if (sorted == items.data()) {
        spare.reset();
    } else {
        std::vector<SortItem>().swap(items);
    }
    g_list->order.clear();
    g_list->order.reserve(n);
    return MarkEqualRuns(sorted, n, g_list->order, pacer);
}

// Links the nodes in `order`. Never interrupted: the list is half-linked meanwhile, and no
// pump may run before it is whole again.
void Relink(const std::vector<PFileNode>& order) {
    PFileNode cursor = FileListHead;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + kWriteAhead < order.size()) __builtin_prefetch(order[i + kWriteAhead], 1);
        cursor->Next = order[i];
        cursor = order[i];
    }
    cursor->Next = g_list->tail;
    g_list->pending = nullptr;
    g_list->pendingLast = nullptr;
    g_list->pendingCount = 0;
    g_list->unordered = false;
}

// A stopped ordering: the collected nodes go in front of the list as they are, so that every
// node stays reachable from the head, and the list waits for a complete finish.
void SpliceUnordered() {
    g_list->order.clear();
    g_list->unordered = true;
    if (g_list->pending == nullptr) return;
    g_list->pendingLast->Next = FileListHead->Next;
    FileListHead->Next = g_list->pending;
    g_list->pending = nullptr;
    g_list->pendingLast = nullptr;
    g_list->pendingCount = 0;
}

bool FinishOrdering(OrderingPacer& pacer) {
    if (g_list == nullptr || (g_list->pending == nullptr && !g_list->unordered)) return true;
    // One more call once the sort's buffers are gone (returning them takes a few ms at 10^6
    // nodes); a small list is ordered without any.
    if (!OrderNodes(pacer) || (g_list->order.size() > kSortSlice && pacer.Pump())) {
        SpliceUnordered();
        return false;
    }
    Relink(g_list->order);
    return true;
}

PFileNode NewSentinel() {
    return new (g_list->arena.Allocate(sizeof(TFileNode), alignof(TFileNode))) TFileNode{};
}

}  // namespace

int NameCompare(std::string_view a, std::string_view b) {
    // Both names are in the same lead/trail state at every position up to the first
    // difference (a lead byte folds only to itself), so one state serves both.
    const std::size_t n = std::min(a.size(), b.size());
    bool trail = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        const int d = trail ? ca - cb : FoldAscii(ca) - FoldAscii(cb);
        if (d != 0) return d;
        trail = !trail && platform::IsSjisLeadByte(ca);
    }
    return (a.size() < b.size()) ? -1 : (a.size() > b.size() ? 1 : 0);
}

int NodeNameCompare(const TFindRecord& a, const TFindRecord& b) {
    const int c = NameCompare(a.Name, b.Name);
    if (c != 0) return c;
    if (!a.NameInexact && !b.NameInexact) return 0;
    return HostCompare(HostNameOf(a), HostNameOf(b));
}

void CreateFileList() {
    DisposeFileList();
    g_list = new ListState;
    PFileNode head = NewSentinel();
    g_list->tail = NewSentinel();
    head->Next = g_list->tail;
    g_list->tail->Next = nullptr;
    FileListHead = head;
    ResetWalkProgress();
}

std::string_view ListStoreText(std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(g_list->arena.Allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
}

const TDirRecord* ListAddDir(const TDirRecord* parent, std::string_view hostName,
                             std::string_view path, char drive, dev_t dev) {
    void* p = g_list->arena.Allocate(sizeof(TDirRecord), alignof(TDirRecord));
    return new (p) TDirRecord{parent, ListStoreText(hostName), ListStoreText(path), drive, dev};
}

// The record's texts are always copied into the list, so the caller may pass views of its
// own buffers.
void InsertFound(const TFindRecord& rec, const TDirRecord* dir) {
    void* p = g_list->arena.Allocate(sizeof(TFileNode), alignof(TFileNode));
    PFileNode node = new (p) TFileNode{};
    node->Found = rec;
    node->Found.Name = ListStoreText(rec.Name);
    node->Found.HostName = ListStoreText(rec.HostName);
    node->Path = dir;
    node->Mark = 0;
    node->Seq = g_list->nextSeq++;
    node->Next = g_list->pending;
    if (g_list->pending == nullptr) g_list->pendingLast = node;
    g_list->pending = node;
    ++g_list->pendingCount;
}

void FinishInsertion() {
    NullPump none;
    OrderingPacer pacer(none, false);
    FinishOrdering(pacer);
}

bool FinishInsertion(MessagePump& pump) {
    OrderingPacer pacer(pump, true);
    return FinishOrdering(pacer);
}

void SameFileSearchCore(MessagePump& pump) {
    if (!FinishInsertion(pump)) return;
    std::vector<PFileNode>& order = g_list->order;
    std::size_t i = 0, kept = 0;
    bool inStep = true;  // `order` still matches the list
    PFileNode cursor = FileListHead;
    while (cursor->Next->Next != nullptr) {
        PFileNode next = cursor->Next;
        inStep = inStep && i < order.size() && order[i] == next;
        if (inStep && i + kPrefetchAhead < order.size())
            __builtin_prefetch(order[i + kPrefetchAhead]);
        ++i;
        if (next->Mark) {
            cursor = next;
            if (inStep) order[kept++] = next;
        } else {
            // The node's memory stays in the arena until the list is disposed.
            cursor->Next = next->Next;
        }
        pump.Pump();
        if (SearchAborted != 0) {
            order.clear();
            return;
        }
    }
    if (inStep) {
        order.resize(kept);
    } else {
        order.clear();
    }
}

const std::vector<PFileNode>& ListOrderHint() {
    static const std::vector<PFileNode> none;
    return g_list != nullptr ? g_list->order : none;
}

void DisposeFileList() {
    delete g_list;
    g_list = nullptr;
    FileListHead = nullptr;
}

std::size_t FileListLength() {
    if (FileListHead == nullptr) return 0;
    std::size_t n = 0;
    for (PFileNode p = FileListHead->Next; p->Next != nullptr; p = p->Next) ++n;
    return n;
}

}  // namespace search
