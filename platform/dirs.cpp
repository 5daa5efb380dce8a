#include "platform/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "platform/perthread.h"

namespace platform {
namespace {

// getdents64 fills this in one call for directories of about two thousand entries; bigger
// ones take several calls. One per thread that reads directories, so no allocation per
// directory. Below the allocator's threshold for a mapping of its own: a thread's mapping
// released when it ends would make every other thread of the process wait for the change
// of the map, and a walk ends a dozen reader threads at once.
constexpr std::size_t kDentsBufferSize = 64 * 1024;

bool IsDotOrDotDot(const char* n) {
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

class HostEnumerator final : public DirEnumerator {};

UnlinkHook g_unlinkHook = nullptr;
DirEnumerator* g_services = nullptr;

Timestamp TimeOf(const struct statx_timestamp& t) {
    return {t.tv_sec, t.tv_nsec};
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
    bool ended = false;
    while (!ended) {
        if (!ReadSomeEntries(fd, out, ended)) return false;
    }
    return true;
}

bool DirEnumerator::ReadSomeEntries(int fd, std::vector<RawDirEntry>& out, bool& ended) {
    // Only the pointer is per thread; the buffer itself is on the heap, taken by the first
    // read on a thread. A buffer this large in thread-local storage would be carried by every
    // thread of the program, whether it ever reads a directory or not.
    static PerThread<std::unique_ptr<char[]>> buffers;
    std::unique_ptr<char[]>& storage = buffers.Get();
    // Not cleared: the kernel writes what it returns, and only the pages it writes are ever
    // resident (a directory of a few dozen entries touches one).
    if (!storage) storage = std::make_unique_for_overwrite<char[]>(kDentsBufferSize);
    char* buf = storage.get();
    ssize_t n = -1;
    do {
        n = getdents64(fd, buf, kDentsBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    ended = n == 0;
    for (ssize_t off = 0; off < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
        off += d->d_reclen;
        if (IsDotOrDotDot(d->d_name)) continue;
        out.push_back(RawDirEntry{std::string(d->d_name), d->d_type});
    }
    return true;
}

int DirEnumerator::Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) {
    return statx(dirFd, name, flags, mask, out);
}

int DirEnumerator::HandleStamp(int dirFd, const char* name, int flags, uint32_t* stamp) {
    struct {
        struct file_handle head;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle;
    handle.head.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (name_to_handle_at(dirFd, name, &handle.head, &mountId, flags & AT_EMPTY_PATH) != 0) {
        return -1;
    }
    *stamp = StampOfHandle(handle.head.handle_type, handle.head.f_handle,
                           std::min<unsigned>(handle.head.handle_bytes, MAX_HANDLE_SZ));
    return 0;
}

bool DirEnumerator::HandlesLast(int fd) {
    constexpr long kFuseMagic = 0x65735546;
    struct statfs sfs;
    return fstatfs(fd, &sfs) == 0 && sfs.f_type != kFuseMagic;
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

bool IsUnsure(const FileIdentity& id, int64_t walkStartSec) {
    if (id.born || id.written.nsec != 0 || id.stamp.nsec != 0) return false;
    return std::max(id.written.sec, id.stamp.sec) + 2 > walkStartSec;
}

// FNV-1a over the handle's type and bytes. For the handles of ext2 and ext4 (an inode
// number and its generation) the inode number matches already when the stamp is compared,
// so two incarnations of one inode differ in the stamp unless their generations collide in
// 32 bits.
uint32_t StampOfHandle(int handleType, const unsigned char* bytes, unsigned length) {
    uint32_t h = 2166136261u;
    const auto mix = [&h](unsigned char b) { h = (h ^ b) * 16777619u; };
    for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(handleType >> (8 * i)));
    for (unsigned i = 0; i < length; ++i) mix(bytes[i]);
    return h;
}

bool IsFoundFile(const FileIdentity& found, const struct statx& now, const uint32_t* nowGeneration,
                 bool ignoreChange) {
    // A directory never was a found file, whatever its inode number says now.
    if (S_ISDIR(now.stx_mode) || found.unsure) return false;
    const FileIdentity id = IdentityOf(now);
    if (id.dev != found.dev || id.ino != found.ino || id.size != found.size ||
        !(id.written == found.written)) {
        return false;
    }
    if (found.hasGeneration && (nowGeneration == nullptr || *nowGeneration != found.generation)) {
        return false;
    }
    if (found.born) return id.born && id.stamp == found.stamp;
    return ignoreChange || TimeOf(now.stx_ctime) == found.stamp;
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
