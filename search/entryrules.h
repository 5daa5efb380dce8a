// What the walk does with one directory entry, and which directories it may enter: the one
// place that says it, for the read-ahead's readers and for the tests' sequential walk
// (tests/support/sequentialwalk.h) alike, so that both keep the same files.
//
// - The entry's type from the directory (d_type) decides first; only an entry of unknown
//   type is stat'ed to learn it.
// - A file's name passes the extension test before any stat: a refused file costs no system
//   call beyond its share of reading the directory.
// - Links are never followed: a symbolic link is a candidate itself, with its own size.
// - Sockets, FIFOs and devices are never candidates.
// - No mount point of any kind is entered or listed, a bind mount of the drive's own file
//   system included: a subdirectory is walked only on the root's file system and mount, and
//   a file bound over a name is found where it lives. So no directory can be reached twice,
//   and none is its own ancestor.
// - A kept file's identity (platform::FileIdentity) is taken when it is stat'ed: where the
//   file system gives no birth time, also its handle's stamp where it exports handles, and
//   whether its whole-second times leave it unsure (platform::IsUnsure, against the time the
//   rules were made).
// - The kernel's want of memory is no property of a directory: it is std::bad_alloc, never
//   an empty directory.
//
// Everything here may run on any thread: it reads the extension pattern, which does not
// change while a walk runs, and converts names with the thread's own converter.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/dirs.h"
#include "search/filelist.h"

namespace search {

// The walk of a drive could not go on: not a single descriptor could be had (`error` is
// EMFILE or ENFILE). What it inserted stays in the list, to be disposed of, never shown.
class WalkFailure : public std::runtime_error {
  public:
    WalkFailure(char drive, int error)
        : std::runtime_error("walk of a drive cut short"), drive_(drive), error_(error) {}
    char drive() const { return drive_; }
    int error() const { return error_; }

  private:
    char drive_;
    int error_;
};

// What the walk asks of a directory it enters: its identity and its mount.
constexpr unsigned kDirMask = STATX_INO | STATX_MNT_ID;
constexpr int kNoFollow = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

bool OutOfDescriptors(int err);
void ThrowIfOutOfMemory(int err);

// Without mount IDs from statx: the mount points below a root, as the names on which
// something is mounted, by the host path of the directory holding them (from mountinfo).
using MountedNames = std::map<std::string, std::set<std::string>>;
MountedNames MountedNamesBelow(const std::string& rootPath);

// A drive's root as a walk entered it, and what follows for every entry below it.
class EntryRules {
  public:
    // From the root's statx (kDirMask). Loads the mount points from mountinfo when statx
    // gives no mount IDs.
    EntryRules(const std::string& rootPath, const struct statx& root);

    bool HaveMountIds() const { return haveMountIds_; }
    dev_t RootDev() const { return rootDev_; }
    // The names mounted on in the directory of host path `dirPath`; null when none (always
    // null with mount IDs).
    const std::set<std::string>* MountedIn(const std::string& dirPath) const;
    bool AnyMountedNames() const { return !mounted_.empty(); }

    // Whether the subdirectory just opened, with statx `stx` (kDirMask), may be walked.
    bool MayEnter(const struct statx& stx) const;
    // Whether a directory (statx with kDirMask) lies on the mount of the root, as every
    // directory the walk entered does (the root included).
    bool OnRootMount(const struct statx& stx) const;

    // What a kept file's record is made of, as the walk found it: plain data, so that a
    // reader thread can gather it and the walk's own thread make the record.
    // Packed as TFindRecord keeps it: the read-ahead holds one per file until the walk
    // takes its directory. The file's device is its directory's.
    struct Kept {
        ino_t ino;
        int64_t size;
        int64_t writtenSec;  // last write
        int64_t stampSec;    // birth time when `born`, else change time
        uint32_t writtenNsec;
        uint32_t stampNsec;
        uint32_t generation;  // the file handle's stamp, when `hasGeneration`
        uint8_t attr;         // TFindRecord::Attr
        bool exact;           // the host name converted exactly to Shift-JIS
        bool born;
        bool hasGeneration : 1;
        bool unsure : 1;  // platform::IsUnsure
    };
    enum class Kind : uint8_t {
        Other,   // nothing for the walk: refused by the pattern, not a file, a mount point,
                 // or its stat failed
        Subdir,  // a directory, to be opened and checked with MayEnter
        File,    // a candidate: `sjis` and `kept` are filled
    };
    // Examines entry `e` of the open directory `dirFd`, whose mounted-on names are
    // `mounted` (or null).
    Kind Examine(platform::DirEnumerator& fs, int dirFd, const platform::RawDirEntry& e,
                 const std::set<std::string>* mounted, std::string& sjis, Kept& kept) const;

  private:
    dev_t rootDev_;
    bool haveMountIds_;
    uint64_t rootMount_;
    MountedNames mounted_;
    uid_t uid_ = geteuid();
    gid_t gid_ = getegid();
    unsigned fileMask_;
    int64_t walkStartSec_;  // when the rules were made for the walk, seconds since the epoch
    // Whether a file without a birth time is known by its handle's stamp too: unknown, yes,
    // or no (the file system exports no handles, or none that last). Learnt at the first file
    // that needs it; any reader may set it.
    enum class Handles : uint8_t { Unknown, Lasting, None };
    mutable std::atomic<Handles> handles_{Handles::Unknown};
    bool UseHandles(platform::DirEnumerator& fs, int dirFd) const;
};

using EntryKind = EntryRules::Kind;
using KeptFile = EntryRules::Kept;

// The record of a kept file whose Shift-JIS name is `sjis` and host name `host`.
TFindRecord FindRecordOf(const KeptFile& kept, std::string_view sjis, std::string_view host);

}  // namespace search
