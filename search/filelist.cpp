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

namespace search {

PFileNode FileListHead = nullptr;

namespace {

// Host names are UTF-8, whose multi-byte sequences hold no byte below 0x80, so folding
// every ASCII letter byte folds exactly the single-byte letters.
int HostCompare(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int d = platform::FoldAscii(static_cast<unsigned char>(a[i])) -
                      platform::FoldAscii(static_cast<unsigned char>(b[i]));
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
        key[i / 8] |= static_cast<uint64_t>(trail ? c : platform::FoldAscii(c))
                      << (8 * (7 - i % 8));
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
    // The ordering's calls are few (one per millisecond or so of its work), so each also
    // lets the pump look at the clock (Idle): a window pump that reads the clock only every
    // few calls would otherwise let an event wait several of them, and the last stretch, the
    // relinking, is one that cannot be interrupted.
    bool Pump() {
        done_ = 0;
        pump_.Pump();
        pump_.Idle();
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

// What the ordering is given of one list: the nodes in the list (from the head's successor
// up to the tail) and the chain of those collected since, with their number.
struct Unordered {
    PFileNode listed;
    const TFileNode* tail;
    PFileNode pending;
    std::size_t count;  // a hint for the size only
};

// The items of the nodes in the list and of those collected since.
bool CollectForSort(const Unordered& nodes, std::vector<SortItem>& items, OrderingPacer& pacer) {
    items.reserve(nodes.count);
    return CollectChain(nodes.listed, nodes.tail, items, pacer) &&
           CollectChain(nodes.pending, nullptr, items, pacer);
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

// Everything of the ordering but the relinking: the marks set and the new order in `order`.
// False when stopped. All the allocation is here, so that the list stays whole when memory
// runs out.
bool OrderNodes(const Unordered& nodes, std::vector<PFileNode>& order, OrderingPacer& pacer) {
    std::vector<SortItem> items;
    if (pacer.Aborted() || !CollectForSort(nodes, items, pacer)) return false;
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
    order.clear();
    order.reserve(n);
    return MarkEqualRuns(sorted, n, order, pacer);
}

}  // namespace

int NameCompare(std::string_view a, std::string_view b) {
    return platform::CompareSjisNoCase(a, b);
}

std::vector<std::string_view> HostComponents(const TDirRecord* dir) {
    std::vector<std::string_view> components;
    for (; dir != nullptr && dir->Parent != nullptr; dir = dir->Parent) {
        components.push_back(dir->HostName);
    }
    std::reverse(components.begin(), components.end());
    return components;
}

void SetFoundName(TFindRecord& rec, std::string_view host, std::string& sjis) {
    const bool exact = platform::HostNameToSjis(host, sjis);
    SetFoundName(rec, host, std::string_view(sjis), exact);
}

void SetFoundName(TFindRecord& rec, std::string_view host, std::string_view sjis, bool exact) {
    rec.Name = sjis;
    rec.NameInexact = !exact;
    rec.HostName = !exact || sjis != host ? host : std::string_view();
}

void AppendDisplayPath(std::string& out, const TDirRecord* dir) {
    if (dir == nullptr) return;
    // The names from the root down: gathered from the directory up, appended in reverse.
    thread_local std::vector<const TDirRecord*> chain;
    chain.clear();
    for (; dir->Parent != nullptr; dir = dir->Parent) chain.push_back(dir);
    out += dir->Drive;
    out += ":\\";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        out += (*it)->Name;
        out += '\\';
    }
}

std::string DisplayPath(const TDirRecord* dir) {
    std::string out;
    AppendDisplayPath(out, dir);
    return out;
}

int NodeNameCompare(const TFindRecord& a, const TFindRecord& b) {
    const int c = NameCompare(a.Name, b.Name);
    if (c != 0) return c;
    if (!a.NameInexact && !b.NameInexact) return 0;
    return HostCompare(HostNameOf(a), HostNameOf(b));
}

FileList::FileList() : arena_(std::make_unique<Arena>()) {
    head_ = NewNode();
    tail_ = NewNode();
    head_->Next = tail_;
    tail_->Next = nullptr;
}

FileList::~FileList() = default;

PFileNode FileList::NewNode() {
    return new (arena_->Allocate(sizeof(TFileNode), alignof(TFileNode))) TFileNode{};
}

std::string_view FileList::StoreText(std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(arena_->Allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
}

const TDirRecord* FileList::AddDir(const TDirRecord* parent, std::string_view hostName,
                                   std::string_view name, char drive, dev_t dev, ino_t ino) {
    void* p = arena_->Allocate(sizeof(TDirRecord), alignof(TDirRecord));
    return new (p) TDirRecord{parent, StoreText(hostName), StoreText(name), drive, dev, ino};
}

void SetFoundIdentity(TFindRecord& rec, const platform::FileIdentity& id) {
    rec.Size = id.size;
    rec.Ino = id.ino;
    rec.Born = id.born;
    rec.WrittenSec = id.written.sec;
    rec.WrittenNsec = id.written.nsec;
    rec.StampSec = id.stamp.sec;
    rec.StampNsec = id.stamp.nsec;
}

platform::FileIdentity FoundIdentity(const TFileNode& node) {
    const TFindRecord& r = node.Found;
    return {node.Path->Dev, r.Ino, r.Size, {r.WrittenSec, r.WrittenNsec}, {r.StampSec, r.StampNsec},
            r.Born};
}

// The record's texts are always copied into the list, so the caller may pass views of its
// own buffers.
void FileList::Insert(const TFindRecord& rec, const TDirRecord* dir) {
    PFileNode node = NewNode();
    node->Found = rec;
    node->Found.Name = StoreText(rec.Name);
    node->Found.HostName = StoreText(rec.HostName);
    node->Path = dir;
    node->Mark = 0;
    node->Seq = nextSeq_++;
    node->Next = pending_;
    if (pending_ == nullptr) pendingLast_ = node;
    pending_ = node;
    ++pendingCount_;
}

void FileList::ForgetPending() {
    pending_ = nullptr;
    pendingLast_ = nullptr;
    pendingCount_ = 0;
}

// Links the nodes in `order_`, calling the pump between slices. At each call the list is
// whole -- the nodes linked so far, in order, then the tail -- while the rest wait in
// `order_`; an abort asked for meanwhile is seen after the relinking, which always finishes.
void FileList::Relink(MessagePump& pump) {
    PFileNode cursor = head_;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        if (i + kWriteAhead < order_.size()) __builtin_prefetch(order_[i + kWriteAhead], 1);
        cursor->Next = order_[i];
        cursor = order_[i];
        if ((i + 1) % kPumpEvery == 0 && i + 1 < order_.size()) {
            cursor->Next = tail_;
            pump.Pump();
            pump.Idle();
        }
    }
    cursor->Next = tail_;
    ForgetPending();
    unordered_ = false;
}

// A stopped ordering: the collected nodes go in front of the list as they are, so that every
// node stays reachable from the head, and the list waits for a complete finish.
void FileList::SpliceUnordered() {
    order_.clear();
    unordered_ = true;
    if (pending_ == nullptr) return;
    pendingLast_->Next = head_->Next;
    head_->Next = pending_;
    ForgetPending();
}

bool FileList::Finish(MessagePump& pump, bool mayStop) {
    if (pending_ == nullptr && !unordered_) return true;
    OrderingPacer pacer(pump, mayStop);
    // `order_` follows the list unless the filter lost step: a hint for the size only.
    const Unordered nodes{head_->Next, tail_, pending_, order_.size() + pendingCount_};
    // One more call once the sort's buffers are gone (returning them takes a few ms at 10^6
    // nodes); a small list is ordered without any.
    if (!OrderNodes(nodes, order_, pacer) || (order_.size() > kSortSlice && pacer.Pump())) {
        SpliceUnordered();
        return false;
    }
    Relink(pump);
    return true;
}

void FileList::FinishInsertion() {
    NullPump none;
    Finish(none, false);
}

bool FileList::FinishInsertionOrAbort(MessagePump& pump) {
    return Finish(pump, true);
}

void FileList::SameFileSearch(MessagePump& pump) {
    if (!FinishInsertionOrAbort(pump)) return;
    std::size_t i = 0, kept = 0;
    bool inStep = true;  // `order_` still matches the list
    PFileNode cursor = head_;
    while (cursor->Next->Next != nullptr) {
        PFileNode next = cursor->Next;
        inStep = inStep && i < order_.size() && order_[i] == next;
        if (inStep && i + kPrefetchAhead < order_.size())
            __builtin_prefetch(order_[i + kPrefetchAhead]);
        ++i;
        if (next->Mark) {
            cursor = next;
            if (inStep) order_[kept++] = next;
        } else {
            // The node's memory stays in the arena until the list is disposed.
            cursor->Next = next->Next;
        }
        pump.Pump();
        if (SearchAborted != 0) {
            order_.clear();
            return;
        }
    }
    if (inStep) {
        order_.resize(kept);
    } else {
        order_.clear();
    }
}

std::size_t FileList::Length() const {
    std::size_t n = 0;
    for (PFileNode p = head_->Next; p->Next != nullptr; p = p->Next) ++n;
    return n;
}

namespace {
std::unique_ptr<FileList> g_current;
}  // namespace

FileList& CreateFileList() {
    DisposeFileList();
    g_current = std::make_unique<FileList>();
    FileListHead = g_current->Head();
    return *g_current;
}

void DisposeFileList() {
    g_current.reset();
    FileListHead = nullptr;
}

FileList* CurrentFileList() {
    return g_current.get();
}

}  // namespace search
