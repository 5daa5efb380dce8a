// Where the program keeps its settings file: beside the executable, bearing its name with
// the extension ".ini" (RUMOXIT.EXE -> RUMOXIT.ini).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The encoding of a path's bytes decides how the name is stepped through: a Shift-JIS lead
// byte and its trail byte are one character, so a trail byte equal to '\' or '.' is never
// taken for a separator. UTF-8 needs no stepping (no byte of a multi-byte sequence is ASCII).
enum class PathEncoding { ShiftJis, Utf8 };

// `path` with the extension of its last component replaced by ".ini", or ".ini" appended
// when the last component has none (a dot in a directory name is not an extension). The
// separators are '\', ':' and, for host paths, '/'. A Shift-JIS (DOS) path is taken to at
// most 255 bytes and so is the result; a host path is never cut, since a cut path would
// name some other file.
std::string SettingsPathFor(std::string_view path, PathEncoding encoding);

// The real path of the running program (/proc/self/exe), so a symbolic link that starts it
// does not move its settings file. Empty when it cannot be read.
std::string ExecutablePath();

// SettingsPathFor(ExecutablePath()), worked out afresh on each call.
std::string SettingsFilePath();

// Tests stand the program in another place: ExecutablePath() returns `path` while it is
// not empty (the empty string restores the real one).
void SetExecutablePathForTesting(std::string path);

}  // namespace platform
