// Which of the same-name files are copies: the files of one name whose content is byte for
// byte the same.
//
// Takes the finished list of a same-name search (after SameFileSearch) and tells, among the
// files of each name, the groups of identical content. The work goes from the cheap to the
// dear: files of one name are grouped by size (no file read); the files of one name and
// size are opened and their first block read, and grouped by it; files larger than the
// first block are then read on side by side, piece by piece, and compared byte for byte.
// The final word is always that comparison, never a hash.
//
// - Hard links (one device and inode) are one file: a group holds at least two different
//   files, with every name of each.
// - Every file is opened below its drive's root without following a link or crossing a
//   mount point (platform/contentread.h) and read only while it is the file the walk found.
//   A file that is gone, changed or cannot be read, or changes while it is read, is left
//   out and counted; it is never called a copy. Symbolic links are never followed and have
//   no content: never copies, and not counted.
// - The comparison runs on the list's crew (search/crew.h) while the calling thread
//   pumps; the bytes read into memory at once are bounded (kBytesInFlight), whatever the
//   files' sizes, and a file is never held whole. It stops within one piece of each reader
//   once SearchAborted is set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/contentread.h"
#include "search/filelist.h"
#include "search/pump.h"

namespace search {

// The first block, read of every file that has another of its name and size.
constexpr std::size_t kFirstBlock = std::size_t{16} << 10;
// The most bytes of content in memory at once, over every reader of the crew.
constexpr std::size_t kBytesInFlight = std::size_t{2} << 20;

// The groups of identical files, in the list's order: a group stands where its first file
// stands in the list, its files in list order.
struct ContentGroups {
    std::vector<PFileNode> nodes;        // group after group
    std::vector<std::size_t> groupEnds;  // group i ends at nodes[groupEnds[i]]
    uint64_t uncompared = 0;             // list entries left out: gone, changed or unreadable
    double redundant = 0.0;              // bytes freed by keeping one file of each group
};

// Files compared so far, of `total` to compare, for a progress display.
struct CompareProgress {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
};

// Finds the groups of identical files among the equally named data nodes of `list` (each
// drive's root from platform::Drives()), with up to `threads` readers. Calls pump.Idle()
// every few milliseconds while they read. False, with `out` left empty, once SearchAborted
// is set. Throws std::bad_alloc when memory runs out (after every reader has stopped).
bool SameContentSearch(const FileList& list, MessagePump& pump, ContentGroups& out,
                       unsigned threads, CompareProgress* progress = nullptr,
                       platform::ContentReader& reader = platform::ContentReaderInUse());

}  // namespace search
