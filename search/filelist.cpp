#include "search/filelist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
    std::size_t pendingCount = 0;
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

std::vector<SortItem> CollectForSort() {
    std::vector<SortItem> items;
    items.reserve(FileListLength() + g_list->pendingCount);
    for (PFileNode n = FileListHead->Next; n->Next != nullptr; n = n->Next) {
        items.push_back(MakeSortItem(n));
    }
    for (PFileNode n = g_list->pending; n != nullptr; n = n->Next) {
        items.push_back(MakeSortItem(n));
    }
    return items;
}

// Ascending name order; among equal names the later insertion first.
void SortItems(std::vector<SortItem>& items) {
    std::sort(items.begin(), items.end(), [](const SortItem& a, const SortItem& b) {
        const int c = CompareItems(a, b);
        return c != 0 ? c < 0 : a.seq > b.seq;
    });
}

// Marks every member of a run of equal names; a lone name keeps its mark (new nodes come
// unmarked), exactly as the ordered insertion leaves it.
void MarkEqualRuns(const std::vector<SortItem>& items) {
    std::size_t start = 0;
    while (start < items.size()) {
        std::size_t end = start + 1;
        while (end < items.size() && CompareItems(items[end], items[start]) == 0) ++end;
        if (end - start > 1) {
            for (std::size_t i = start; i < end; ++i) items[i].node->Mark = 1;
        }
        start = end;
    }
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
    g_list->pending = node;
    ++g_list->pendingCount;
}

void FinishInsertion() {
    if (g_list == nullptr || g_list->pending == nullptr) return;
    std::vector<SortItem> items = CollectForSort();
    SortItems(items);
    MarkEqualRuns(items);
    // Everything that can fail to allocate comes before the relinking, so that the list
    // stays whole when memory runs out.
    g_list->order.resize(items.size());
    PFileNode cursor = FileListHead;
    for (std::size_t i = 0; i < items.size(); ++i) {
        cursor->Next = items[i].node;
        cursor = items[i].node;
        g_list->order[i] = items[i].node;
    }
    cursor->Next = g_list->tail;
    g_list->pending = nullptr;
    g_list->pendingCount = 0;
}

void SameFileSearchCore(MessagePump& pump) {
    FinishInsertion();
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
