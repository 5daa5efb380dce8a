// The found-file list: the result of one search, one node per found file.
//
// Shape, as every reader sees it: FileListHead -> head sentinel -> data nodes -> tail
// sentinel, linked by Next; the tail sentinel is the only node whose Next is null. Data nodes
// stand in ascending name order (NameCompare); among equal names the one inserted last
// stands first. From the end of the walk until the listing, a data node's Mark is 1 exactly
// when another data node has an equal name; afterwards Mark is the result window's
// selection flag.
//
// Building: the walker calls FileList::Insert for every accepted file. Nothing reads the
// list during the walk, so Insert only collects the node; a finish (called by the walker
// when it returns, and by anything that reads the list) puts the collected nodes in place
// and marks equal names -- the same list the ordered insertion from the head would give, in
// O(n log n) instead of O(n^2), pumping messages as it goes.
//
// Ownership: a FileList owns every node, every directory record and every byte of text it
// points to; all live in the list's arena and are released together when the list goes.
// SameFileSearch only unlinks nodes (their memory goes back with the arena). The windows
// reach the one list of the running search through FileListHead and the facades at the end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dirs.h"
#include "search/pump.h"

namespace search {

class Arena;
class Crew;
class EnteredDirs;
class KeyStore;

// A directory of the walk, shared by the files found in it. It holds its own name and its
// parent, not its whole path, so that the records of a tree take room in proportion to the
// tree, whatever its depth; DisplayPath puts the path together when it is shown. Packed, as
// a node is: its names follow it in the list's memory (the host name only where it differs
// from the name), and its parent, made before it there, is named by a distance. Records are
// made only by FileList and live in its arena; they are read in place and never copied.
struct TDirRecord {
    dev_t Dev;            // the file system the walk stayed on
    ino_t Ino;            // with Dev, the directory as the walk entered it
    uint32_t Index;       // 1, 2, ... in the order AddDir made the list's records
    uint32_t ParentBack;  // the parent lies ParentBack * 8 bytes before; 0 for a drive root
    uint16_t NameLen;     // bytes of the Shift-JIS name
    uint16_t HostLen;     // bytes of the host name when kHostStored
    char Drive;           // 'a'..'z'
    uint8_t Flags;

    static constexpr uint8_t kHostStored = 0x01;  // the host name differs from the name
    // The name reads back as the host name (or there is no host name): see NamedExactly.
    static constexpr uint8_t kNamedExactly = 0x02;
    // In a display path the name and the '\' after it read back as ShownText() and '\'.
    static constexpr uint8_t kShownVerbatim = 0x04;

    const TDirRecord* Parent() const;   // null for a drive root
    std::string_view HostName() const;  // its own host name component (empty for a root)
    std::string_view Name() const;      // the same in Shift-JIS, as shown (empty for a root)
    bool NamedExactly() const { return (Flags & kNamedExactly) != 0; }
    // The UTF-8 text of the name in a display path, when kShownVerbatim: the host name, or
    // the name where no host name is kept.
    std::string_view ShownText() const;

