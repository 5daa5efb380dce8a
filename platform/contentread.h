// Reading the content of found files, for the comparison of their bytes.
//
// A found file is opened by its path below its drive's open root, following no link in any
// component, crossing no mount point and never leaving the root's tree, so that no file
// outside the drives is ever read; and it is read only when it is still the file found (its
// identity as the walk recorded it). Reading never changes a file's access time where the
// file's owner allows that (O_NOATIME).
//
// Everything goes through a ContentReader; tests derive from it to put faults in (a file
// that cannot be read, one that changes while it is read), and SetContentReaderForTesting
// puts such a reader in place for code that takes the default.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dirs.h"
#include "platform/drives.h"

namespace platform {

class ContentReader {
  public:
    virtual ~ContentReader() = default;

    // Opens the directory `root` (an absolute host path) for the paths below it: its
    // descriptor, or -1 (errno set).
    virtual int OpenRoot(const std::string& root);

    // Opens the file at `path` (components joined by '/') below the open directory `rootFd`
    // for reading: O_RDONLY | O_NOFOLLOW | O_CLOEXEC, O_NOATIME where allowed, beneath the
    // root, no link in any component, no mount point crossed. -1 (errno set; ELOOP when the
    // last component is a link).
    virtual int OpenBeneath(int rootFd, const std::string& path);

    // The same path opened with O_PATH, so that a link can be looked at without following it.
    virtual int OpenPathBeneath(int rootFd, const std::string& path);

    // statx of the open `fd` with kIdentityMask. 0 or -1 (errno set).
    virtual int Stat(int fd, struct statx* out);

    // The stamp of the open `fd`'s file handle (DirEnumerator::HandleStamp). 0 or -1.
    virtual int HandleStamp(int fd, uint32_t* stamp);

    // Reads up to `n` bytes at `offset`, as many as there are: the bytes read (fewer only at
    // the end of the file), or -1 (errno set).
    virtual ssize_t ReadAt(int fd, char* buf, std::size_t n, int64_t offset);

    // Where the next bytes of data lie at or after `offset` (lseek SEEK_DATA): holes before
    // them read as zeros. `offset` itself where the file system does not tell; -1 when
    // only a hole follows.
    virtual int64_t NextData(int fd, int64_t offset);

    // Tells the system that `fd` is read from start to end (more read ahead).
    virtual void WillReadWhole(int fd);

    virtual void Close(int fd);
};

// The reader the comparison uses unless given another: the host's, or the one a test put
// in place (nullptr restores the host's).
ContentReader& ContentReaderInUse();
void SetContentReaderForTesting(ContentReader* reader);

// Opens the root of `drive` and checks that it still is the directory the drive table found
// there: the descriptor, or -1.
int OpenDriveRoot(ContentReader& reader, const Drive& drive);

// How opening a found file went.
enum class FoundOpen {
    Opened,  // `fd` holds the file found, unchanged since
    Link,    // a symbolic link, as found: no content of its own, never followed
    Failed,  // gone, changed since it was found, replaced, or not readable
};

struct OpenedFile {
    FoundOpen result = FoundOpen::Failed;
    int fd = -1;
};

// Opens the found file `found` at `path` below `rootFd` and checks it is the file found.
OpenedFile OpenFoundFile(ContentReader& reader, int rootFd, const std::string& path,
                         const FileIdentity& found);

// Whether the open `fd` still is the file found as `found`, unchanged (size, last write,
// change or birth time): checked after its content was read.
bool StillFoundFile(ContentReader& reader, int fd, const FileIdentity& found);

}  // namespace platform
