// The drive walker (the extension pattern: search/extcheck.h).
//
// AllFileSearchCore walks one directory tree depth first, in the order the directories
// deliver their entries, and inserts every file (regular file or symbolic link; never a
// socket, FIFO or device) whose extension passes ExtCheck, with the identity it had when
// found (platform::FileIdentity), which the deletion checks. It never follows a link and
// never enters a mount point of any kind, a bind mount of the drive's own file system
// included, nor a directory that a walk into the same list entered before (one that moved
// during the walk, or that another drive reaches too: FileList::EnterDir), so that no file is
// seen twice. It walks any depth without recursion and with a
// bounded number of open descriptors: when the process has none left, it gives back the ones
// it keeps and opens the directory again, checked by its identity (search/readahead.h); only
// when not even one can be had does it end with WalkFailure, never with a short list. An
// unreadable directory counts as an empty one; the kernel running out of memory is
// std::bad_alloc. It calls the pump after every entry and stops at the next poll once
// SearchAborted is set.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/dirs.h"
#include "platform/drives.h"
#include "search/entryrules.h"
#include "search/extcheck.h"
#include "search/filelist.h"
#include "search/pump.h"

namespace search {

// What the user is told of a WalkFailure (search/entryrules.h): Shift-JIS, lines parted by
// '\r', without the closing "。".
std::string WalkFailureText(const WalkFailure& failure);

// Readers for a walk: RUMOXIT_THREADS when it holds a number from 1 (the walk alone, on the
// calling thread) up, at most 64; else two per core, at most kMaxReaders. On a disk not yet
// in the cache a reader mostly waits, for the disk or for the kernel making the inodes of
// what it stats; twice as many readers as cores keep more of those waits in flight. Those
// beyond one per core read only while the readers meet the disk: from the cache they would
// only take turns on the cores (ReadAheadLimits::coreReaders). Their memory is the
// read-ahead's bound, whatever their number; each holds at most two descriptors of its own
// (search/readahead.h).
constexpr unsigned kMaxReaders = 31;
unsigned WalkThreads();

// Threads for the work on the cores alone that follows a walk with `readers` (the ordering,
// the scanner's output): as many, at most one per core.
unsigned WorkThreads(unsigned readers);

// Walks the drive `drive` ('a'..'z') whose root is the host directory `hostRoot`, shown as
// "x:\". Inserts into `list`, counting in list.Progress(), then orders it with
// FinishInsertionOrAbort(pump): the list is in order when the walk returns, unless aborted.
// With `threads` above 1, that many readers read the directories ahead of the walk
// (search/readahead.h); with one, the walk's own thread reads each directory through the same
// read-ahead when it takes it. The list, its order and its marks are the same either way.
void AllFileSearchCore(FileList& list, char drive, const std::string& hostRoot, MessagePump& pump,
                       platform::DirEnumerator& fs = platform::FileServices(),
                       unsigned threads = 1);

// The same for a drive of the table; a drive whose root no longer is the directory the table
// found there (unmounted, or another file system mounted there since) adds no file, like a
// drive that is not ready.
void AllFileSearchCore(FileList& list, const platform::Drive& drive, MessagePump& pump,
                       platform::DirEnumerator& fs = platform::FileServices(),
                       unsigned threads = 1);

}  // namespace search
