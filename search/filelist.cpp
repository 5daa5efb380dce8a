#include "search/filelist.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/sjis.h"
#include "search/arena.h"
#include "search/crew.h"
#include "search/formats.h"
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

// Where a node's names begin: right after its last fixed field.
constexpr std::size_t kTextAt = offsetof(TFileNode, HostLen) + 1;

// Times that do not pack are kept whole after the names, on an 8-byte boundary.
struct WideTimes {
    int64_t writtenSec;
    int64_t stampSec;
    uint32_t writtenNsec;
    uint32_t stampNsec;
};

std::size_t AlignUp(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

}  // namespace

// The ordering's keys, one per data node and node waiting to be put in place: one growing
// array in memory of its own, so that growing it never copies it.
class KeyStore {
  public:
    // Grown in ordinary pages, 64 KiB at a time: huge pages would leave up to 4 MiB unused
    // at the end for a few bytes per file, and the keys are read mostly in order.
    explicit KeyStore(std::size_t maxKeys)
        : memory_(maxKeys * sizeof(OrderKey), nullptr, std::size_t{64} << 10) {}
    OrderKey* data() const { return reinterpret_cast<OrderKey*>(memory_.base()); }
    std::size_t size() const { return size_; }
    std::size_t Bytes() const { return memory_.Usable(); }
    void Push(const OrderKey& k) {
        if ((size_ + 1) * sizeof(OrderKey) > memory_.Usable()) {
            memory_.Grow((size_ + 1) * sizeof(OrderKey));
        }
        data()[size_++] = k;
    }
    void Resize(std::size_t n) { size_ = std::min(n, size_); }

  private:
    Stretch memory_;
    std::size_t size_ = 0;
};

// The directories entered by a list's walks, by identity: the arena places of their records
// in a table with open addressing, at most 70 % full, and for each drive the earlier drives
// whose directories its walk met again.
class EnteredDirs {
  public:
    // The record entered before with `dev` and `ino`, or null.
    const TDirRecord* Find(const Arena& arena, dev_t dev, ino_t ino) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = Slot(dev, ino);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) return nullptr;
            const auto* d = reinterpret_cast<const TDirRecord*>(arena.At(slots_[i]));
            if (d->Dev == dev && d->Ino == ino) return d;
        }
    }
    void Add(const Arena& arena, const TDirRecord* d) {
        if ((count_ + 1) * 10 > slots_.size() * 7) Grow(arena);
        std::size_t i = Slot(d->Dev, d->Ino);
        while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = arena.Handle(d);
        ++count_;
    }
    void NoteMet(char drive, char first) { met_[Bit(drive)] |= 1u << Bit(first); }
    std::size_t Bytes() const { return slots_.capacity() * sizeof(uint32_t); }
    uint32_t Met(char drive) const { return met_[Bit(drive)]; }

  private:
    static int Bit(char drive) { return (drive - 'a') & 31; }
    std::size_t Slot(dev_t dev, ino_t ino) const {
        uint64_t h = (static_cast<uint64_t>(ino) ^ (static_cast<uint64_t>(dev) << 40)) *
                     0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> 20) & (slots_.size() - 1);
    }
    void Grow(const Arena& arena) {
        std::vector<uint32_t> old(std::max<std::size_t>(1024, slots_.size() * 2), 0);
        old.swap(slots_);
        for (uint32_t handle : old) {
            if (handle == 0) continue;
            const auto* d = reinterpret_cast<const TDirRecord*>(arena.At(handle));
            std::size_t i = Slot(d->Dev, d->Ino);
            while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = handle;
        }
    }

    std::vector<uint32_t> slots_;  // arena handles; 0 is free (the head sentinel lies there)
    std::size_t count_ = 0;
    uint32_t met_[32] = {};
};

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

// The names from the root down, written from the directory up into the room they take,
// so that no list of the directories is kept (whose thread-local buffer would cost every
// thread that shows a path a registration that ends the process when memory is short).
void AppendDisplayPath(std::string& out, const TDirRecord* dir) {
    if (dir == nullptr) return;
    std::size_t bytes = 3;  // the root, "c:\"
    for (const TDirRecord* d = dir; d->Parent != nullptr; d = d->Parent) {
        bytes += d->Name.size() + 1;
    }
    const std::size_t start = out.size();
    out.resize(start + bytes);
    char* at = out.data() + start + bytes;
    for (; dir->Parent != nullptr; dir = dir->Parent) {
        *--at = '\\';
        at -= dir->Name.size();
        std::memcpy(at, dir->Name.data(), dir->Name.size());
    }
    out[start] = dir->Drive;
    out[start + 1] = ':';
    out[start + 2] = '\\';
}

