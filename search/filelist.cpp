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
        // The bytes are taken as unsigned, so those of 0x80 and above sort after all ASCII.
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
    // Adding 7 and clearing the low three bits rounds up to a multiple of 8: 61 gives 64, and 64
    // stays 64.
    return (n + 7) & ~std::size_t{7};
}

// Printable ASCII without '\\': its own Shift-JIS and its own UTF-8, byte for byte.
bool IsPlainAscii(std::string_view s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || u == '\\') return false;
    }
    return true;
}

}  // namespace

// The ordering's keys, one per data node and node waiting to be put in place: one growing
// array in memory of its own, so that growing it never copies it. Between orderings only
// their node handles are needed (the list's order hint, and the nodes inserted since), so
// they are then kept as the handles alone, a third of the room, and made whole again in
// place for the next ordering, whose threads make their name bytes from the nodes.
class KeyStore {
  public:
    // Grown in ordinary pages, 64 KiB at a time: huge pages would leave up to 4 MiB unused
    // at the end for a few bytes per file, and the keys are read mostly in order.
    explicit KeyStore(std::size_t maxKeys)
        : memory_(maxKeys * sizeof(OrderKey), nullptr, std::size_t{64} << 10) {}
    // The keys, whole; only while not Compacted.
    OrderKey* data() const { return reinterpret_cast<OrderKey*>(memory_.base()); }
    // The node handles alone; only while Compacted.
    uint32_t* handles() const { return reinterpret_cast<uint32_t*>(memory_.base()); }
    bool Compacted() const { return compacted_; }
    std::size_t size() const { return size_; }
    std::size_t Bytes() const { return memory_.Usable(); }
    // One more handle (keys whole are kept as handles first).
    void PushHandle(uint32_t node) {
        Compact();
        if ((size_ + 1) * sizeof(uint32_t) > memory_.Usable()) {
            memory_.Grow((size_ + 1) * sizeof(uint32_t));
        }
        handles()[size_++] = node;
    }
    void Resize(std::size_t n) { size_ = std::min(n, size_); }
    void Clear() {
        size_ = 0;
        compacted_ = true;
    }
    // Keeps the handles alone, each at its own index, and gives the room after them back.
    void Compact() {
        if (compacted_) return;
        const OrderKey* keys = data();
        uint32_t* h = handles();
        // Handle i is written over bytes of keys at most i, which are read already.
        for (std::size_t i = 0; i < size_; ++i) h[i] = keys[i].node;
        compacted_ = true;
        memory_.Release(size_ * sizeof(uint32_t));
    }
    // The keys whole again, their name bytes zero; std::bad_alloc, with nothing changed, when
    // the room cannot be had.
    void Expand() {
        if (!compacted_) return;
        memory_.Grow(size_ * sizeof(OrderKey));
        const uint32_t* h = handles();
        OrderKey* keys = data();
        // From the last: key i is written over handles from i on, which are read already.
        for (std::size_t i = size_; i-- > 0;) {
            const uint32_t node = h[i];
            keys[i] = OrderKey{0, 0, node};
        }
        compacted_ = false;
    }

  private:
    Stretch memory_;
    std::size_t size_ = 0;
    bool compacted_ = true;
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
    for (; dir != nullptr && dir->Parent() != nullptr; dir = dir->Parent()) {
        components.push_back(dir->HostName());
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
    // An empty HostName means that Name already spells the host bytes, which saves Insert a second
    // copy. An inexact name keeps its host bytes whatever they are, because NamesCompare needs
    // them to tell two names with '?' apart.
    rec.HostName = !exact || sjis != host ? host : std::string_view();
}

// The names from the root down, written from the directory up into the room they take,
// so that no list of the directories is kept (whose thread-local buffer would cost every
// thread that shows a path a registration that ends the process when memory is short).
void AppendDisplayPath(std::string& out, const TDirRecord* dir) {
    if (dir == nullptr) return;
    AppendRecordPath(out, dir, [](const TDirRecord* d) { return d->Name(); });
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
    // Two exact names that compare equal are the same name. If either is inexact, equal Shift-JIS
    // text proves nothing, since different host characters may both have become '?', so the host
    // bytes decide.
    if (!aInexact && !bInexact) return 0;
    return HostCompare(aHost, bHost);
}

}  // namespace

