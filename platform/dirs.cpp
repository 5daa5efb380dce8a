#include "platform/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

namespace platform {
namespace {

// getdents64 fills this in one call for directories of about two thousand entries; bigger
// ones take several calls. One per thread that reads directories, so no allocation per
// directory. Below the allocator's threshold for a mapping of its own: a thread's mapping
// released when it ends would make every other thread of the process wait for the change
// of the map, and a walk ends a dozen reader threads at once.
constexpr std::size_t kDentsBufferSize = 64 * 1024;

// What the deletion asks of the file that stands at a name.
constexpr unsigned kCheckMask = kIdentityMask | STATX_NLINK;
constexpr int kNoFollow = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

bool IsDotOrDotDot(const char* n) {
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// A single component: not empty, not "." or "..", no '/'. Anything else could reach a
// directory other than the one the file was found in.
bool IsPlainComponent(const std::string& c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos &&
           c.find('\0') == std::string::npos;
}

class HostEnumerator final : public DirEnumerator {};

UnlinkHook g_unlinkHook = nullptr;
DirEnumerator* g_services = nullptr;

class FdCloser {
  public:
    FdCloser(DirEnumerator& fs, int fd) : fs_(fs), fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) fs_.CloseDir(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) fs_.CloseDir(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    DirEnumerator& fs_;
    int fd_;
};

Timestamp TimeOf(const struct statx_timestamp& t) {
    return {t.tv_sec, t.tv_nsec};
}

DeleteResult Fail(int* err, int code) {
    if (err) *err = code;
    return DeleteResult::Failed;
}

// A name no other program can know beforehand: 128 random bits.
std::string PrivateName() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = ".rumoxit-";
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return name;
}

// `name` with the set-aside suffix ("-n" added from the second try on), the name cut where
// the whole would exceed NAME_MAX, never inside a UTF-8 character.
std::string SetAsideName(const std::string& name, int n) {
    std::string suffix(kSetAsideSuffix);
    if (n > 1) suffix += "-" + std::to_string(n);
    std::size_t keep = name.size();
    if (keep + suffix.size() > NAME_MAX) {
        keep = NAME_MAX - suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return name.substr(0, keep) + suffix;
}

bool IsDirectory(DirEnumerator& fs, int fd, DirIdentity expected) {
    struct statx stx;
    return fs.Statx(fd, "", AT_EMPTY_PATH, STATX_INO, &stx) == 0 && DirIdentityOf(stx) == expected;
}

}  // namespace

int DirEnumerator::OpenDirBeneath(int fd, const char* path) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename raced with the lookup; it is tried again a few times, then the
    // caller takes the slow way.
    long r = -1;
    for (int attempt = 0; attempt < 4; ++attempt) {
        r = syscall(SYS_openat2, fd, path, &how, sizeof how);
        if (r >= 0 || errno != EAGAIN) break;
    }
    return static_cast<int>(r);
}

int DirEnumerator::OpenDir(int parentFd, const char* name) {
    return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool DirEnumerator::ReadEntries(int fd, std::vector<RawDirEntry>& out) {
    // Only the pointer is per thread; the buffer itself is on the heap, taken by the first
    // read on a thread. A buffer this large in thread-local storage would be carried by every
    // thread of the program, whether it ever reads a directory or not.
    thread_local std::unique_ptr<char[]> storage;
    // Not cleared: the kernel writes what it returns, and only the pages it writes are ever
    // resident (a directory of a few dozen entries touches one).
    if (!storage) storage = std::make_unique_for_overwrite<char[]>(kDentsBufferSize);
    char* buf = storage.get();
    for (;;) {
        ssize_t n = getdents64(fd, buf, kDentsBufferSize);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t off = 0; off < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
            off += d->d_reclen;
            if (IsDotOrDotDot(d->d_name)) continue;
            out.push_back(RawDirEntry{std::string(d->d_name), d->d_type});
        }
    }
}

int DirEnumerator::Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) {
    return statx(dirFd, name, flags, mask, out);
}

void DirEnumerator::CloseDir(int fd) {
    close(fd);
}

uint64_t DirEnumerator::BlocksReadByThread() {
    struct rusage usage {};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return static_cast<uint64_t>(usage.ru_inblock);
}

