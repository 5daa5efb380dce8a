/*
 * Opens files below a drive's root and accepts them only while they match the identity recorded
 * for them. OpenDriveRoot gives the root descriptor, OpenFoundFile opens and checks a path below
 * it, and StillFoundFile checks the same descriptor again after the reading. Each system access in
 * these functions goes through the ContentReader passed in, whose default methods call the kernel.
 * Several steps choose their next move by errno, so it has to survive from the failing call to the
 * test.
 */
#include "platform/contentread.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {

namespace {

ContentReader g_hostReader;
// Borrowed, not owned: a reader set here must outlive its use, and null selects g_hostReader.
ContentReader* g_reader = nullptr;

// O_NONBLOCK keeps the open from waiting for a writer if a FIFO now stands at the path;
// OpenFoundFile then turns it away as not a regular file.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

long OpenHow(int rootFd, const std::string& path, int flags) {
    // Zeroed because openat2 refuses a nonzero mode when no file is being created.
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long r = -1;
    // EAGAIN: a rename raced with the lookup.
    for (int attempt = 0; attempt < 4; ++attempt) {
        r = syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
        if (r >= 0 || errno != EAGAIN) break;
    }
    return r;
}

// Where the kernel has no openat2: one component at a time, no link followed, every
// directory on the root's file system.
int OpenByComponents(int rootFd, const std::string& path, int flags) {
    struct stat root;
    if (fstat(rootFd, &root) != 0) return -1;
    int dir = rootFd;
    std::string_view rest(path);
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
        const std::string part(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        const bool same = next >= 0 && fstat(next, &st) == 0 && st.st_dev == root.st_dev;
        if (dir != rootFd) close(dir);
        if (!same) {
            if (next >= 0) close(next);
            errno = next >= 0 ? EXDEV : errno;
            return -1;
        }
        dir = next;
    }
    const int fd = openat(dir, std::string(rest).c_str(), flags);
    // close may overwrite errno, and the callers test it for EPERM and ELOOP.
    const int saved = errno;
    if (dir != rootFd) close(dir);
    errno = saved;
    return fd;
}

int OpenBeneathWith(int rootFd, const std::string& path, int flags) {
    const long r = OpenHow(rootFd, path, flags);
    // Only ENOSYS leads to the walk by components; a refusal such as ELOOP or EXDEV is the final
    // answer.
    if (r >= 0 || errno != ENOSYS) return static_cast<int>(r);
    return OpenByComponents(rootFd, path, flags);
}

}  // namespace

int ContentReader::OpenRoot(const std::string& root) {
    return open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int ContentReader::OpenBeneath(int rootFd, const std::string& path) {
    // O_NOATIME is refused (EPERM) for a file the caller does not own without the right to
    // override that: then the file is read without it.
    const int fd = OpenBeneathWith(rootFd, path, kFileFlags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    return OpenBeneathWith(rootFd, path, kFileFlags);
}

int ContentReader::OpenPathBeneath(int rootFd, const std::string& path) {
    return OpenBeneathWith(rootFd, path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

int ContentReader::Stat(int fd, struct statx* out) {
    // With an empty path, AT_EMPTY_PATH makes statx describe the descriptor itself, so a rename of
    // the path in the meantime doesn't matter.
    return statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kIdentityMask, out);
}

int ContentReader::HandleStamp(int fd, uint32_t* stamp) {
    return HostDirEnumerator().HandleStamp(fd, "", AT_EMPTY_PATH, stamp);
}

ssize_t ContentReader::ReadAt(int fd, char* buf, std::size_t n, int64_t offset) {
    std::size_t done = 0;
    // pread may return less than asked before the end of the file. If 60 of 100 bytes arrive, the
    // next call asks for 40 at offset + 60. An error after some bytes still gives -1, so a partial
    // count always means the end was reached.
    while (done < n) {
        const ssize_t r =
            pread(fd, buf + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

int64_t ContentReader::NextData(int fd, int64_t offset) {
    const off_t at = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (at >= 0) return at;
    // ENXIO means that no data follows. On any other error the offset comes back unchanged, and
    // the caller simply reads from there, holes included.
    return errno == ENXIO ? -1 : offset;
}

void ContentReader::WillReadWhole(int fd) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void ContentReader::Close(int fd) {
    close(fd);
}

ContentReader& ContentReaderInUse() {
    return g_reader ? *g_reader : g_hostReader;
}

void SetContentReaderForTesting(ContentReader* reader) {
    g_reader = reader;
}

int OpenDriveRoot(ContentReader& reader, const Drive& drive) {
    const int fd = reader.OpenRoot(drive.root);
    if (fd < 0) return -1;
    struct statx stx;
    // The path may by now lead to another directory, for instance after a mount, so device and
    // inode must both match the drive's.
    if (reader.Stat(fd, &stx) != 0 || !(DirIdentityOf(stx) == DirIdentity{drive.dev, drive.ino})) {
        reader.Close(fd);
        return -1;
    }
    return fd;
}

namespace {

bool IsFound(ContentReader& reader, int fd, const FileIdentity& found, const struct statx& now) {
    // The handle's stamp is compared only if one was recorded. When one was recorded but can't be
    // read now, the file counts as not found.
    if (!found.hasGeneration) return IsFoundFile(found, now, nullptr);
    uint32_t generation = 0;
    if (reader.HandleStamp(fd, &generation) != 0) return false;
    return IsFoundFile(found, now, &generation);
}

// A link stands at the path: the link found, or something else now.
FoundOpen LookAtLink(ContentReader& reader, int rootFd, const std::string& path,
                     const FileIdentity& found) {
    const int fd = reader.OpenPathBeneath(rootFd, path);
    if (fd < 0) return FoundOpen::Failed;
    struct statx stx;
    const bool link =
        reader.Stat(fd, &stx) == 0 && S_ISLNK(stx.stx_mode) && IsFound(reader, fd, found, stx);
    reader.Close(fd);
    return link ? FoundOpen::Link : FoundOpen::Failed;
}

}  // namespace

OpenedFile OpenFoundFile(ContentReader& reader, int rootFd, const std::string& path,
                         const FileIdentity& found) {
    OpenedFile f;
    const int fd = reader.OpenBeneath(rootFd, path);
    if (fd < 0) {
        // ELOOP can also come from a link in an earlier component; LookAtLink then fails to open
        // the path and the result stays Failed.
        if (errno == ELOOP) f.result = LookAtLink(reader, rootFd, path, found);
        return f;
    }
    struct statx stx;
    // The checks run on the open descriptor, so what was checked is what will be read. On success
    // the caller owns fd and must close it through the reader; on the other paths it stays -1.
    if (reader.Stat(fd, &stx) != 0 || !S_ISREG(stx.stx_mode) || !IsFound(reader, fd, found, stx)) {
        reader.Close(fd);
        return f;
    }
    f.result = FoundOpen::Opened;
    f.fd = fd;
    return f;
}

bool StillFoundFile(ContentReader& reader, int fd, const FileIdentity& found) {
    // The descriptor holds the inode since it was checked whole at the open: its handle's
    // stamp cannot have changed.
    FileIdentity held = found;
    held.hasGeneration = false;
    struct statx stx;
    return reader.Stat(fd, &stx) == 0 && IsFoundFile(held, stx, nullptr);
}

}  // namespace platform