std::string DisplayPath(const TDirRecord* dir) {
    std::string out;
    AppendDisplayPath(out, dir);
    return out;
}

namespace {

int NamesCompare(std::string_view a, bool aInexact, std::string_view aHost, std::string_view b,
                 bool bInexact, std::string_view bHost) {
    const int c = NameCompare(a, b);
    if (c != 0) return c;
    if (!aInexact && !bInexact) return 0;
    return HostCompare(aHost, bHost);
}

}  // namespace

int NodeNameCompare(const TFindRecord& a, const TFindRecord& b) {
    return NamesCompare(a.Name, a.NameInexact, HostNameOf(a), b.Name, b.NameInexact, HostNameOf(b));
}

int NodeNameCompare(const TFileNode& a, const TFileNode& b) {
    return NamesCompare(a.Name(), a.NameInexact(), a.HostName(), b.Name(), b.NameInexact(),
                        b.HostName());
}

// The 2^33 seconds either side of the epoch, with nanoseconds in their 30 bits.
bool PackStamp(const platform::Timestamp& t, uint64_t& packed) {
    constexpr int64_t kLimit = int64_t{1} << 33;
    if (t.sec < -kLimit || t.sec >= kLimit || t.nsec >= (1u << 30)) return false;
    packed = (static_cast<uint64_t>(t.sec) << 30) | t.nsec;
    return true;
}

platform::Timestamp UnpackStamp(uint64_t packed) {
    return {static_cast<int64_t>(packed) >> 30, static_cast<uint32_t>(packed & ((1u << 30) - 1))};
}

const char* TFileNode::Text() const {
    return reinterpret_cast<const char*>(this) + kTextAt;
}

std::string_view TFileNode::Name() const {
    if ((Flags & kLongNames) == 0) return {Text(), NameLen};
    uint16_t len;
    std::memcpy(&len, Text(), sizeof len);
    return {Text() + 4, len};
}

std::string_view TFileNode::HostName() const {
    const std::string_view name = Name();
    if ((Flags & kHostStored) == 0) return name;
    std::size_t len = HostLen;
    if ((Flags & kLongNames) != 0) {
        uint16_t wide;
        std::memcpy(&wide, Text() + 2, sizeof wide);
        len = wide;
    }
    return {name.data() + name.size(), len};
}

const TDirRecord* TFileNode::Path() const {
    return reinterpret_cast<const TDirRecord*>(reinterpret_cast<const char*>(this) -
                                               std::size_t{DirBack} * Arena::kUnit);
}

namespace {

// Where the names end: the handle's stamp follows them when kept.
const char* NamesEnd(const TFileNode& n) {
    const std::string_view host = n.HostName();
    return host.data() + host.size();
}

const WideTimes& WideOf(const TFileNode& n) {
    auto end = reinterpret_cast<std::uintptr_t>(NamesEnd(n));
    if ((n.Flags & TFileNode::kGeneration) != 0) end += sizeof(uint32_t);
    return *reinterpret_cast<const WideTimes*>((end + 7) & ~std::uintptr_t{7});
}

}  // namespace

uint32_t TFileNode::Generation() const {
    uint32_t g = 0;
    if ((Flags & kGeneration) != 0) std::memcpy(&g, NamesEnd(*this), sizeof g);
    return g;
}

platform::Timestamp TFileNode::WrittenTime() const {
    if ((Flags & kWideTimes) == 0) return UnpackStamp(Written);
    return {WideOf(*this).writtenSec, WideOf(*this).writtenNsec};
}

platform::Timestamp TFileNode::StampTime() const {
    if ((Flags & kWideTimes) == 0) return UnpackStamp(Stamp);
    return {WideOf(*this).stampSec, WideOf(*this).stampNsec};
}

uint32_t TFileNode::Time() const {
    return PackDosTime(WrittenTime().sec);
}

FileList::FileList()
    : arena_(std::make_unique<Arena>()),
      entered_(std::make_unique<EnteredDirs>()),
      keys_(std::make_unique<KeyStore>(arena_->Capacity() / 4)),
      crew_(std::make_unique<Crew>()) {
    head_ = NewNode(0);
    tail_ = NewNode(0);
    head_->Next = tail_;
    tail_->Next = nullptr;
}

