// Directory enumeration and deletion: the file services the walker and the result window's
// delete command use. Everything here works relative to open directory descriptors and never
// follows a symbolic link, so a directory swapped for a link after the search cannot redirect
// a walk or a deletion.
//
// The walker and the deletion reach the file system only through a DirEnumerator; tests
// inject faults (an unreadable directory, a failing stat, no descriptor left, a rename that
// races with another program) by deriving from it, and SetFileServicesForTesting puts such
// an enumerator in place for code that takes the default.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// One entry of a directory as read, before it is examined further.
struct RawDirEntry {
    std::string name;    // the host name's exact bytes, never "." or ".."
    unsigned char type;  // DT_REG, DT_DIR, DT_LNK, ... or DT_UNKNOWN, as readdir gives it
};

class DirEnumerator {
  public:
    virtual ~DirEnumerator() = default;

    // Opens the directory `name` inside the open directory `parentFd` (or an absolute path
    // with parentFd == AT_FDCWD) with O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC.
    // Returns the descriptor, or -1 (errno set).
    virtual int OpenDir(int parentFd, const char* name);

    // Opens the directory at the relative path `path` (components joined by '/') below the
    // open directory `fd` in one step, following no link in any component, crossing no
    // mount point and never leaving `fd`'s tree (openat2 with RESOLVE_NO_SYMLINKS,
    // RESOLVE_NO_XDEV and RESOLVE_BENEATH). Returns the descriptor, or -1 (errno set; ENOSYS
    // where the kernel has no openat2: the caller then opens component by component).
    virtual int OpenDirBeneath(int fd, const char* path);

    // Reads the next entries of the open directory `fd` (what one read of the system's
    // gives) in the order the directory delivers them, skipping "." and "..", appending to
    // `out`; sets `ended` once the directory has no more. Returns false when reading failed
    // (errno set; the entries read so far are in `out`). Leaves `fd` open.
    virtual bool ReadSomeEntries(int fd, std::vector<RawDirEntry>& out, bool& ended);
    // Every entry left: ReadSomeEntries until the directory ends or reading fails.
    bool ReadEntries(int fd, std::vector<RawDirEntry>& out);

    // statx(dirFd, name, flags, mask, out); "" with AT_EMPTY_PATH for an open descriptor.
    // Returns 0 or -1 (errno set).
    virtual int Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out);

    // The stamp of the file handle of `name` in `dirFd` ("" with AT_EMPTY_PATH for an open
    // descriptor), never following a link (name_to_handle_at, StampOfHandle). Returns 0, or -1
    // (errno set; EOPNOTSUPP where the file system exports no handles).
    virtual int HandleStamp(int dirFd, const char* name, int flags, uint32_t* stamp);
    // Whether the file system of the open `fd` keeps a file's handle for the file's life, so
    // that its stamp tells the file from a successor: not on FUSE, whose handles name the
    // kernel's passing record of a file (a file forgotten and looked up again gets another).
    virtual bool HandlesLast(int fd);

    // Closes any descriptor this enumerator gave out.
    virtual void CloseDir(int fd);

    // Blocks of 512 bytes read from disk so far for the calling thread (for the directories
    // it read and opened, the inodes it stat'ed): whether a walk meets the disk or only the
    // cache. 0 when the system does not tell.
    virtual uint64_t BlocksReadByThread();

    // The deletion's steps, all inside the one directory `dirFd`:
    // openat(O_PATH | O_NOFOLLOW | O_CLOEXEC): holds the entry's inode without opening it.
    virtual int OpenPath(int dirFd, const char* name);
    // renameat2(dirFd, from, dirFd, to, flags).
    virtual int Rename(int dirFd, const char* from, const char* to, unsigned flags);
    // linkat(dirFd, from, dirFd, to, 0): never follows a link, never replaces `to`.
    virtual int Link(int dirFd, const char* from, const char* to);
    // unlinkat(dirFd, name, 0), through the unlink hook below.
    virtual int Unlink(int dirFd, const char* name);
};

// The enumerator that talks to the real file system.
DirEnumerator& HostDirEnumerator();

// The enumerator the walk and the deletion use unless given another: the host's, or the one
// a test put in place (nullptr restores the host's).
DirEnumerator& FileServices();
void SetFileServicesForTesting(DirEnumerator* fs);

// A time as the file system keeps it.
struct Timestamp {
    int64_t sec = 0;
    uint32_t nsec = 0;
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// A directory as the walk entered it. Its change time moves with every entry added or
// removed, so it is no part of the identity.
struct DirIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const DirIdentity&, const DirIdentity&) = default;
};

// A file as the walk found it. Device and inode alone do not tell a file from the next one
// created after it was removed (the freed inode number is handed out again), so a stamp comes
// with them that a successor cannot share:
// - the birth time where the file system gives one (ext4, xfs, btrfs, tmpfs);
// - else the change time, and where the file system exports file handles (ext2, ext4 with
//   128-byte inodes) the handle's stamp, which carries the inode's generation;
// - a file system whose times are whole seconds cannot tell a file changed, or a successor
//   made, in the second it was found: a file found so, with times not clearly before the
//   walk, is `unsure` and never deleted.
// Size and last write tell a file overwritten in place since it was found.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = 0;
    Timestamp written;  // last write
    Timestamp stamp;    // birth time when `born`, else change time
    bool born = false;
    bool hasGeneration = false;  // `generation` is the file handle's stamp
    bool unsure = false;
    uint32_t generation = 0;
};

// What the walk asks statx for a file it keeps: the identity and the type.
constexpr unsigned kIdentityMask =
    STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

// The identity a statx result gives (a birth time of 0 counts as none given), without a
// handle's stamp.
FileIdentity IdentityOf(const struct statx& stx);
DirIdentity DirIdentityOf(const struct statx& stx);

// Whether a file found with `id` (its generation filled in where the file system has
// handles) at a walk begun at `walkStartSec` (seconds since the epoch) could not be told from
// a file made or changed in its place since: whole-second times and no birth time, its
// change or last write less than two seconds before the walk (or after it; FAT keeps times
// in two-second steps).
bool IsUnsure(const FileIdentity& id, int64_t walkStartSec);

// The 32-bit stamp of a file handle (its type and bytes), as HandleStamp gives it.
uint32_t StampOfHandle(int handleType, const unsigned char* bytes, unsigned length);

// True when `now` (statx with kIdentityMask; `nowGeneration` its handle's stamp, null when
// none could be had) is the file found as `found`. With `ignoreChange`, a file found by its
// change time is matched without it (the caller holds the inode, so its number cannot have
// been handed out again, or moved the file itself).
bool IsFoundFile(const FileIdentity& found, const struct statx& now, const uint32_t* nowGeneration,
                 bool ignoreChange = false);

// unlinkat, behind a hook so tests can make a deletion fail. Returns 0 or -1.
int UnlinkAt(int dirFd, const char* name);
using UnlinkHook = int (*)(int dirFd, const char* name);
void SetUnlinkHookForTesting(UnlinkHook hook);  // nullptr restores unlinkat

// Raises the soft limit of open descriptors to the hard limit, as far as the system allows.
// Called once at start; the walk needs few descriptors, but it must not be the process's low
// default that ends it.
void RaiseOpenFileLimit();

}  // namespace platform
