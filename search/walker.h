// The drive walker and the extension pattern.
//
// AllFileSearchCore walks one directory tree depth first, in the order the directories
// deliver their entries, and inserts every file (regular file or symbolic link; never a
// socket, FIFO or device) whose extension passes ExtCheck. It never follows a link, stays
// on the file system of the drive's root (a directory on which another file system is
// mounted is not descended), walks any depth without recursion and with a bounded number of
// open descriptors, and treats an unreadable directory as an empty one. It calls the pump
// after every entry and stops at the next poll once SearchAborted is set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dirs.h"
#include "search/filelist.h"
#include "search/pump.h"

namespace search {

// The extension pattern of the running search, Shift-JIS, at most 4 bytes kept (only the
// first three are looked at). "*" when no extension is given.
extern std::string ExtPattern;
void SetExtPattern(std::string_view text);  // keeps the first four bytes

// The extension of a name: from its last '.' to the end, when that '.' is the last of
// '.', ':', '\' met stepping over double-byte characters; else empty.
std::string_view ExtensionOf(std::string_view sjisName);

// True when `ext` (as ExtensionOf gives it) matches ExtPattern.
bool ExtCheck(std::string_view ext);

// Walks the drive `drive` ('a'..'z') whose root is the host directory `hostRoot`, shown as
// "x:\". Inserts into `list`, counting in list.Progress(), then orders it with
// FinishInsertionOrAbort(pump): the list is in order when the walk returns, unless aborted.
void AllFileSearchCore(FileList& list, char drive, const std::string& hostRoot, MessagePump& pump,
                       platform::DirEnumerator& fs = platform::HostDirEnumerator());

}  // namespace search
