#include "platform/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <tuple>

namespace platform {
namespace {

ProfileWriteHook g_writeHook = nullptr;

// A descriptor closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now; false when the close reports an error (a write that did not reach the
    // file).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

  private:
    int fd_;
};

// Opens an existing settings file: a regular file only (a FIFO or a device is refused
// without blocking on it).
int OpenRegular(const std::string& path, int flags, struct stat& st) {
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool WriteAllAt(int fd, const std::string& data, off_t at) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

mode_t CreationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A link to the settings file stays a link: the file it names is written, and created when
// the link names a file not there yet. A loop of links is left to fail at the open.
std::string ResolvedTarget(const std::string& file) {
    std::string path = file;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size) + 256, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        path = target.front() == '/' || slash == std::string::npos
                   ? target
                   : path.substr(0, slash + 1) + target;
    }
    return path;
}

struct Place {
    std::string dir;     // with its trailing '/', or "./"
    std::string prefix;  // of the temporary files: ".NAME.save-"
};

Place PlaceOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    Place p;
    p.dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    p.prefix = "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".save-";
    return p;
}

constexpr std::size_t kTempSuffix = 6;  // the XXXXXX of mkostemp

// Removes the temporary files of saves that were killed. A save holds a lock on its
// temporary file while it writes it, so a file that can be locked belongs to no running
// save.
void RemoveLeftovers(const Place& place) {
    DIR* d = opendir(place.dir.c_str());
    if (!d) return;
    const int dfd = dirfd(d);
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() != place.prefix.size() + kTempSuffix || !name.starts_with(place.prefix)) {
            continue;
        }
        Fd fd(openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat held, named;
        if (!fd.ok() || fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            unlinkat(dfd, e->d_name, 0);
        }
    }
    closedir(d);
}

void SyncDirectory(const std::string& dir) {
    Fd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.ok()) fsync(dfd.get());
}

enum class Replaced { kDone, kFailed, kNotHere };