int NodeNameCompare(const TFindRecord& a, const TFindRecord& b) {
    return NamesCompare(a.Name, a.NameInexact, HostNameOf(a), b.Name, b.NameInexact, HostNameOf(b));
}

int NodeNameCompare(const TFileNode& a, const TFileNode& b) {
    const int c = NameCompare(a.Name(), b.Name());
    if (c != 0 || (!a.NameInexact() && !b.NameInexact())) return c;
    return HostCompare(a.HostName(), b.HostName());
}

// The 2^33 seconds either side of the epoch, with nanoseconds in their 30 bits.
bool PackStamp(const platform::Timestamp& t, uint64_t& packed) {
    constexpr int64_t kLimit = int64_t{1} << 33;
    if (t.sec < -kLimit || t.sec >= kLimit || t.nsec >= (1u << 30)) return false;
    // The seconds need 34 bits with their sign and the nanoseconds 30, which fills the 64 exactly.
    // For -1 s and 5 ns the result is 0xFFFFFFFFC0000005; UnpackStamp shifts it right with the
    // sign kept to get -1, and masks the low 30 bits to get 5.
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
    // A long name's text starts with two 16-bit lengths, the name's and then the host name's, so
    // the name itself begins 4 bytes in. They are copied out because the text need not start on an
    // even address.
    std::memcpy(&len, Text(), sizeof len);
    return {Text() + 4, len};
}

std::string_view TFileNode::StoredHost() const {
    const std::string_view name = Name();
    if ((Flags & kHostStored) == 0) return {name.data() + name.size(), 0};
    std::size_t len = HostLen;
    if ((Flags & kLongNames) != 0) {
        uint16_t wide;
        std::memcpy(&wide, Text() + 2, sizeof wide);
        len = wide;
    }
    return {name.data() + name.size(), len};
}

std::string TFileNode::HostName() const {
    if ((Flags & kHostStored) != 0) return std::string(StoredHost());
    if (HostLen != kHostReadBack) return std::string(Name());
    std::string host;
    platform::AppendSjisAsUtf8(Name(), host);
    return host;
}

const TDirRecord* TFileNode::Path() const {
    // Undoes the distance Insert stored: with units of 8 bytes, a record at offset 64 and a node
    // at 160 give a DirBack of 12. Moving or copying a node would break this.
    return reinterpret_cast<const TDirRecord*>(reinterpret_cast<const char*>(this) -
                                               std::size_t{DirBack} * Arena::kUnit);
}

namespace {

// Where the names end: the handle's stamp follows them when kept.
const char* NamesEnd(const TFileNode& n) {
    const std::string_view host = n.StoredHost();
    return host.data() + host.size();
}

// What does not fit the fixed fields lies after the text, on an 8-byte boundary: the times
// (kWideTimes), then the inode number (kWideIno).
const char* ExtrasOf(const TFileNode& n) {
    auto end = reinterpret_cast<std::uintptr_t>(NamesEnd(n));
    if ((n.Flags & TFileNode::kGeneration) != 0) end += sizeof(uint32_t);
    return reinterpret_cast<const char*>((end + 7) & ~std::uintptr_t{7});
}

const WideTimes& WideOf(const TFileNode& n) {
    return *reinterpret_cast<const WideTimes*>(ExtrasOf(n));
}

}  // namespace

uint64_t TFileNode::Ino() const {
    if ((Flags & kWideIno) == 0) return InoLow;
    uint64_t ino;
    const char* at = ExtrasOf(*this) + ((Flags & kWideTimes) != 0 ? sizeof(WideTimes) : 0);
    std::memcpy(&ino, at, sizeof ino);
    return ino;
}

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

// Defined here because unique_ptr needs the complete Arena and KeyStore to destroy them, and the
// header only declares both.
FileList::~FileList() = default;

PFileNode FileList::NewNode(std::size_t textBytes) {
    // The names start inside the struct's tail padding. With 8-byte pointers the text begins at
    // byte 49 of a 56-byte node, so up to 7 bytes of text cost no extra room, and the larger of
    // the two sizes is what must be allocated.
    void* p =
        arena_->Allocate(std::max(sizeof(TFileNode), kTextAt + textBytes), alignof(TFileNode));
    return new (p) TFileNode{};
}

