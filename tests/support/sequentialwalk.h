// The test oracle of the drive walk: the walk alone, on the calling thread, depth first in
// the order the directories deliver their entries, reading each directory as it enters it and
// keeping a descriptor for each of the deepest levels of its path. It is written apart from
// the product's walk (search/walker.cpp, over the read-ahead), with its own way of opening,
// checking and reopening directories, so that the two agree only when both are right: the
// same entries met, files inserted, marks, counters and pump calls, entry for entry. Like the
// product it never follows a link, never enters a mount point or a directory the list entered
// before, counts an unreadable directory as empty, throws std::bad_alloc and WalkFailure, and
// with too few descriptors gives back the ones of the levels above and reopens them later,
// checked by their identity.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dirs.h"
#include "platform/drives.h"
#include "platform/sjis.h"
#include "search/entryrules.h"
#include "search/filelist.h"
#include "search/pump.h"

namespace test_support {

namespace sequential_walk {

using namespace search;

// Descriptors kept open for the deepest levels of the walk; the root's stays open as well.
// Shallower levels are closed and reopened through ".." on the way back up.
inline constexpr std::size_t kOpenLevels = 32;
// Descriptors the walk leaves free once it has met the end of them: the rest of the process
// (the window's event handling run from the pump, the run time, a sanitizer's checks) needs
// one now and then and must not find the walk holding the last.
inline constexpr std::size_t kSpareDescriptors = 4;

// One directory of the current path. Its entries are read whole when the level is entered,
// so the descriptor is needed only to stat its files and open its subdirectories, and can be
// given back and reopened (checked by `id`) whenever descriptors run short.
struct Level {
    int fd = -1;
    platform::DirIdentity id;
    const TDirRecord* dir = nullptr;
    std::vector<platform::RawDirEntry> entries;
    std::size_t next = 0;
    // Without mount IDs from statx: the names in this directory on which something is
    // mounted, from mountinfo (null when none).
    const std::set<std::string>* mountedNames = nullptr;
};

// `dir` followed by `name`, with one '/' between.
inline std::string JoinPath(std::string dir, std::string_view name) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    dir.append(name);
    return dir;
}

class SequentialWalk {
  public:
    SequentialWalk(FileList& list, char drive, MessagePump& pump, platform::DirEnumerator& fs,
                   const platform::Drive* table)
        : list_(list), drive_(drive), pump_(pump), fs_(fs), table_(table) {}
    ~SequentialWalk();

    void Run(const std::string& hostRoot);

  private:
    bool EnterRoot(const std::string& hostRoot);
    void HandleEntry(Level& level, const platform::RawDirEntry& e);
    void Descend(Level& level, const platform::RawDirEntry& e);
    int OpenChild(Level& level, const std::string& name);
    bool MayEnter(const struct statx& stx) const;
    void Push(int fd, platform::DirIdentity id, const TDirRecord* dir);
    void PopToParent();
    int Reopen(std::size_t index, int& childFd);
    int ReopenFromAncestor(std::size_t index);
    int OpenLevelByPath(std::size_t index, int cause);
    int OpenDirAt(int dirFd, const char* name);
    bool ReleaseCachedLevels(int inUse);
    int OpenByPathAsLastResort(const std::string& path, int cause);
    bool IsLevel(int fd, const Level& level);
    bool IsAncestor(platform::DirIdentity id) const;
    std::string HostPath(const TDirRecord* dir) const;
    [[noreturn]] void Fail(int err) const { throw WalkFailure(drive_, err); }