FileList::~FileList() = default;

PFileNode FileList::NewNode(std::size_t textBytes) {
    void* p =
        arena_->Allocate(std::max(sizeof(TFileNode), kTextAt + textBytes), alignof(TFileNode));
    return new (p) TFileNode{};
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
    return new (p)
        TDirRecord{parent, StoreText(hostName), StoreText(name), drive, dev, ino, ++dirs_};
}

const TDirRecord* FileList::EnterDir(const TDirRecord* parent, std::string_view hostName,
                                     std::string_view name, char drive, dev_t dev, ino_t ino) {
    if (const TDirRecord* first = entered_->Find(*arena_, dev, ino)) {
        if (first->Drive != drive) entered_->NoteMet(drive, first->Drive);
        return nullptr;
    }
    const TDirRecord* d = AddDir(parent, hostName, name, drive, dev, ino);
    entered_->Add(*arena_, d);
    return d;
}

std::string FileList::DrivesMetBy(char drive) const {
    std::string letters;
    const uint32_t met = entered_->Met(drive);
    for (int i = 0; i < 26; ++i) {
        if (met & (1u << i)) letters += static_cast<char>('a' + i);
    }
    return letters;
}

platform::FileIdentity FoundIdentity(const TFileNode& node) {
    platform::FileIdentity id;
    id.dev = node.Path()->Dev;
    id.ino = static_cast<ino_t>(node.Ino);
    id.size = node.Size;
    id.written = node.WrittenTime();
    id.stamp = node.StampTime();
    id.born = (node.Flags & TFileNode::kBorn) != 0;
    id.hasGeneration = (node.Flags & TFileNode::kGeneration) != 0;
    id.unsure = (node.Flags & TFileNode::kUnsure) != 0;
    id.generation = node.Generation();
    return id;
}

// The record's texts are always copied into the list, so the caller may pass views of its
// own buffers.
void FileList::Insert(const TFindRecord& rec, const TDirRecord* dir) {
    const std::string_view name = rec.Name, host = rec.HostName;
    const auto* dirAt = reinterpret_cast<const char*>(dir);
    if (dirAt < arena_->At(0) || dirAt >= arena_->At(0) + arena_->Reserved()) {
        throw std::invalid_argument("directory record of another list");
    }
    const bool longNames = name.size() > 255 || host.size() > 255;
    const platform::Timestamp written{rec.WrittenSec, rec.WrittenNsec};
    const platform::Timestamp stamp{rec.StampSec, rec.StampNsec};
    uint64_t packedWritten = 0, packedStamp = 0;
    const bool wide = !PackStamp(written, packedWritten) || !PackStamp(stamp, packedStamp);
    const std::size_t text =
        (longNames ? 4 : 0) + name.size() + host.size() + (rec.HasGeneration ? 4 : 0);
    const std::size_t bytes = wide ? AlignUp(kTextAt + text) - kTextAt + sizeof(WideTimes) : text;
    PFileNode node = NewNode(bytes);
    node->Ino = rec.Ino;
    node->Size = rec.Size;
    node->Written = packedWritten;
    node->Stamp = packedStamp;
    node->DirBack =
        static_cast<uint32_t>((reinterpret_cast<const char*>(node) - dirAt) / Arena::kUnit);
    node->Attr = rec.Attr;
    node->Flags = static_cast<uint8_t>(
        (rec.Born ? TFileNode::kBorn : 0) | (rec.NameInexact ? TFileNode::kInexact : 0) |
        (host.empty() ? 0 : TFileNode::kHostStored) | (wide ? TFileNode::kWideTimes : 0) |
        (longNames ? TFileNode::kLongNames : 0) | (rec.HasGeneration ? TFileNode::kGeneration : 0) |
        (rec.Unsure ? TFileNode::kUnsure : 0));
    char* at = reinterpret_cast<char*>(node) + kTextAt;
    if (longNames) {
        const auto nameLen = static_cast<uint16_t>(name.size());
        const auto hostLen = static_cast<uint16_t>(host.size());
        std::memcpy(at, &nameLen, 2);
        std::memcpy(at + 2, &hostLen, 2);
        at += 4;
    } else {
        node->NameLen = static_cast<uint8_t>(name.size());
        node->HostLen = static_cast<uint8_t>(host.size());
    }
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    if (!host.empty()) std::memcpy(at + name.size(), host.data(), host.size());
    if (rec.HasGeneration) {
        std::memcpy(at + name.size() + host.size(), &rec.Generation, sizeof rec.Generation);
    }
    if (wide) {
        auto* w =
            reinterpret_cast<WideTimes*>(reinterpret_cast<char*>(node) + AlignUp(kTextAt + text));
        *w = WideTimes{written.sec, stamp.sec, written.nsec, stamp.nsec};
    }
    keys_->Push(MakeOrderKey(name, rec.NameInexact, arena_->Handle(node)));
    node->Next = pending_;
    if (pending_ == nullptr) pendingLast_ = node;
    pending_ = node;
}

