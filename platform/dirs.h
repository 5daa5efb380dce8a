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

    // Reads every entry of the open directory `fd` in the order the directory delivers
    // them, skipping "." and "..", appending to `out`. Returns false when reading failed
    // part-way (errno set; the entries read so far are in `out`). Leaves `fd` open.
    virtual bool ReadEntries(int fd, std::vector<RawDirEntry>& out);

    // statx(dirFd, name, flags, mask, out); "" with AT_EMPTY_PATH for an open descriptor.
    // Returns 0 or -1 (errno set).
    virtual int Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out);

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
// created after it was removed (ext4 hands the freed inode number out again), so the stamp
// comes with them: the birth time where the file system gives one, else the change time,
// which a new file cannot share with the old. Size and last write tell a file overwritten in
// place since it was found.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = 0;
    Timestamp written;  // last write
    Timestamp stamp;    // birth time when `born`, else change time
    bool born = false;
};

// What the walk asks statx for a file it keeps: the identity and the type.
constexpr unsigned kIdentityMask =
    STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

// The identity a statx result gives (a birth time of 0 counts as none given).
FileIdentity IdentityOf(const struct statx& stx);
DirIdentity DirIdentityOf(const struct statx& stx);

// True when `now` (statx with kIdentityMask) is the file found as `found`. With
// `ignoreChange`, a file found by its change time is matched without it (the caller holds
// the inode, so its number cannot have been handed out again).
bool IsFoundFile(const FileIdentity& found, const struct statx& now, bool ignoreChange = false);

// What a deletion did.
enum class DeleteResult {
    Deleted,
    Vanished,     // nothing of that name is there any more
    Replaced,     // the name names another file now, or the file changed since it was found:
                  // left alone
    SetAside,     // another file stood at the name and was moved off it for the check; the
                  // name was taken meanwhile, so it stays beside, named as kSetAsideSuffix says
    Unreachable,  // the drive's root or a directory on the way is not the one walked (gone,
                  // moved, swapped for a link)
    Failed,       // the file system refused (errno kept in *err when given)
};

// "F.TXT" set aside becomes "F.TXT.rumoxit-set-aside" (then "-2", "-3", ... while taken).
inline constexpr std::string_view kSetAsideSuffix = ".rumoxit-set-aside";

// One directory on the way from a drive's root to a file: its host name and its identity as
// walked.
struct DirStep {
    std::string name;
    DirIdentity id;
};

// The deletions of one delete command. A file is deleted only when it is still the file that
// was found, and without a moment in which its name could be given to another file between
// the check and the unlink: the name is first moved to a private, unguessable name in the
// same directory (never replacing anything), what stands there is checked, and it is
// unlinked only when it is the found file; anything else goes back to its name, or, when
// the name was taken meanwhile, beside it (SetAside): never lost.
//
// One Deleter serves a whole command because of hard links: unlinking one name of a file
// changes the change time of the file's other names, and a file found by its change time
// must still be recognised under its other marked names.
class Deleter {
  public:
    explicit Deleter(DirEnumerator& fs = FileServices()) : fs_(fs) {}

    // Deletes `name` (exact host bytes) in the directory reached from `rootDir` (an absolute
    // host path whose directory must be `root`) through `steps`, each directory opened with
    // O_NOFOLLOW | O_DIRECTORY and checked against its identity. A link is removed, never its
    // target.
    DeleteResult Delete(const std::string& rootDir, DirIdentity root,
                        const std::vector<DirStep>& steps, const std::string& name,
                        const FileIdentity& found, int* err = nullptr);

  private:
    int OpenContainingDir(const std::string& rootDir, DirIdentity root,
                          const std::vector<DirStep>& steps);
    bool IsStillFound(const FileIdentity& found, const struct statx& now) const;
    DeleteResult RemoveChecked(int dir, int pin, const std::string& name, const FileIdentity& found,
                               int* err);
    int MoveToPrivate(int dir, const std::string& name, std::string& priv);
    DeleteResult PutBack(int dir, const std::string& priv, const std::string& name, int* err);
    int MoveFromPrivate(int dir, const std::string& priv, const std::string& to);
    void NoteUnlinked(int pin, const FileIdentity& found);

    DirEnumerator& fs_;
    // Files found by their change time of which this deleter unlinked a name while other
    // names remained: the change time as found, and as the unlink left it.
    std::map<std::pair<dev_t, ino_t>, std::pair<Timestamp, Timestamp>> unlinked_;
};

// unlinkat, behind a hook so tests can make a deletion fail. Returns 0 or -1.
int UnlinkAt(int dirFd, const char* name);
using UnlinkHook = int (*)(int dirFd, const char* name);
void SetUnlinkHookForTesting(UnlinkHook hook);  // nullptr restores unlinkat

// Raises the soft limit of open descriptors to the hard limit, as far as the system allows.
// Called once at start; the walk needs few descriptors, but it must not be the process's low
// default that ends it.
void RaiseOpenFileLimit();

}  // namespace platform
