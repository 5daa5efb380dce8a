// Where the program keeps its settings file: beside the executable, bearing its name with
// the extension ".ini" (RUMOXIT.EXE -> RUMOXIT.ini), whenever such a file is there and can be
// read (a read-only USB stick holding a file the user may write, a shared install with a
// file per user), and also where there is none yet but the user may write to the folder (a
// per-user install). Only a program with no readable file beside it in a folder the user
// cannot write, and always a program installed below /usr, keeps it in the user's
// configuration folder: $XDG_CONFIG_HOME/rumoxit/RUMOXIT.ini, by default
// ~/.config/rumoxit/RUMOXIT.ini, created with its folder on the first save.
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

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path (a relative
// one is ignored, as the base directory rules say), else $HOME/.config, else .config in the
// home folder of the user database. Empty when there is no home at all.
std::string ConfigHome();

// Whether the settings file of the program at `exe` lies beside it: not below /usr, which
// belongs to the package manager (so even root running an installed program keeps its
// settings in its own home), and either a regular file that this process's user may read is
// there, or the folder holding `exe` can be written by that user.
bool SettingsBesideProgram(const std::string& exe);

// The settings file of the program at `exe`: SettingsPathFor(exe) when it lies beside the
// program, else the file of that name in ConfigHome()/rumoxit/. Beside the program, too,
// when there is no configuration folder (the save then fails and says where).
std::string SettingsFilePathFor(const std::string& exe);

// SettingsFilePathFor(ExecutablePath()), worked out afresh on each call.
std::string SettingsFilePath();

// Creates the missing folders on the way to `file` (mode 0700: settings are the user's own).
// Returns false when one could not be made; the folders that exist are left as they are.
bool MakeSettingsFolder(const std::string& file);

// Tests stand the program in another place: ExecutablePath() returns `path` while it is
// not empty (the empty string restores the real one).
void SetExecutablePathForTesting(std::string path);

}  // namespace platform
