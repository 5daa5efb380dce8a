#include "search/filelist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/sjis.h"
#include "search/arena.h"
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

// The first eight folded bytes of a name, big-endian, zero-padded: comparing two keys as
// integers gives the sign of NameCompare whenever the keys differ (names hold no NUL byte).
uint64_t SortPrefix(std::string_view name) {
    uint64_t key = 0;
    bool trail = false;
    std::size_t i = 0;
    for (; i < name.size() && i < 8; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        key = (key << 8) | (trail ? c : FoldAscii(c));
        trail = !trail && platform::IsSjisLeadByte(c);
    }
    if (i == 0) return 0;
    return i < 8 ? key << (8 * (8 - i)) : key;
}

struct SortItem {
    uint64_t prefix;
    PFileNode node;
};

// Ascending name order; among equal names the later insertion first.
bool SortBefore(const SortItem& a, const SortItem& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int c = NodeNameCompare(a.node->Found, b.node->Found);
    if (c != 0) return c < 0;
    return a.node->Seq > b.node->Seq;
}

std::vector<SortItem> CollectForSort() {
    std::vector<SortItem> items;
    items.reserve(FileListLength() + g_list->pendingCount);
    for (PFileNode n = FileListHead->Next; n->Next != nullptr; n = n->Next) {
        items.push_back({SortPrefix(n->Found.Name), n});
    }
    for (PFileNode n = g_list->pending; n != nullptr; n = n->Next) {
        items.push_back({SortPrefix(n->Found.Name), n});
    }
    return items;
}

// Marks every member of a run of equal names; a lone name keeps its mark (new nodes come
// unmarked), exactly as the ordered insertion leaves it.
void MarkEqualRuns(const std::vector<SortItem>& items) {
    std::size_t start = 0;
    while (start < items.size()) {
        std::size_t end = start + 1;
        while (end < items.size() && items[end].prefix == items[start].prefix &&
               NodeNameCompare(items[end].node->Found, items[start].node->Found) == 0) {
            ++end;
        }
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
    if (a.HostName.empty() && b.HostName.empty()) return 0;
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
    std::sort(items.begin(), items.end(), SortBefore);
    MarkEqualRuns(items);
    PFileNode cursor = FileListHead;
    for (const SortItem& item : items) {
        cursor->Next = item.node;
        cursor = item.node;
    }
    cursor->Next = g_list->tail;
    g_list->pending = nullptr;
    g_list->pendingCount = 0;
}

void SameFileSearchCore(MessagePump& pump) {
    FinishInsertion();
    PFileNode cursor = FileListHead;
    while (cursor->Next->Next != nullptr) {
        PFileNode next = cursor->Next;
        if (next->Mark) {
            cursor = next;
        } else {
            // The node's memory stays in the arena until the list is disposed.
            cursor->Next = next->Next;
        }
        pump.Pump();
        if (SearchAborted != 0) return;
    }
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