    FileList& list_;
    char drive_;
    MessagePump& pump_;
    platform::DirEnumerator& fs_;
    const platform::Drive* table_;  // the drive's root as the table found it, when known
    std::deque<Level> levels_;      // [0, depth_) in use, the rest keep their capacity; a deque
                                    // so that a level stays put while deeper ones are added
    std::size_t depth_ = 0;
    std::size_t openLevels_ = kOpenLevels;  // deepest levels kept open beside the root's
    std::string rootPath_;
    std::optional<EntryRules> rules_;  // from the root, once entered
    std::string sjis_;                 // the entry name in Shift-JIS, reused
};

inline SequentialWalk::~SequentialWalk() {
    for (std::size_t i = 0; i < depth_; ++i) {
        if (levels_[i].fd >= 0) fs_.CloseDir(levels_[i].fd);
    }
}

inline bool SequentialWalk::EnterRoot(const std::string& hostRoot) {
    rootPath_ = hostRoot;
    while (rootPath_.size() > 1 && rootPath_.back() == '/') rootPath_.pop_back();
    const int fd = fs_.OpenDir(AT_FDCWD, rootPath_.c_str());
    if (fd < 0) {
        if (OutOfDescriptors(errno)) Fail(errno);
        ThrowIfOutOfMemory(errno);
        return false;
    }
    struct statx stx;
    const bool known = fs_.Statx(fd, "", AT_EMPTY_PATH, kDirMask, &stx) == 0;
    const platform::DirIdentity id = known ? platform::DirIdentityOf(stx) : platform::DirIdentity{};
    // A drive unmounted since the table was made leaves its mount point, a directory of
    // another drive's file system, whose files are that drive's to show.
    const bool moved = table_ && table_->dev != 0 &&
                       (id.dev != table_->dev || (table_->ino != 0 && id.ino != table_->ino));
    if (!known || moved) {
        fs_.CloseDir(fd);
        return false;
    }
    const TDirRecord* root = list_.EnterDir(nullptr, {}, {}, drive_, id.dev, id.ino);
    if (root == nullptr) {  // walked already, as (part of) a drive before this one
        fs_.CloseDir(fd);
        return false;
    }
    rules_.emplace(rootPath_, stx);
    Push(fd, id, root);
    return true;
}

inline void SequentialWalk::Push(int fd, platform::DirIdentity id, const TDirRecord* dir) {
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.fd = fd;
    level.id = id;
    level.dir = dir;
    level.entries.clear();
    level.next = 0;
    level.mountedNames = rules_->AnyMountedNames() ? rules_->MountedIn(HostPath(dir)) : nullptr;
    // A directory that fails part-way keeps the entries read before the failure: they
    // are handled, then the directory ends, as a streaming enumeration would.
    if (!fs_.ReadEntries(fd, level.entries)) ThrowIfOutOfMemory(errno);
    if (depth_ > openLevels_ + 1) {
        Level& old = levels_[depth_ - 1 - openLevels_];
        if (old.fd >= 0) {
            fs_.CloseDir(old.fd);
            old.fd = -1;
        }
    }
}

inline bool SequentialWalk::IsAncestor(platform::DirIdentity id) const {
    for (std::size_t i = 0; i < depth_; ++i) {
        if (levels_[i].id == id) return true;
    }
    return false;
}

// The host path of a directory of this walk: the root's path and the names below it.
inline std::string SequentialWalk::HostPath(const TDirRecord* dir) const {
    std::string path = rootPath_;
    for (std::string_view name : HostComponents(dir)) path = JoinPath(std::move(path), name);
    return path;
}

inline bool SequentialWalk::IsLevel(int fd, const Level& level) {
    struct statx stx;
    return fs_.Statx(fd, "", AT_EMPTY_PATH, kDirMask, &stx) == 0 &&
           platform::DirIdentityOf(stx) == level.id && rules_->OnRootMount(stx);
}

// Gives back the descriptor of every level but the one `inUse`, and from then on keeps
// kSpareDescriptors fewer levels open than were open now. True when any went.
inline bool SequentialWalk::ReleaseCachedLevels(int inUse) {
    std::size_t open = 0;
    bool released = false;
    for (std::size_t i = 0; i < depth_; ++i) {
        Level& l = levels_[i];
        if (l.fd < 0) continue;
        ++open;
        if (l.fd != inUse) {
            fs_.CloseDir(l.fd);
            l.fd = -1;
            released = true;
        }
    }
    // The levels kept are the root's and the openLevels_ deepest; the innermost always.
    const std::size_t keep = open > kSpareDescriptors + 1 ? open - kSpareDescriptors - 1 : 1;
    openLevels_ = std::min(openLevels_, keep);
    return released;
}

// openat of a directory; when the process has no descriptor left, the levels' cached ones
// go back and it is tried once more.
inline int SequentialWalk::OpenDirAt(int dirFd, const char* name) {
    int fd = fs_.OpenDir(dirFd, name);
    if (fd < 0 && OutOfDescriptors(errno) && ReleaseCachedLevels(dirFd)) {
        fd = fs_.OpenDir(dirFd, name);
    }
    return fd;
}

// Not even a second descriptor to be had: every level's goes (they are reopened when
// needed) and the directory is reached by its path, which the caller checks. When even that
// fails for want of descriptors (or a path longer than the system takes), the walk cannot
// go on. -1 when the directory is simply not there.
inline int SequentialWalk::OpenByPathAsLastResort(const std::string& path, int cause) {
    ReleaseCachedLevels(-1);
    const int fd = fs_.OpenDir(AT_FDCWD, path.c_str());
    if (fd >= 0) return fd;
    if (OutOfDescriptors(errno)) Fail(errno);
    if (errno == ENAMETOOLONG) Fail(cause);
    ThrowIfOutOfMemory(errno);
    return -1;
}

inline int SequentialWalk::OpenLevelByPath(std::size_t index, int cause) {
    const int fd = OpenByPathAsLastResort(HostPath(levels_[index].dir), cause);
    if (fd >= 0 && !IsLevel(fd, levels_[index])) {
        fs_.CloseDir(fd);
        return -1;
    }
    return fd;
}

// Opens level `index` again, first through ".." of its open child (which is closed then),
// else from the nearest open ancestor; either way checked
// against the identity saved when the level was entered. -1 when the directory is gone or
// was moved.
inline int SequentialWalk::Reopen(std::size_t index, int& childFd) {
    if (childFd >= 0) {
        const int fd = OpenDirAt(childFd, "..");
        const int err = errno;
        // The child has served: its slot may be needed below.
        fs_.CloseDir(childFd);
        childFd = -1;
        if (fd >= 0 && IsLevel(fd, levels_[index])) return fd;
        if (fd >= 0) {
            fs_.CloseDir(fd);
        } else if (OutOfDescriptors(err)) {
            return OpenLevelByPath(index, err);
        }
    }
    return ReopenFromAncestor(index);
}

// Component by component from the nearest open ancestor (or the root's path when none is
// open); the levels just above `index` are kept open on the way: they are the next ones
// needed.
inline int SequentialWalk::ReopenFromAncestor(std::size_t index) {
    std::size_t from = index;
    while (from > 0 && levels_[from].fd < 0) --from;
    if (levels_[from].fd < 0) {
        const int fd = OpenDirAt(AT_FDCWD, rootPath_.c_str());
        if (fd < 0) {
            if (OutOfDescriptors(errno)) Fail(errno);
            return -1;
        }
        if (!IsLevel(fd, levels_[0])) {
            fs_.CloseDir(fd);
            return -1;
        }
        levels_[0].fd = fd;
        if (index == 0) return fd;
    }
    int fd = levels_[from].fd;
    for (std::size_t i = from + 1; i <= index; ++i) {
        const std::string name(levels_[i].dir->HostName());
        const int next = OpenDirAt(fd, name.c_str());
        const int err = errno;
        if (i - 1 > from) {
            if (i - 1 + kOpenLevels > index) {
                levels_[i - 1].fd = fd;
            } else {
                fs_.CloseDir(fd);
            }
        }
        if (next < 0) return OutOfDescriptors(err) ? OpenLevelByPath(index, err) : -1;
        if (!IsLevel(next, levels_[i])) {
            fs_.CloseDir(next);
            return -1;
        }
        fd = next;
    }
    return fd;
}

// Ends the innermost level and gets its parent's descriptor back.
inline void SequentialWalk::PopToParent() {
    Level& child = levels_[--depth_];
    int childFd = child.fd;
    child.fd = -1;
    child.entries.clear();  // the names go; the capacity stays for the next directory here
    if (depth_ > 0 && levels_[depth_ - 1].fd < 0) {
        Level& parent = levels_[depth_ - 1];
        parent.fd = Reopen(depth_ - 1, childFd);
        if (parent.fd < 0) parent.next = parent.entries.size();  // unreachable: it ends
    }
    if (childFd >= 0) fs_.CloseDir(childFd);
}

// The entry rules, and without mount IDs (where a mount made since the walk began is not
// known by name) never a directory of the path itself.
inline bool SequentialWalk::MayEnter(const struct statx& stx) const {
    return rules_->MayEnter(stx) &&
           (rules_->HaveMountIds() || !IsAncestor(platform::DirIdentityOf(stx)));
}

// Opens the subdirectory `name` of the innermost level; -1 when it cannot be read.
inline int SequentialWalk::OpenChild(Level& level, const std::string& name) {
    int fd = OpenDirAt(level.fd, name.c_str());
    if (fd >= 0) return fd;
    if (!OutOfDescriptors(errno)) {
        ThrowIfOutOfMemory(errno);
        return -1;  // unreadable: ends silently, the parent goes on
    }
    // The child by its path, checked to lie in this directory; this level's descriptor went
    // with the others and is reopened before its next entry.
    const int cause = errno;
    fd = OpenByPathAsLastResort(JoinPath(HostPath(level.dir), name), cause);
    struct statx up;
    if (fd >= 0 && (fs_.Statx(fd, "..", AT_SYMLINK_NOFOLLOW, STATX_INO, &up) != 0 ||
                    platform::DirIdentityOf(up) != level.id)) {
        fs_.CloseDir(fd);
        return -1;
    }
    return fd;
}

inline void SequentialWalk::Descend(Level& level, const platform::RawDirEntry& e) {
    const int fd = OpenChild(level, e.name);
    if (fd < 0) return;
    struct statx stx;
    const bool known = fs_.Statx(fd, "", AT_EMPTY_PATH, kDirMask, &stx) == 0;
    const int err = errno;
    if (!known || !MayEnter(stx)) {
        fs_.CloseDir(fd);
        if (!known) ThrowIfOutOfMemory(err);
        return;
    }
    platform::HostNameToSjis(e.name, sjis_);
    const platform::DirIdentity id = platform::DirIdentityOf(stx);
    const TDirRecord* dir = list_.EnterDir(level.dir, e.name, sjis_, drive_, id.dev, id.ino);
    if (dir == nullptr) {  // entered already: it moved here during the walk
        fs_.CloseDir(fd);
        return;
    }
    Push(fd, id, dir);
}

// One entry of the innermost level. Returns with a new innermost level when the entry was a
// directory that is now being walked.
inline void SequentialWalk::HandleEntry(Level& level, const platform::RawDirEntry& e) {
    KeptFile kept;
    switch (rules_->Examine(fs_, level.fd, e, level.mountedNames, sjis_, kept)) {
        case EntryKind::Subdir:
            Descend(level, e);
            break;
        case EntryKind::File:
            list_.Insert(FindRecordOf(kept, sjis_, e.name), level.dir);
            ++list_.Progress().found;
            break;
        case EntryKind::Other:
            break;
    }
}

inline void SequentialWalk::Run(const std::string& hostRoot) {
    if (!EnterRoot(hostRoot)) return;
    while (depth_ > 0) {
        Level& level = levels_[depth_ - 1];
        if (level.next >= level.entries.size() || SearchAborted != 0) {
            PopToParent();
            if (depth_ > 0) pump_.Pump();  // the parent's step that walked this directory
            continue;
        }
        if (level.fd < 0) {
            int none = -1;
            level.fd = Reopen(depth_ - 1, none);
            if (level.fd < 0) {
                level.next = level.entries.size();  // gone meanwhile: it ends
                continue;
            }
        }
        const platform::RawDirEntry& e = level.entries[level.next++];
        ++list_.Progress().entries;
        const std::size_t depthBefore = depth_;
        HandleEntry(level, e);
        if (depth_ == depthBefore) pump_.Pump();
    }
}

}  // namespace sequential_walk

// Walks the drive `drive` whose root is the host directory `hostRoot` into `list`, counting
// in list.Progress(), then orders the list with FinishInsertionOrAbort(pump), as
// search::AllFileSearchCore does; `table`, when given, is the drive as the table found it.
inline void SequentialWalk(search::FileList& list, char drive, const std::string& hostRoot,
                           search::MessagePump& pump, platform::DirEnumerator& fs,
                           const platform::Drive* table = nullptr) {
    {
        sequential_walk::SequentialWalk walk(list, drive, pump, fs, table);
        walk.Run(hostRoot);
    }
    list.FinishInsertionOrAbort(pump);
}

}  // namespace test_support
