// Profile (INI) files, the way the program's settings file is read and written: the text
// as platform/profiletext.h reads and edits it, put on disk.
//
// A save reads the file once, applies every item in memory and writes the file once, all or
// nothing: when it fails, the file is as it was. It writes only a file the user may write
// (a read-only file is an error, never replaced behind the user's back) and only when its
// text changes. It replaces the file atomically (a temporary file beside it, flushed and
// renamed over it) keeping its mode; where no temporary file can be made beside it (a
// read-only directory), or the replacement would not keep the file's owner, group or other
// names (hard links), it writes the file in place and flushes it, taking the room a longer
// text needs before it changes any byte and putting the old bytes back when a write fails
// after that, so that a full disk leaves the file as it was on any file system. (A crash in
// the middle of a save in place can still leave it part-written.) A link to the file stays a
// link: the file it names is written. A temporary file left beside it by a save that was
// killed is removed by the next save.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/profiletext.h"

namespace platform {

// The key names of `section` in file order, each ended by a NUL, the list ended by one more
// NUL, into `buf` of `size` bytes, as GetPrivateProfileString does with no key: when the
// list does not fit, it is cut at the buffer's end (the last name may be cut short), and the
// buffer still ends in two NULs. Returns the number of bytes copied, not counting the final
// NUL. A missing or unreadable file, or a missing section, gives 0.
std::size_t GetProfileKeyNames(const std::string& section, char* buf, std::size_t size,
                               const std::string& file);

// Writes every item (SetProfileStrings) to `file`, creating it when missing. Returns false
// when the file could not be written or an item cannot be held; the file is then unchanged.
bool WriteProfileStrings(std::span<const ProfileItem> items, const std::string& file);

// One item. An empty key is not stored (read back it would be no key): nothing is
// written, true.
bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file);

// Test hook: when set and it returns true for `file`, that write fails before anything is
// replaced.
using ProfileWriteHook = bool (*)(const std::string& file);
void SetProfileWriteHookForTesting(ProfileWriteHook hook);

}  // namespace platform
