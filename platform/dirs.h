// Directory enumeration and deletion: the file services the walker and the result
// window's delete command use. Everything here works relative to open directory
// descriptors and never follows a symbolic link, so a directory swapped for a link after
// the search cannot redirect a walk or a deletion.
//
// The walker reaches the file system only through a DirEnumerator; tests inject faults
// (an unreadable directory, a failing stat) by deriving from it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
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

    // Reads every entry of the open directory `fd` in the order the directory delivers
    // them, skipping "." and "..", appending to `out`. Returns false when reading failed
    // part-way (the entries read so far are in `out`). Leaves `fd` open.
    virtual bool ReadEntries(int fd, std::vector<RawDirEntry>& out);

    // fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW). Returns 0 or -1 (errno set).
    virtual int StatAt(int dirFd, const char* name, struct stat* st);

    // fstat of an open descriptor. Returns 0 or -1.
    virtual int StatFd(int fd, struct stat* st);

    virtual void CloseDir(int fd);
};

// The enumerator that talks to the real file system.
DirEnumerator& HostDirEnumerator();

// The identity a file had when it was found.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
};

// What DeleteFileExact did.
enum class DeleteResult {
    Deleted,
    Vanished,     // nothing of that name is there any more
    Replaced,     // the name now names another file (other device or inode): left alone
    Unreachable,  // a directory on the way could not be opened (gone, swapped for a link)
    Failed,       // unlinkat refused (errno kept in *err when given)
};

// Deletes the file `name` (exact host bytes) in the directory reached from `rootDir` (an
// absolute host path) through `components` (exact host bytes, one directory each), opening
// each with O_NOFOLLOW | O_DIRECTORY. Just before unlinkat it checks with fstatat
// (AT_SYMLINK_NOFOLLOW) that the entry is still the file that was found. A link is removed,
// never its target. The enumerator's OpenDir/StatAt are used, so tests can inject faults.
DeleteResult DeleteFileExact(const std::string& rootDir, const std::vector<std::string>& components,
                             const std::string& name, FileIdentity expected,
                             DirEnumerator& fs = HostDirEnumerator(), int* err = nullptr);

// unlinkat, behind a hook so tests can make a deletion fail. Returns 0 or -1.
int UnlinkAt(int dirFd, const char* name);
using UnlinkHook = int (*)(int dirFd, const char* name);
void SetUnlinkHookForTesting(UnlinkHook hook);  // nullptr restores unlinkat

}  // namespace platform
