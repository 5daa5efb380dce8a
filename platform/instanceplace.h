// Where a running instance of the program leaves its mark, so that one user runs one
// instance per settings file however a session sets XDG_RUNTIME_DIR (an ssh-forwarded
// display, sudo -E, a shell without one): the environment is not asked.
#pragma once

#include <string>

namespace platform {

// The folder for the marks of the effective user: the runtime directory that the login
// manager makes for that user (`runUser`/<uid>, /run/user/<uid>) when it is a folder of the
// user's own that no one else may enter; else `tmp`/rumoxit-<uid> (/tmp/rumoxit-<uid>), made
// with mode 0700 when missing and used only while it is such a folder. Empty when neither
// can be had (another user's folder, or a link, in the place of the second).
std::string InstanceFolderIn(const std::string& runUser, const std::string& tmp);

// InstanceFolderIn("/run/user", "/tmp").
std::string InstanceFolder();

// What names a settings file whatever path leads to it: its real path; for a file not made
// yet, its folder's real path and its name; `file` itself when its folder is missing too.
std::string SettingsFileIdentity(const std::string& file);

}  // namespace platform
