// The drive walker and the extension pattern.
//
// AllFileSearchCore walks one directory tree depth first, in the order the directories
// deliver their entries, and inserts every file (regular file or symbolic link; never a
// socket, FIFO or device) whose extension passes ExtCheck, with the identity it had when
// found (platform::FileIdentity), which the deletion checks. It never follows a link and
// never enters a mount point of any kind, a bind mount of the drive's own file system
// included, so that no file is seen twice. It walks any depth without recursion and with a
// bounded number of open descriptors: when the process has none left, it gives back the ones
// it keeps for the levels above and reopens them later, checked by their identity; only when
// not even one can be had does it end with WalkFailure, never with a short list. An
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

// The walk of a drive could not go on: not a single descriptor could be had (`error` is
// EMFILE or ENFILE). What it inserted stays in the list, to be disposed of, never shown.
class WalkFailure : public std::runtime_error {
  public:
    WalkFailure(char drive, int error)
        : std::runtime_error("walk of a drive cut short"), drive_(drive), error_(error) {}
    char drive() const { return drive_; }
    int error() const { return error_; }

  private:
    char drive_;
    int error_;
};

// What the user is told of it: Shift-JIS, lines parted by '\r', without the closing "。".
std::string WalkFailureText(const WalkFailure& failure);

// Walks the drive `drive` ('a'..'z') whose root is the host directory `hostRoot`, shown as
// "x:\". Inserts into `list`, counting in list.Progress(), then orders it with
// FinishInsertionOrAbort(pump): the list is in order when the walk returns, unless aborted.
void AllFileSearchCore(FileList& list, char drive, const std::string& hostRoot, MessagePump& pump,
                       platform::DirEnumerator& fs = platform::FileServices());

// The same for a drive of the table; a drive whose root no longer is the directory the table
// found there (unmounted, or another file system mounted there since) adds no file, like a
// drive that is not ready.
void AllFileSearchCore(FileList& list, const platform::Drive& drive, MessagePump& pump,
                       platform::DirEnumerator& fs = platform::FileServices());

}  // namespace search
