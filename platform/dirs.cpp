#include "platform/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// getdents64 fills this in one call for directories of a few thousand entries; bigger ones
// take several calls. One per thread that reads directories, so no allocation per
// directory.
constexpr std::size_t kDentsBufferSize = 256 * 1024;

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

// Opens the directory that holds the file: the root, then each component, never following
// a link. Returns -1 when any step fails.
int OpenContainingDir(const std::string& rootDir, const std::vector<std::string>& components,
                      DirEnumerator& fs) {
    FdCloser dir(fs, fs.OpenDir(AT_FDCWD, rootDir.c_str()));
    for (const std::string& c : components) {
        if (dir.get() < 0) return -1;
        if (!IsPlainComponent(c)) return -1;
        dir.reset(fs.OpenDir(dir.get(), c.c_str()));
    }
    return dir.release();
}

DeleteResult Fail(int* err, int code) {
    if (err) *err = code;
    return DeleteResult::Failed;
}

}  // namespace

int DirEnumerator::OpenDir(int parentFd, const char* name) {
    return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool DirEnumerator::ReadEntries(int fd, std::vector<RawDirEntry>& out) {
    // Only the pointer is per thread; the buffer itself is on the heap, taken by the first
    // read on a thread. A buffer this large in thread-local storage would be carried by every
    // thread of the program, whether it ever reads a directory or not.
    thread_local std::unique_ptr<char[]> storage;
    if (!storage) storage = std::make_unique<char[]>(kDentsBufferSize);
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

int DirEnumerator::StatAt(int dirFd, const char* name, struct stat* st) {
    return fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW);
}

int DirEnumerator::StatFd(int fd, struct stat* st) {
    return fstat(fd, st);
}

void DirEnumerator::CloseDir(int fd) {
    close(fd);
}

DirEnumerator& HostDirEnumerator() {
    static HostEnumerator host;
    return host;
}

DeleteResult DeleteFileExact(const std::string& rootDir, const std::vector<std::string>& components,
                             const std::string& name, FileIdentity expected, DirEnumerator& fs,
                             int* err) {
    if (!IsPlainComponent(name)) return Fail(err, EINVAL);
    FdCloser dir(fs, OpenContainingDir(rootDir, components, fs));
    if (dir.get() < 0) return DeleteResult::Unreachable;
    struct stat st;
    if (fs.StatAt(dir.get(), name.c_str(), &st) != 0) {
        if (errno == ENOENT) return DeleteResult::Vanished;
        return Fail(err, errno);
    }
    // A directory never was a found file, whatever its inode number says now.
    if (st.st_dev != expected.dev || st.st_ino != expected.ino || S_ISDIR(st.st_mode)) {
        return DeleteResult::Replaced;
    }
    if (UnlinkAt(dir.get(), name.c_str()) != 0) {
        if (errno == ENOENT) return DeleteResult::Vanished;
        return Fail(err, errno);
    }
    return DeleteResult::Deleted;
}

int UnlinkAt(int dirFd, const char* name) {
    if (g_unlinkHook) return g_unlinkHook(dirFd, name);
    return unlinkat(dirFd, name, 0);
}

void SetUnlinkHookForTesting(UnlinkHook hook) {
    g_unlinkHook = hook;
}

}  // namespace platform