  private:
    friend class FileList;
    const char* Text() const;  // the names, after the fixed fields
};

// Read for every line shown: inline.
inline const char* TDirRecord::Text() const {
    return reinterpret_cast<const char*>(this) + offsetof(TDirRecord, Flags) + 1;
}
inline const TDirRecord* TDirRecord::Parent() const {
    if (ParentBack == 0) return nullptr;
    return reinterpret_cast<const TDirRecord*>(reinterpret_cast<const char*>(this) -
                                               std::size_t{ParentBack} * 8);
}
inline std::string_view TDirRecord::Name() const {
    return {Text(), NameLen};
}
inline std::string_view TDirRecord::HostName() const {
    if ((Flags & kHostStored) == 0) return Name();
    return {Text() + NameLen, HostLen};
}
inline std::string_view TDirRecord::ShownText() const {
    return (Flags & kHostStored) != 0 && HostLen != 0 ? HostName() : Name();
}

// Appends the path of `dir` (not null): "c:\", then `text(d)` and '\' for each directory d
// from the root's child down; written from the directory up, into the room they take.
template <class Text>
void AppendRecordPath(std::string& out, const TDirRecord* dir, Text text) {
    std::size_t bytes = 3;  // the root, "c:\"
    for (const TDirRecord* d = dir; d->Parent() != nullptr; d = d->Parent()) {
        bytes += text(d).size() + 1;
    }
    const std::size_t start = out.size();
    out.resize(start + bytes);
    char* at = out.data() + start + bytes;
    for (; dir->Parent() != nullptr; dir = dir->Parent()) {
        const std::string_view t = text(dir);
        *--at = '\\';
        at -= t.size();
        std::memcpy(at, t.data(), t.size());
    }
    out[start] = dir->Drive;
    out[start + 1] = ':';
    out[start + 2] = '\\';
}

// The Shift-JIS display path of a directory, ending in '\': "c:\", "c:\DATA\".
std::string DisplayPath(const TDirRecord* dir);
void AppendDisplayPath(std::string& out, const TDirRecord* dir);

// One directory entry as the walk delivers it, and what FileList::Insert takes.
struct TFindRecord {
    uint8_t Attr;               // 0x01 read-only, 0x02 hidden
    bool NameInexact;           // the host name did not convert exactly ('?' stand in Name)
    bool Born;                  // Stamp is the birth time, else the change time
    int64_t Size;               // bytes
    std::string_view Name;      // Shift-JIS name, whole (never cut)
    std::string_view HostName;  // exact host bytes of the name; empty when the host name is
                                // plain printable ASCII without '\' (it then equals Name)
    // The file as found, with the directory's Dev and Size (platform::FileIdentity, whose
    // times are kept here as seconds and nanoseconds apart, to save the padding).
    ino_t Ino;
    int64_t WrittenSec;  // last write
    int64_t StampSec;
    uint32_t WrittenNsec;
    uint32_t StampNsec;
    bool HasGeneration;  // Generation is the file handle's stamp
    bool Unsure;         // platform::IsUnsure: never deleted
    uint32_t Generation;
};

constexpr uint32_t kInvalidDosTime = 0;

// The host names of the directories from the drive's root down to `dir`, root first (a
// root has none): with the drive's host root, the path that reaches the directory.
std::vector<std::string_view> HostComponents(const TDirRecord* dir);

// The exact host bytes that name the file in its directory.
inline std::string_view HostNameOf(const TFindRecord& r) {
    return r.HostName.empty() ? r.Name : r.HostName;
}

// Fills the name fields of `rec` for the directory entry named `host` (host bytes), the way
// the walk records every file: Name is the Shift-JIS form, converted into `sjis` (its
// contents replaced), NameInexact says the conversion was not exact, and HostName views
// `host` unless Name already spells it. The record views `host` and `sjis`, which must stay
// unchanged while it is used.
void SetFoundName(TFindRecord& rec, std::string_view host, std::string& sjis);
// The same for a name converted already (`sjis`, exactly when `exact`), as the walk's reader
// threads convert them.
void SetFoundName(TFindRecord& rec, std::string_view host, std::string_view sjis, bool exact);

// One found file, packed: what the result window shows of it (name, size, last write,
// directory), its selection flag, and the identity the deletion checks. Its names follow it
// in the list's memory; its directory record lies before it there, named by a distance; the
// DOS time is made from the last write when shown. Nodes are made only by FileList (the
// sentinels included) and live in its arena; they are read in place and never copied.
struct TFileNode {
    TFileNode* Next;   // null only in the tail sentinel
    int64_t Size;      // bytes
    uint64_t Written;  // last write and identity stamp, packed (PackStamp) unless kWideTimes
    uint64_t Stamp;
    uint32_t DirBack;  // the directory record lies DirBack * 8 bytes before the node
    uint32_t InoLow;   // the inode number, unless kWideIno (Ino gives it either way)
    uint8_t Mark;      // see the top of this file
    uint8_t Attr;      // 0x01 read-only, 0x02 hidden
    uint8_t Flags;
    uint8_t NameLen;  // bytes of the Shift-JIS name (of a long name: see kLongNames)
    // Bytes of the host name when kHostStored; else kHostReadBack when the host name is the
    // name read back in UTF-8 (an exact conversion), or 0 when it is the name itself.
    uint8_t HostLen;