// Replaces `path` by a file holding `data`: written beside it, flushed and renamed over it,
// so a crash leaves either the old file or the new one. kNotHere when that cannot keep what
// the file is (no temporary file can be made beside it, or it would not get the old file's
// owner and group): nothing was changed, and the caller writes in place.
Replaced ReplaceBeside(const std::string& path, const struct stat* old, const std::string& data) {
    const Place place = PlaceOf(path);
    RemoveLeftovers(place);
    std::string tmp = place.dir + place.prefix + std::string(kTempSuffix, 'X');
    Fd fd(mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd.ok()) return Replaced::kNotHere;
    flock(fd.get(), LOCK_EX);
    auto giveUp = [&](Replaced r) {
        unlink(tmp.c_str());
        return r;
    };
    struct stat made;
    if (fstat(fd.get(), &made) != 0) return giveUp(Replaced::kFailed);
    if (old && (made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
        fchown(fd.get(), old->st_uid, old->st_gid) != 0) {
        return giveUp(Replaced::kNotHere);
    }
    const mode_t mode = old ? (old->st_mode & 07777) : CreationMode();
    if (fchmod(fd.get(), mode) != 0 || !WriteAllAt(fd.get(), data, 0) || fsync(fd.get()) != 0) {
        return giveUp(Replaced::kFailed);
    }
    if (!fd.Close() || rename(tmp.c_str(), path.c_str()) != 0) return giveUp(Replaced::kFailed);
    SyncDirectory(place.dir);
    return Replaced::kDone;
}

// Puts back the old text over a save in place that failed part-way: the bytes from `from`
// on, and the file's old length. Best effort: what this cannot put back, nothing could.
void RestoreInPlace(int fd, const std::string& old, std::size_t from) {
    std::ignore = WriteAllAt(fd, old.substr(from), static_cast<off_t>(from));
    std::ignore = ftruncate(fd, static_cast<off_t>(old.size()));
    std::ignore = fsync(fd);
}

// Overwrites the open file, which holds `old`, with `data` and flushes it, all or nothing.
// The room a longer text needs is taken first, before any old byte changes, by writing the
// new bytes beyond the old end and flushing them: that fails on a full disk on every file
// system (fallocate is not everywhere, and some find out only when flushing), and the file
// is then cut back to its old end. Only the bytes from the first that differs are written;
// when a write still fails after that, the old bytes are put back.
bool WriteInPlace(int fd, const std::string& old, const std::string& data) {
    const std::size_t end = std::min(old.size(), data.size());
    std::size_t from = 0;
    while (from < end && old[from] == data[from]) ++from;
    if (data.size() > old.size()) {
        const auto oldEnd = static_cast<off_t>(old.size());
        if (!WriteAllAt(fd, data.substr(old.size()), oldEnd) || fsync(fd) != 0) {
            std::ignore = ftruncate(fd, oldEnd);  // the old bytes are untouched either way
            return false;
        }
    }
    if (!WriteAllAt(fd, data.substr(from, end - from), static_cast<off_t>(from)) ||
        (data.size() < old.size() && ftruncate(fd, static_cast<off_t>(data.size())) != 0) ||
        fsync(fd) != 0) {
        RestoreInPlace(fd, old, from);
        return false;
    }
    return true;
}

bool NothingToStore(std::span<const ProfileItem> items) {
    for (const ProfileItem& item : items) {
        if (item.key.find_first_not_of(" \t") != std::string::npos) return false;
    }
    return true;
}

bool WriteText(const std::span<const ProfileItem> items, const std::string& file) {
    if (NothingToStore(items)) return true;  // the file is not even opened
    const std::string target = ResolvedTarget(file);
    struct stat st;
    // Opened for writing as well: a file the user may not write is not written.
    Fd fd(OpenRegular(target, O_RDWR, st));
    if (!fd.ok() && errno != ENOENT) return false;
    std::string text;
    if (fd.ok() && !ReadAll(fd.get(), text)) return false;
    std::string updated = text;
    if (!SetProfileStrings(updated, items)) return false;
    if (updated == text) return true;  // nothing to change (and the file may be written)
    if (g_writeHook && g_writeHook(file)) return false;
    // A file with other names would lose them to a replacement.
    if (!fd.ok() || st.st_nlink == 1) {
        const Replaced r = ReplaceBeside(target, fd.ok() ? &st : nullptr, updated);
        if (r != Replaced::kNotHere) return r == Replaced::kDone;
    }
    return fd.ok() && WriteInPlace(fd.get(), text, updated);
}

}  // namespace

std::size_t GetProfileKeyNames(const std::string& section, char* buf, std::size_t size,
                               const std::string& file) {
    if (size == 0) return 0;
    std::string list;
    struct stat st;
    Fd fd(OpenRegular(file, O_RDONLY, st));
    std::string text;
    if (fd.ok() && ReadAll(fd.get(), text)) {
        for (const auto& [key, value] : ProfileEntries(text, section)) {
            list.append(key);
            list += '\0';
        }
    }
    if (list.size() + 1 <= size) {
        std::memcpy(buf, list.data(), list.size());
        buf[list.size()] = '\0';
        if (list.size() + 1 < size) buf[list.size() + 1] = '\0';
        return list.size();
    }
    // Cut at the buffer's end, still ended by two NULs.
    const std::size_t copied = size >= 2 ? size - 2 : 0;
    std::memcpy(buf, list.data(), copied);
    buf[copied] = '\0';
    if (size >= 2) buf[copied + 1] = '\0';
    return copied;
}

bool WriteProfileStrings(std::span<const ProfileItem> items, const std::string& file) {
    try {
        return WriteText(items, file);
    } catch (const std::bad_alloc&) {
        return false;  // nothing was written
    }
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file) {
    const ProfileItem item{section, key, value};
    return WriteProfileStrings(std::span(&item, 1), file);
}

void SetProfileWriteHookForTesting(ProfileWriteHook hook) {
    g_writeHook = hook;
}

}  // namespace platform