void FileList::ForgetPending() {
    pending_ = nullptr;
    pendingLast_ = nullptr;
}

// A stopped ordering: the collected nodes go in front of the list as they are, so that every
// node stays reachable from the head, and the list waits for a complete finish.
void FileList::SpliceUnordered() {
    unordered_ = true;
    keysValid_ = false;
    if (pending_ == nullptr) return;
    pendingLast_->Next = head_->Next;
    head_->Next = pending_;
    ForgetPending();
}

// The keys made afresh from the nodes in the list and those collected since, when they no
// longer match them.
void FileList::RebuildKeys() {
    keys_->Resize(0);
    for (PFileNode n = head_->Next; n != tail_; n = n->Next) {
        keys_->Push(MakeOrderKey(n->Name(), n->NameInexact(), arena_->Handle(n)));
    }
    for (PFileNode n = pending_; n != nullptr; n = n->Next) {
        keys_->Push(MakeOrderKey(n->Name(), n->NameInexact(), arena_->Handle(n)));
    }
    ordered_ = 0;
    keysValid_ = true;
}

bool FileList::Finish(MessagePump* pump, bool mayStop) {
    if (pending_ == nullptr && !unordered_) return true;
    if (mayStop && SearchAborted != 0) {
        SpliceUnordered();
        return false;
    }
    if (!keysValid_) RebuildKeys();
    const OrderingJob job{keys_->data(), keys_->size(), arena_->At(0), ordered_, head_, tail_};
    bool ordered = false;
    try {
        ordered = RunOrdering(job, orderingThreads_, pump, mayStop, *crew_);
    } catch (...) {
        SpliceUnordered();
        throw;
    }
    if (!ordered) {
        SpliceUnordered();
        return false;
    }
    ForgetPending();
    unordered_ = false;
    ordered_ = keys_->size();
    return true;
}

void FileList::FinishInsertion() {
    Finish(nullptr, false);
}

bool FileList::FinishInsertionOrAbort(MessagePump& pump) {
    return Finish(&pump, true);
}

OrderHint FileList::Hint() const {
    if (!keysValid_ || pending_ != nullptr || unordered_) return {};
    return OrderHint(&keys_->data()->node, ordered_, sizeof(OrderKey) / sizeof(uint32_t),
                     arena_->At(0));
}

std::size_t FileList::MemoryInUse() const {
    return arena_->Reserved() + keys_->Bytes() + entered_->Bytes();
}

void FileList::SameFileSearch(MessagePump& pump) {
    if (!FinishInsertionOrAbort(pump)) return;
    OrderKey* keys = keys_->data();
    const OrderHint hint = Hint();
    std::size_t i = 0, kept = 0;
    bool inStep = hint.size() > 0;  // the keys still match the list
    PFileNode cursor = head_;
    while (cursor->Next->Next != nullptr) {
        PFileNode next = cursor->Next;
        inStep = inStep && i < hint.size() && hint[i] == next;
        if (inStep && i + kPrefetchAhead < hint.size())
            __builtin_prefetch(hint[i + kPrefetchAhead]);
        if (next->Mark) {
            cursor = next;
            if (inStep) keys[kept++] = keys[i];
        } else {
            // The node's memory stays in the arena until the list is disposed.
            cursor->Next = next->Next;
        }
        ++i;
        pump.Pump();
        if (SearchAborted != 0) {
            keysValid_ = false;
            return;
        }
    }
    if (inStep) {
        keys_->Resize(kept);
        ordered_ = kept;
    } else {
        keysValid_ = false;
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