    static constexpr uint8_t kBorn = 0x01;     // Stamp is the birth time, else the change time
    static constexpr uint8_t kInexact = 0x02;  // the name did not convert exactly
    // The host name is kept: it is neither the name nor the name read back exactly.
    static constexpr uint8_t kHostStored = 0x04;
    static constexpr uint8_t kHostReadBack = 1;   // in HostLen, without kHostStored
    static constexpr uint8_t kWideTimes = 0x08;   // the times did not pack: kept whole, after
    static constexpr uint8_t kLongNames = 0x10;   // a length beyond 255: both as 16 bits first
    static constexpr uint8_t kGeneration = 0x20;  // the handle's stamp, 4 bytes after the names
    static constexpr uint8_t kUnsure = 0x40;      // cannot be told from a successor
    static constexpr uint8_t kWideIno = 0x80;     // the inode number beyond 32 bits: kept after

    uint64_t Ino() const;           // the file's inode number
    std::string_view Name() const;  // Shift-JIS, whole (never cut)
    std::string HostName() const;   // the exact host bytes of the name
    // The host name as the node keeps it: empty unless kHostStored (an inexact name's).
    std::string_view StoredHost() const;
    bool NameInexact() const { return (Flags & kInexact) != 0; }
    const TDirRecord* Path() const;  // the directory (DisplayPath gives its display path)
    uint32_t Time() const;           // packed DOS date and time of the last write, local time;
                                     // kInvalidDosTime when it cannot be packed
    uint32_t Generation() const;     // the file handle's stamp when kGeneration, else 0
    platform::Timestamp WrittenTime() const;
    platform::Timestamp StampTime() const;

  private:
    friend class FileList;
    const char* Text() const;  // the names, after the fixed fields
};
using PFileNode = TFileNode*;

// Times of seconds in [-2^33, 2^33) (1698 to 2242) pack with their nanoseconds into 64 bits.
bool PackStamp(const platform::Timestamp& t, uint64_t& packed);
platform::Timestamp UnpackStamp(uint64_t packed);

// The identity of a found file, as the walk recorded it and the deletion checks it.
platform::FileIdentity FoundIdentity(const TFileNode& node);

// Counters for progress displays: directory entries the walks handled and files they
// inserted, over every walk into one list.
struct WalkProgress {
    uint64_t entries = 0;
    uint64_t found = 0;
};

// Name order: unsigned bytes, single-byte ASCII a-z folded to A-Z (never the second byte
// of a double-byte character), the shorter name first when it is a prefix. <0, 0, >0.
int NameCompare(std::string_view a, std::string_view b);

// The full order and equality of two nodes: Name by NameCompare, then, when either name
// did not convert exactly, the host names (the exact host bytes, ASCII letters folded),
// unsigned bytes, shorter first. So a '?' never makes two different files the same name.
int NodeNameCompare(const TFindRecord& a, const TFindRecord& b);
int NodeNameCompare(const TFileNode& a, const TFileNode& b);

// Where the list stands in name order, for the passes over it (search/listorder.h): the
// data nodes in list order as the last finish left them (kept up to date by the filter).
// Only a hint for prefetching: an entry that does not match the node in hand means the hint
// is stale, and an empty hint is no hint.
class OrderHint {
  public:
    OrderHint() = default;
    OrderHint(const uint32_t* handles, std::size_t n, std::size_t stride, const char* base)
        : handles_(handles), n_(n), stride_(stride), base_(base) {}
    std::size_t size() const { return n_; }
    const TFileNode* operator[](std::size_t i) const {
        return reinterpret_cast<const TFileNode*>(base_ + std::size_t{handles_[i * stride_]} * 8);
    }