int DirEnumerator::OpenPath(int dirFd, const char* name) {
    return openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

int DirEnumerator::Rename(int dirFd, const char* from, const char* to, unsigned flags) {
    return renameat2(dirFd, from, dirFd, to, flags);
}

int DirEnumerator::Link(int dirFd, const char* from, const char* to) {
    return linkat(dirFd, from, dirFd, to, 0);
}

int DirEnumerator::Unlink(int dirFd, const char* name) {
    return UnlinkAt(dirFd, name);
}

DirEnumerator& HostDirEnumerator() {
    static HostEnumerator host;
    return host;
}

DirEnumerator& FileServices() {
    return g_services ? *g_services : HostDirEnumerator();
}

void SetFileServicesForTesting(DirEnumerator* fs) {
    g_services = fs;
}

FileIdentity IdentityOf(const struct statx& stx) {
    FileIdentity id;
    id.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    id.ino = stx.stx_ino;
    id.size = static_cast<int64_t>(stx.stx_size);
    id.written = TimeOf(stx.stx_mtime);
    id.born = (stx.stx_mask & STATX_BTIME) != 0 &&
              (stx.stx_btime.tv_sec != 0 || stx.stx_btime.tv_nsec != 0);
    id.stamp = TimeOf(id.born ? stx.stx_btime : stx.stx_ctime);
    return id;
}

DirIdentity DirIdentityOf(const struct statx& stx) {
    return {makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino};
}

bool IsFoundFile(const FileIdentity& found, const struct statx& now, bool ignoreChange) {
    // A directory never was a found file, whatever its inode number says now.
    if (S_ISDIR(now.stx_mode)) return false;
    const FileIdentity id = IdentityOf(now);
    if (id.dev != found.dev || id.ino != found.ino || id.size != found.size ||
        !(id.written == found.written)) {
        return false;
    }
    if (found.born) return id.born && id.stamp == found.stamp;
    return ignoreChange || TimeOf(now.stx_ctime) == found.stamp;
}

DeleteResult Deleter::Delete(const std::string& rootDir, DirIdentity root,
                             const std::vector<DirStep>& steps, const std::string& name,
                             const FileIdentity& found, int* err) {
    if (!IsPlainComponent(name)) return Fail(err, EINVAL);
    FdCloser dir(fs_, OpenContainingDir(rootDir, root, steps));
    if (dir.get() < 0) return DeleteResult::Unreachable;
    // Held until the end: while it is open, the inode's number cannot go to another file.
    FdCloser pin(fs_, fs_.OpenPath(dir.get(), name.c_str()));
    if (pin.get() < 0) return errno == ENOENT ? DeleteResult::Vanished : Fail(err, errno);
    struct statx now;
    if (fs_.Statx(pin.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kCheckMask, &now) != 0) {
        return Fail(err, errno);
    }
    if (!IsStillFound(found, now)) return DeleteResult::Replaced;
    return RemoveChecked(dir.get(), pin.get(), name, found, err);
}

// The root, then each directory on the way, never following a link, each checked to be the
// directory walked. -1 when any step fails.
int Deleter::OpenContainingDir(const std::string& rootDir, DirIdentity root,
                               const std::vector<DirStep>& steps) {
    FdCloser dir(fs_, fs_.OpenDir(AT_FDCWD, rootDir.c_str()));
    if (dir.get() < 0 || !IsDirectory(fs_, dir.get(), root)) return -1;
    for (const DirStep& step : steps) {
        if (!IsPlainComponent(step.name)) return -1;
        dir.reset(fs_.OpenDir(dir.get(), step.name.c_str()));
        if (dir.get() < 0 || !IsDirectory(fs_, dir.get(), step.id)) return -1;
    }
    return dir.release();
}

bool Deleter::IsStillFound(const FileIdentity& found, const struct statx& now) const {
    if (IsFoundFile(found, now)) return true;
    if (found.born) return false;  // our own unlinks leave a birth time alone
    const auto it = unlinked_.find({found.dev, found.ino});
    return it != unlinked_.end() && it->second.first == found.stamp &&
           TimeOf(now.stx_ctime) == it->second.second && IsFoundFile(found, now, true);
}

// The file held by `pin` stands at `name` and is the one found: moves the name to a
// private one, and unlinks that only if it still names the held inode unchanged.
DeleteResult Deleter::RemoveChecked(int dir, int pin, const std::string& name,
                                    const FileIdentity& found, int* err) {
    std::string priv;
    if (MoveToPrivate(dir, name, priv) != 0) {
        return errno == ENOENT ? DeleteResult::Vanished : Fail(err, errno);
    }
    // The held inode's number is the found one and no other file can have it meanwhile, so
    // device and inode tell whether the private name holds it; the rename itself moved the
    // change time, which therefore is not compared.
    struct statx moved;
    if (fs_.Statx(dir, priv.c_str(), kNoFollow, kCheckMask, &moved) != 0) {
        return errno == ENOENT ? DeleteResult::Vanished : Fail(err, errno);
    }
    if (!IsFoundFile(found, moved, true)) return PutBack(dir, priv, name, err);
    if (fs_.Unlink(dir, priv.c_str()) != 0) {
        const int unlinkError = errno;
        PutBack(dir, priv, name, nullptr);
        return Fail(err, unlinkError);
    }
    if (moved.stx_nlink > 1) NoteUnlinked(pin, found);
    return DeleteResult::Deleted;
}

int Deleter::MoveToPrivate(int dir, const std::string& name, std::string& priv) {
    for (int tries = 0; tries < 8; ++tries) {
        priv = PrivateName();
        if (fs_.Rename(dir, name.c_str(), priv.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return -1;
        // A file system without RENAME_NOREPLACE (NFS, CIFS): a plain rename onto a private
        // name that is free. Only a program that guessed 128 random bits could take it first.
        struct statx stx;
        if (fs_.Statx(dir, priv.c_str(), kNoFollow, 0, &stx) == 0) continue;
        if (errno != ENOENT) return -1;
        return fs_.Rename(dir, name.c_str(), priv.c_str(), 0);
    }
    errno = EEXIST;
    return -1;
}

// Back to `name` without replacing whatever took it meanwhile; beside it when it was taken.
DeleteResult Deleter::PutBack(int dir, const std::string& priv, const std::string& name, int* err) {
    if (MoveFromPrivate(dir, priv, name) == 0) return DeleteResult::Replaced;
    for (int n = 1; errno == EEXIST && n <= 100; ++n) {
        if (MoveFromPrivate(dir, priv, SetAsideName(name, n)) == 0) return DeleteResult::SetAside;
    }
    // Still under the private name: not lost, but not where it belongs either.
    return Fail(err, errno);
}

int Deleter::MoveFromPrivate(int dir, const std::string& priv, const std::string& to) {
    if (fs_.Rename(dir, priv.c_str(), to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // Without RENAME_NOREPLACE a second name, which never replaces anything, then the
    // private name goes: nothing but this deleter uses it.
    if (fs_.Link(dir, priv.c_str(), to.c_str()) != 0) return -1;
    fs_.Unlink(dir, priv.c_str());
    return 0;
}

// The unlink moved the change time of the file's other names; remembered, so that a marked
// other name of the same file is still known as the file found.
void Deleter::NoteUnlinked(int pin, const FileIdentity& found) {
    if (found.born) return;
    struct statx after;
    if (fs_.Statx(pin, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_CTIME, &after) != 0) return;
    unlinked_[{found.dev, found.ino}] = {found.stamp, TimeOf(after.stx_ctime)};
}

int UnlinkAt(int dirFd, const char* name) {
    if (g_unlinkHook) return g_unlinkHook(dirFd, name);
    return unlinkat(dirFd, name, 0);
}

void SetUnlinkHookForTesting(UnlinkHook hook) {
    g_unlinkHook = hook;
}

void RaiseOpenFileLimit() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
    const rlim_t soft = rl.rlim_cur;
    rl.rlim_cur = rl.rlim_max;
    if (rl.rlim_max != RLIM_INFINITY && setrlimit(RLIMIT_NOFILE, &rl) == 0) return;
    // An unlimited (or too high) hard limit: as far as the kernel takes, fs.nr_open.
    rlim_t most = 0;
    std::ifstream("/proc/sys/fs/nr_open") >> most;
    if (most <= soft) return;
    rl.rlim_cur = std::min<rlim_t>(most, rl.rlim_max);
    setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace platform
