/*
 * Works out the settings file's path from the executable's. SettingsFilePath() takes the program's
 * path from ExecutablePath(); SettingsFilePathFor() then chooses between the name
 * SettingsPathFor() builds beside the program and the same name under ConfigHome(), as
 * SettingsBesideProgram() decides from the file system. No result is kept, so the answer can
 * change between calls when a file or a permission does. MakeSettingsFolder() stands apart from
 * this and alone changes the disk.
 */
#include "platform/settingspath.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/sjis.h"

namespace platform {

namespace {

constexpr std::size_t kDosPathMax = 255;

std::string& TestExecutablePath() {
    // Built on first use, so it is ready even during static initialisation.
    static std::string path;
    return path;
}

bool IsSeparator(char c, PathEncoding encoding) {
    return c == '\\' || c == ':' || (encoding == PathEncoding::Utf8 && c == '/');
}

}  // namespace

std::string SettingsPathFor(std::string_view path, PathEncoding encoding) {
    const bool dos = encoding == PathEncoding::ShiftJis;
    if (dos && path.size() > kDosPathMax) path = path.substr(0, kDosPathMax);
    std::size_t dot = std::string_view::npos;  // the last '.' when nothing came after it
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '.') {
            dot = i;
        } else if (IsSeparator(c, encoding)) {
            // That dot was in a folder's name: "A.B\RUMOXIT" forgets the one at 1 and gets ".ini"
            // appended.
            dot = std::string_view::npos;
        } else if (dos && IsSjisLeadByte(static_cast<unsigned char>(c))) {
            ++i;  // the trail byte belongs to this character
        }
    }
    std::string result(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
    result += ".ini";
    // A 255-byte path without an extension loses the whole ".ini" again and comes back unchanged.
    if (dos && result.size() > kDosPathMax) result.resize(kDosPathMax);
    return result;
}

std::string ExecutablePath() {
    if (!TestExecutablePath().empty()) return TestExecutablePath();
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(realpath("/proc/self/exe", nullptr),
                                                     &std::free);
    return real ? std::string(real.get()) : std::string();
}

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    std::string home;
    if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
        home = env;
    } else if (const struct passwd* pw = getpwuid(getuid());
               pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        home = pw->pw_dir;
    } else {
        return std::string();
    }
    // A home of "/" gives "/.config", not "//.config".
    if (home.back() != '/') home += '/';
    return home + ".config";
}

namespace {

// A regular file (through any links) that the effective user may read.
bool ReadableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

}  // namespace

bool SettingsBesideProgram(const std::string& exe) {
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return true;  // no folder to judge: as it always was
    const std::string folder = slash == 0 ? "/" : exe.substr(0, slash);
    // The slash in the second test keeps a folder such as /usrdata from counting as below /usr.
    if (folder == "/usr" || folder.starts_with("/usr/")) return false;
    if (ReadableFile(SettingsPathFor(exe, PathEncoding::Utf8))) return true;
    // The effective user, the one that would write the file; a read-only mount says no too.
    return faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string SettingsFilePathFor(const std::string& exe) {
    std::string beside = SettingsPathFor(exe, PathEncoding::Utf8);
    if (SettingsBesideProgram(exe)) return beside;
    std::string config = ConfigHome();
    if (config.empty()) return beside;
    // A slash is certain here: SettingsBesideProgram() refuses only paths that have one, and
    // SettingsPathFor() cuts nothing before the last.
    return config + "/rumoxit/" + beside.substr(beside.rfind('/') + 1);
}

std::string SettingsFilePath() {
    return SettingsFilePathFor(ExecutablePath());
}

bool MakeSettingsFolder(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    // Each folder from the top down; one that exists already (or appears meanwhile) is fine.
    for (std::size_t end = file.find('/', 1); end <= slash; end = file.find('/', end + 1)) {
        // For "/a/b/x.ini" the last slash is at 4, so this makes "/a", then "/a/b"; searching from
        // 1 skips the root.
        const std::string folder = file.substr(0, end);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST also comes from a plain file of that name, so the last folder is checked to be one.
    struct stat st;
    return stat(file.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SetExecutablePathForTesting(std::string path) {
    TestExecutablePath() = std::move(path);
}

}  // namespace platform
