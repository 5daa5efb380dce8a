// Profile (INI) files, the way the program's settings file is read and written.
//
// The file is Shift-JIS text. Sections and keys match without regard to ASCII letter case.
// Writing keeps every other byte of the file as it was, updates a key in place, appends a
// new key at the end of its section, and creates the section (at the end) and the file when
// missing; new lines get CRLF unless the file already uses LF only. A write replaces the file
// atomically (temporary file beside it, flushed, renamed over it).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The key names of `section` in file order, each ended by a NUL, the list ended by one more
// NUL, into `buf` of `size` bytes, as GetPrivateProfileString does with no key: when the
// list does not fit, it is cut at the buffer's end (the last name may be cut short), and the
// buffer still ends in two NULs. Returns the number of bytes copied, not counting the final
// NUL. A missing file or section gives 0.
std::size_t GetProfileKeyNames(const std::string& section, char* buf, std::size_t size,
                               const std::string& file);

// Sets `key` = `value` in `section` of `file`. Returns false when the file could not be
// written (it is then unchanged), also when a name or the value holds a line break or NUL.
// An empty key is not stored (read back it would be no key): nothing is written, true.
bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file);

// Test hook: when set and it returns true for `file`, that write fails before anything is
// replaced.
using ProfileWriteHook = bool (*)(const std::string& file);
void SetProfileWriteHookForTesting(ProfileWriteHook hook);

}  // namespace platform