namespace {

// Where a record's names begin: right after its last fixed field (TDirRecord::Text).
constexpr std::size_t kDirTextAt = offsetof(TDirRecord, Flags) + 1;

// Whether the Shift-JIS `name` reads back as `host` (always, without a host name): the old
// test of a directory shown in UTF-8, made once when its record is made.
bool ReadsBackAs(std::string_view name, std::string_view host, std::string& utf8) {
    if (host.empty()) return true;
    if (name == host && IsPlainAscii(name)) return true;
    utf8.clear();
    platform::AppendSjisAsUtf8(name, utf8);
    return utf8 == host;
}

// Whether the name followed by '\\' reads back in UTF-8 as `shown` followed by '\\', so that
// a display path of such names is made by copying them.
bool ShownAsIs(std::string_view name, std::string_view shown, std::string& utf8) {
    if (name == shown && IsPlainAscii(name)) return true;
    utf8.clear();
    std::string withSeparator(name);
    withSeparator += '\\';
    platform::AppendSjisAsUtf8(withSeparator, utf8);
    return utf8.size() == shown.size() + 1 && utf8.compare(0, shown.size(), shown) == 0 &&
           utf8.back() == '\\';
}

}  // namespace

const TDirRecord* FileList::AddDir(const TDirRecord* parent, std::string_view hostName,
                                   std::string_view name, char drive, dev_t dev, ino_t ino) {
    constexpr std::size_t kMaxName = UINT16_MAX;
    if (name.size() > kMaxName || hostName.size() > kMaxName) {
        throw std::length_error("directory name too long");
    }
    const bool hostStored = hostName != name;
    const std::size_t text = name.size() + (hostStored ? hostName.size() : 0);
    // The checks of the names first: the record is made whole or not at all.
    std::string utf8;
    const bool exact = ReadsBackAs(name, hostName, utf8);
    const std::string_view shown = hostStored && !hostName.empty() ? hostName : name;
    const bool verbatim = exact && ShownAsIs(name, shown, utf8);
    void* p =
        arena_->Allocate(std::max(sizeof(TDirRecord), kDirTextAt + text), alignof(TDirRecord));
    auto* d = new (p) TDirRecord{};
    d->Dev = dev;
    d->Ino = ino;
    d->Index = ++dirs_;
    d->ParentBack = parent == nullptr
                        ? 0
                        : static_cast<uint32_t>((static_cast<const char*>(p) -
                                                 reinterpret_cast<const char*>(parent)) /
                                                Arena::kUnit);
    d->NameLen = static_cast<uint16_t>(name.size());
    d->HostLen = static_cast<uint16_t>(hostStored ? hostName.size() : 0);
    d->Drive = drive;
    d->Flags = static_cast<uint8_t>((hostStored ? TDirRecord::kHostStored : 0) |
                                    (exact ? TDirRecord::kNamedExactly : 0) |
                                    (verbatim ? TDirRecord::kShownVerbatim : 0));
    char* at = static_cast<char*>(p) + kDirTextAt;
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    if (hostStored && !hostName.empty())
        std::memcpy(at + name.size(), hostName.data(), hostName.size());
    return d;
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
    id.ino = static_cast<ino_t>(node.Ino());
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
    const std::string_view name = rec.Name;
    const auto* dirAt = reinterpret_cast<const char*>(dir);
    if (dirAt < arena_->At(0) || dirAt >= arena_->At(0) + arena_->Reserved()) {
        throw std::invalid_argument("directory record of another list");
    }
    // An exact name's host bytes are its Shift-JIS form read back: made again when asked for.
    bool readBack = false;
    if (!rec.HostName.empty() && !rec.NameInexact) {
        readBack_.clear();
        platform::AppendSjisAsUtf8(name, readBack_);
        readBack = readBack_ == rec.HostName;
    }
    const std::string_view host = readBack ? std::string_view() : rec.HostName;
    const bool longNames = name.size() > 255 || host.size() > 255;
    const platform::Timestamp written{rec.WrittenSec, rec.WrittenNsec};
    const platform::Timestamp stamp{rec.StampSec, rec.StampNsec};
    uint64_t packedWritten = 0, packedStamp = 0;
    const bool wide = !PackStamp(written, packedWritten) || !PackStamp(stamp, packedStamp);
    const std::size_t text =
        (longNames ? 4 : 0) + name.size() + host.size() + (rec.HasGeneration ? 4 : 0);
    const uint64_t ino = rec.Ino;
    const bool wideIno = ino > UINT32_MAX;
    const std::size_t extras = (wide ? sizeof(WideTimes) : 0) + (wideIno ? sizeof ino : 0);
    const std::size_t bytes = extras > 0 ? AlignUp(kTextAt + text) - kTextAt + extras : text;
    PFileNode node = NewNode(bytes);
    node->InoLow = static_cast<uint32_t>(ino);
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
        (rec.Unsure ? TFileNode::kUnsure : 0) | (wideIno ? TFileNode::kWideIno : 0));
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
    if (readBack) node->HostLen = TFileNode::kHostReadBack;
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    if (!host.empty()) std::memcpy(at + name.size(), host.data(), host.size());
    if (rec.HasGeneration) {
        std::memcpy(at + name.size() + host.size(), &rec.Generation, sizeof rec.Generation);
    }
    char* extra = reinterpret_cast<char*>(node) + AlignUp(kTextAt + text);
    if (wide) {
        *reinterpret_cast<WideTimes*>(extra) =
            WideTimes{written.sec, stamp.sec, written.nsec, stamp.nsec};
        extra += sizeof(WideTimes);
    }
    if (wideIno) std::memcpy(extra, &ino, sizeof ino);
    keys_->PushHandle(arena_->Handle(node));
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
    // The oldest pending node is linked to the old first node, or to the tail sentinel if the list
    // was empty. This relies on a stopped or failed ordering having left the Next links intact.
    pendingLast_->Next = head_->Next;
    head_->Next = pending_;
    ForgetPending();
}

