/*
 * Finds a per-user folder by checking each candidate's owner and mode on disk, and separately
 * reduces a settings path to one spelling through realpath.
 */
#include "platform/instanceplace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace platform {
namespace {

// A folder itself (not a link to one) of the effective user, closed to everyone else.
bool PrivateFolder(const std::string& path) {
    struct stat st;
    // The mask 077 covers the group and other bits: 0700 passes, 0750 does not.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string RealPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

}  // namespace

std::string InstanceFolderIn(const std::string& runUser, const std::string& tmp) {
    const std::string uid = std::to_string(geteuid());
    const std::string session = runUser + "/" + uid;
    if (PrivateFolder(session)) return session;
    const std::string own = tmp + "/rumoxit-" + uid;
    // EEXIST is no failure, but mkdir leaves an existing entry's owner and mode alone, so the
    // check below decides.
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    return PrivateFolder(own) ? own : std::string();
}

std::string InstanceFolder() {
    return InstanceFolderIn("/run/user", "/tmp");
}

std::string SettingsFileIdentity(const std::string& file) {
    if (std::string real = RealPath(file); !real.empty()) return real;
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return file;
    const std::string folder = RealPath(slash == 0 ? "/" : file.substr(0, slash));
    if (folder.empty()) return file;
    // The tail keeps its slash, so a root folder is dropped: "/new.ini" stays "/new.ini", not
    // "//new.ini".
    return (folder == "/" ? "" : folder) + file.substr(slash);
}

}  // namespace platform