  private:
    const uint32_t* handles_ = nullptr;
    std::size_t n_ = 0;
    std::size_t stride_ = 1;
    const char* base_ = nullptr;
};

// One found-file list. It owns its nodes, its directory records and their text (all in one
// arena, released together when the list goes) and the ordering's keys (one per data node,
// gathered as the files are inserted, as node handles until the list is put in order). Whoever
// fills or reads a list is handed it; nothing in the core reaches a list of its own accord. Not
// copyable; one thread at a time.
class FileList {
  public:
    FileList();  // the empty list: the head sentinel followed by the tail sentinel
    ~FileList();
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    PFileNode Head() const { return head_; }
    PFileNode Tail() const { return tail_; }  // the tail sentinel

    // A directory record that lives as long as the list, its names copied into it. `name` is
    // the directory's Shift-JIS name (empty for a drive root); `parent` comes from this list.
    // Names are at most 65,535 bytes (std::length_error).
    const TDirRecord* AddDir(const TDirRecord* parent, std::string_view hostName,
                             std::string_view name, char drive, dev_t dev, ino_t ino = 0);

    // A directory a walk enters: its record, made as AddDir makes it; or null when a walk into
    // this list entered the directory of that identity before, so that no directory is walked
    // twice in one search: one that moved during the walk, or that another drive reaches too.
    const TDirRecord* EnterDir(const TDirRecord* parent, std::string_view hostName,
                               std::string_view name, char drive, dev_t dev, ino_t ino);
    // The drives ('a'..'z', in order) whose walks entered first a directory that the walk of
    // `drive` met again.
    std::string DrivesMetBy(char drive) const;

    // The ordered insertion of one accepted file. `rec`'s Name and HostName are copied into
    // the list, so they may view the caller's buffers. `dir` comes from AddDir of this list,
    // called before.
    void Insert(const TFindRecord& rec, const TDirRecord* dir);

    // Threads that put a large list in order (at least 1; the calling thread only waits and
    // pumps meanwhile). A small list is ordered on the calling thread.
    void SetOrderingThreads(unsigned threads) { orderingThreads_ = threads < 1 ? 1 : threads; }

    // Puts the nodes collected since the last finish in order and marks equal names. Runs
    // through: no pump, no abort. Idempotent. For the readers of the list.
    void FinishInsertion();

    // The same for the walker and the filter: calls `pump` every few milliseconds of the
    // work (not at all for a small list), and stops once SearchAborted != 0 (also when it is
    // set on entry), returning false. A stopped finish leaves every node in the list, out of
    // order and some perhaps marked; a later finish still gives the full order and marks.
    // True when the list is in order.
    bool FinishInsertionOrAbort(MessagePump& pump);

    // The same-name filter: drops every unmarked node. Orders the list first if need be
    // (FinishInsertionOrAbort). Calls `pump` after every node and stops once SearchAborted
    // != 0 (the nodes examined so far filtered, the rest left). Does nothing on an empty
    // list.
    void SameFileSearch(MessagePump& pump);

    // Number of data nodes (walks the list).
    std::size_t Length() const;

    // Directory records made so far: their Index runs from 1 to this.
    uint32_t DirCount() const { return dirs_; }

    OrderHint Hint() const;

    WalkProgress& Progress() { return progress_; }
    const WalkProgress& Progress() const { return progress_; }

    // Bytes of memory the list holds: its arena, its keys and its table of entered directories.
    std::size_t MemoryInUse() const;

    // The helper threads of the passes over this list (search/crew.h): kept from one pass to
    // the next, ended with the list. Not part of the list's value, so a reader of the list
    // has them too.
    Crew& Helpers() const { return *crew_; }

  private:
    bool Finish(MessagePump* pump, bool mayStop);
    void RebuildKeys();
    void SpliceUnordered();
    void ForgetPending();
    PFileNode NewNode(std::size_t textBytes);
    uint32_t dirs_ = 0;