// The keys made afresh, as handles, from the nodes in the list and those collected since,
// when they no longer match them.
void FileList::RebuildKeys() {
    keys_->Clear();
    for (PFileNode n = head_->Next; n != tail_; n = n->Next) keys_->PushHandle(arena_->Handle(n));
    for (PFileNode n = pending_; n != nullptr; n = n->Next) keys_->PushHandle(arena_->Handle(n));
    ordered_ = 0;
    keysValid_ = true;
}

bool FileList::Finish(MessagePump* pump, bool mayStop) {
    if (pending_ == nullptr && !unordered_) return true;
    if (mayStop && SearchAborted != 0) {
        SpliceUnordered();
        return false;
    }
    // No node is made while the list is read: the memory made ready for the next ones goes
    // back to the system (and comes again, zero, when a later walk uses it).
    arena_->ReleaseUnused();
    bool ordered = false;
    try {
        if (!keysValid_) RebuildKeys();
        // Whole keys, their name bytes made by the ordering (on its threads) from the nodes.
        keys_->Expand();
        const OrderingJob job{keys_->data(), keys_->size(), arena_->At(0),
                              keys_->size(), head_,         tail_};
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
    keys_->Compact();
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
    if (keys_->Compacted()) return OrderHint(keys_->handles(), ordered_, 1, arena_->At(0));
    return OrderHint(&keys_->data()->node, ordered_, sizeof(OrderKey) / sizeof(uint32_t),
                     arena_->At(0));
}

std::size_t FileList::MemoryInUse() const {
    return arena_->Reserved() + keys_->Bytes() + entered_->Bytes();
}

void FileList::SameFileSearch(MessagePump& pump) {
    if (!FinishInsertionOrAbort(pump)) return;
    keys_->Compact();
    uint32_t* handles = keys_->handles();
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
            if (inStep) handles[kept++] = handles[i];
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
    // Counts only linked nodes; those still pending are left out until a finish puts them in
    // place.
    for (PFileNode p = head_->Next; p->Next != nullptr; p = p->Next) ++n;
    return n;
}

namespace {
std::unique_ptr<FileList> g_current;
}  // namespace

FileList& CreateFileList() {
    // Disposing first releases the old arena before the new one is made, and leaves FileListHead
    // null rather than dangling if making the new list throws.
    DisposeFileList();
    g_current = std::make_unique<FileList>();
    FileListHead = g_current->Head();
    return *g_current;
}

void DisposeFileList() {
    // Every node, directory record and text view taken from the list becomes invalid here.
    g_current.reset();
    FileListHead = nullptr;
}

FileList* CurrentFileList() {
    return g_current.get();
}

}  // namespace search
