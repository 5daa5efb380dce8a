// The found-file list: the result of one search, one node per found file.
//
// Shape, as every reader sees it: FileListHead -> head sentinel -> data nodes -> tail
// sentinel, linked by Next; the tail sentinel is the only node whose Next is null. Data nodes
// stand in ascending name order (NameCompare); among equal names the one inserted last
// stands first. From the end of the walk until the listing, a data node's Mark is 1 exactly
// when another data node has an equal name; afterwards Mark is the result window's
// selection flag.
//
// Building: the walker calls InsertFound for every accepted file. Nothing reads the list
// during the walk, so InsertFound only collects the node; FinishInsertion (called by
// the walker when it returns, and by anything that reads the list) puts the collected nodes
// in place and marks equal names -- the same list the ordered insertion from the head would
// give, in O(n log n) instead of O(n^2), pumping messages as it goes.
//
// Ownership: the list owns every node, every directory record and every byte of text it
// points to; all live in the list's arena and are released together by DisposeFileList.
// Nodes are never freed one by one except by SameFileSearch, which only unlinks them (their
// memory goes back with the arena).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/pump.h"

namespace search {

// A directory of the walk, shared by the files found in it.
struct TDirRecord {
    const TDirRecord* Parent;   // null for a drive root
    std::string_view HostName;  // this directory's own host name component (empty for a root)
    std::string_view Path;      // Shift-JIS display path ending in '\': "c:\", "c:\DATA\"
    char Drive;                 // 'a'..'z'
    dev_t Dev;                  // the file system the walk stayed on
};

// One directory entry as the walk delivers it.
struct TFindRecord {
    uint8_t Attr;               // 0x01 read-only, 0x02 hidden; nothing reads it from a node
    uint32_t Time;              // packed DOS date (high 16 bits) and time (low 16), local time;
                                // kInvalidDosTime when the last write cannot be packed
    int64_t Size;               // bytes
    std::string_view Name;      // Shift-JIS name, whole (never cut)
    std::string_view HostName;  // exact host bytes of the name; empty when the host name is
                                // plain printable ASCII without '\' (it then equals Name)
    ino_t Ino;                  // identity of the entry when found (with Path->Dev)
    bool NameInexact;           // the host name did not convert exactly ('?' stand in Name)
};

constexpr uint32_t kInvalidDosTime = 0;

// The exact host bytes that name the file in its directory.
inline std::string_view HostNameOf(const TFindRecord& r) {
    return r.HostName.empty() ? r.Name : r.HostName;
}

struct TFileNode {
    TFileNode* Next;
    TFindRecord Found;
    const TDirRecord* Path;  // Path->Path is the display directory
    std::string_view Line;   // the display line; empty until the listing builds it
    uint32_t Seq;            // insertion number, for the ordering
    uint8_t Mark;
};
using PFileNode = TFileNode*;

// Head sentinel of the list of the running search; meaningful from CreateFileList to
// DisposeFileList.
extern PFileNode FileListHead;

// Name order: unsigned bytes, single-byte ASCII a-z folded to A-Z (never the second byte
// of a double-byte character), the shorter name first when it is a prefix. <0, 0, >0.
int NameCompare(std::string_view a, std::string_view b);

// The full order and equality of two nodes: Name by NameCompare, then, when either name
// did not convert exactly, the host names (the exact host bytes, ASCII letters folded),
// unsigned bytes, shorter first. So a '?' never makes two different files the same name.
int NodeNameCompare(const TFindRecord& a, const TFindRecord& b);

// Creates the empty list (two sentinels) and sets FileListHead. Any list still there is
// disposed first.
void CreateFileList();

// Text and directory records that live as long as the list.
std::string_view ListStoreText(std::string_view text);
const TDirRecord* ListAddDir(const TDirRecord* parent, std::string_view hostName,
                             std::string_view path, char drive, dev_t dev);

// The ordered insertion of one accepted file. `rec`'s Name and HostName are copied into the
// list, so they may view the caller's buffers. `dir` comes from ListAddDir.
void InsertFound(const TFindRecord& rec, const TDirRecord* dir);

// Puts the nodes collected since the last call in order and marks equal names.
// Idempotent.
void FinishInsertion();

// The same for the walker and the filter: calls `pump` every few milliseconds of the work
// (not at all for a small list), and stops once SearchAborted != 0 (also when it is set on
// entry), returning false. A stopped finish leaves every node in the list, out of order and
// some perhaps marked, for DisposeFileList; a later finish still gives the full order and
// marks. True when the list is in order.
bool FinishInsertion(MessagePump& pump);

// The same-name filter: drops every unmarked node. Orders the list first if need be
// (FinishInsertion(pump)). Calls `pump` after every node and stops once SearchAborted != 0
// (the nodes examined so far filtered, the rest left). Does nothing on an empty list.
void SameFileSearchCore(MessagePump& pump);

// Releases every node, the sentinels and the arena, and sets FileListHead to null (no
// dangling head). Safe to call when there is no list.
void DisposeFileList();

// Number of data nodes (walks the list).
std::size_t FileListLength();

}  // namespace search