    std::unique_ptr<Arena> arena_;
    std::unique_ptr<EnteredDirs> entered_;
    std::unique_ptr<KeyStore> keys_;
    std::unique_ptr<Crew> crew_;
    PFileNode head_ = nullptr;
    PFileNode tail_ = nullptr;
    // Nodes collected by Insert wait here (linked through Next, newest first) until a
    // finish puts them in place.
    PFileNode pending_ = nullptr;
    PFileNode pendingLast_ = nullptr;  // the oldest of them, whose Next is null
    // The keys are one per data node and pending node, the first `ordered_` of them in the
    // list's order; false when they no longer match the list (a stopped ordering or
    // filter), and are made again from the list by the next finish.
    bool keysValid_ = true;
    std::size_t ordered_ = 0;
    // The nodes of a stopped ordering stand in the list out of order (SpliceUnordered).
    bool unordered_ = false;
    unsigned orderingThreads_ = 1;
    WalkProgress progress_;
    std::string readBack_;  // Insert's: a name read back in UTF-8
};

// The list's ordering, in search/nameorder.cpp (the module's second source file, which
// reads the nodes in place): puts the nodes in name order (NodeNameCompare; among
// equal names the later insertion first), marks every member of a group of equal names, and
// links them, working on keys made from the nodes.
//
// A key is 12 bytes: seven folded bytes of the name (from a level's start: bytes 0-6 at
// level 0, 7-13 at level 1, ...), a flag byte (1 when the name goes on beyond those bytes or
// did not convert exactly, so that equal bytes do not yet make equal names) and the node's
// place in the list's arena, which grows with the insertion, so that a larger place is a
// later insertion. The keys are put in order by their first bytes (in place, 256 groups a
// byte, for the large groups) and then by comparison; a run of keys whose bytes are equal
// while some name goes on takes the next seven bytes of each name from its node, and so on;
// names that are equal in every byte and did not convert exactly are compared whole. So the
// nodes are read only where names share their first bytes, and the ordering needs no memory
// beyond the keys.
//
// Large lists are ordered on the list's crew (search/crew.h) while the calling thread waits,
// calling the pump every couple of milliseconds when it serves events and at the end of each
// stage, and stops the workers within about a millisecond once SearchAborted is set (when it
// may stop); the nodes are linked only once every key is in place, so a stopped ordering has
// changed no link.

struct OrderKey {
    uint32_t hi;    // name bytes of the key's level, big-endian: the first four,
    uint32_t lo;    // the next three, then the flag byte
    uint32_t node;  // Arena::Handle of the node
};
static_assert(sizeof(OrderKey) == 12);

constexpr unsigned kKeyNameBytes = 7;

// The key bytes of `name` at `level`.
uint64_t NameChunk(std::string_view name, bool inexact, unsigned level);
inline OrderKey MakeOrderKey(std::string_view name, bool inexact, uint32_t node) {
    const uint64_t c = NameChunk(name, inexact, 0);
    return {static_cast<uint32_t>(c >> 32), static_cast<uint32_t>(c), node};
}

struct OrderingJob {
    OrderKey* keys;
    std::size_t n;
    const char* base;   // the arena's start: a key's node is base + 8 * node
    std::size_t rekey;  // keys [0, rekey) may hold bytes of deeper levels: made again first
    PFileNode head;     // linked head -> the nodes in order -> tail once ordered
    PFileNode tail;
};

// Lists of up to this many nodes are ordered on the calling thread, without pump calls.
constexpr std::size_t kOrderHere = 32768;

// Orders, marks and links. `threads` helpers of `crew` (at least one) for a large list, the
// caller pumping meanwhile; `pump` may be null (no calls, no stop). False when stopped: then no
// link has changed, some marks may be set, and the keys are no longer those of the nodes.
// Throws std::bad_alloc as given, with no link changed.
bool RunOrdering(const OrderingJob& job, unsigned threads, MessagePump* pump, bool mayStop,
                 Crew& crew);

// The list of the running search, for the windows: one instance, reached through these
// names. CreateFileList makes it (disposing any list still there) and sets FileListHead to
// its head sentinel; DisposeFileList releases it and sets FileListHead to null (no dangling
// head), and is safe to call when there is no list.
extern PFileNode FileListHead;
FileList& CreateFileList();
void DisposeFileList();
// The list of the running search; null outside one.
FileList* CurrentFileList();

}  // namespace search
