/*
 * Decides for each directory entry whether a walk passes it over, may go down into it or keeps it
 * as a file, and gathers what is kept. The constructor fixes the root's device, mount and start
 * time, against which later entries are judged. Examine sorts the entries and fills a Kept for a
 * file; MayEnter judges a directory by its own statx, and FindRecordOf turns what was kept into a
 * list record. What is learnt about file handles on the way is shared through the atomic handles_.
 */
#include "search/entryrules.h"

#include <dirent.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "platform/drives.h"
#include "platform/sjis.h"
#include "search/extcheck.h"
#include "search/formats.h"

namespace search {

namespace {

// Bit 0x02 marks a leading dot, bit 0x01 a file this user may not write. One permission class
// decides, owner before group before others: ".a" with mode 0466, owned by `uid`, gives 0x03
// although others may write it.
uint8_t AttrOf(const platform::RawDirEntry& e, const struct statx& st, uid_t uid, gid_t gid) {
    const uint8_t attr = e.name[0] == '.' ? 0x02 : 0x00;
    if (uid == 0) return attr;
    mode_t writeBit = S_IWOTH;
    if (st.stx_uid == uid) {
        writeBit = S_IWUSR;
    } else if (st.stx_gid == gid) {
        writeBit = S_IWGRP;
    }
    return (st.stx_mode & writeBit) ? attr : static_cast<uint8_t>(attr | 0x01);
}

unsigned char TypeOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISLNK(mode)) return DT_LNK;
    return DT_UNKNOWN;  // sockets, FIFOs, devices: never candidates
}

// The attribute bit means something only when the mask says the kernel reports it; otherwise the
// answer is false.
bool IsMountRoot(const struct statx& stx) {
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

}  // namespace

bool OutOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE;
}

void ThrowIfOutOfMemory(int err) {
    if (err == ENOMEM) throw std::bad_alloc();
}

// Maps a directory to the names mounted in it: under root "/a", the point "/a/b/c" is kept as "c"
// in "/a/b". The slash added to the root keeps "/ab" out, and the root itself is too short to
// pass.
MountedNames MountedNamesBelow(const std::string& rootPath) {
    MountedNames mounted;
    const std::string below = rootPath == "/" ? "/" : rootPath + "/";
    for (const std::string& point : platform::MountPointsFromSystem()) {
        if (point.size() <= below.size() || point.compare(0, below.size(), below) != 0) continue;
        const std::size_t slash = point.rfind('/');
        // For "/mnt" the last slash is at 0, so the length is raised to 1 and the parent becomes
        // "/", not an empty key.
        mounted[point.substr(0, std::max<std::size_t>(slash, 1))].insert(point.substr(slash + 1));
    }
    return mounted;
}

EntryRules::EntryRules(const std::string& rootPath, const struct statx& root)
    : rootDev_(platform::DirIdentityOf(root).dev),
      haveMountIds_((root.stx_mask & STATX_MNT_ID) != 0),
      rootMount_(root.stx_mnt_id),
      walkStartSec_(time(nullptr)) {
    fileMask_ = platform::kIdentityMask | STATX_MODE;
    // AttrOf returns for uid 0 before it looks at owner and group, so they are asked for only
    // otherwise.
    if (uid_ != 0) fileMask_ |= STATX_UID | STATX_GID;
    if (!haveMountIds_) mounted_ = MountedNamesBelow(rootPath);
}

const std::set<std::string>* EntryRules::MountedIn(const std::string& dirPath) const {
    if (mounted_.empty()) return nullptr;
    const auto it = mounted_.find(dirPath);
    return it != mounted_.end() ? &it->second : nullptr;
}

// Where the root's statx gave no mount id everything passes here, and the names in mounted_ stand
// in for the test.
bool EntryRules::OnRootMount(const struct statx& stx) const {
    return !haveMountIds_ || ((stx.stx_mask & STATX_MNT_ID) != 0 && stx.stx_mnt_id == rootMount_);
}

bool EntryRules::MayEnter(const struct statx& stx) const {
    // Another file system, or a mount of this one (a bind mount shows files that are found
    // elsewhere too).
    return platform::DirIdentityOf(stx).dev == rootDev_ && !IsMountRoot(stx) && OnRootMount(stx);
}

// The cheap tests come first: with a known type, a name of the wrong extension costs no statx.
// `kept` is written only when File is returned, but `sjis` may be overwritten for a rejected entry
// too.
EntryKind EntryRules::Examine(platform::DirEnumerator& fs, int dirFd,
                              const platform::RawDirEntry& e, const std::set<std::string>* mounted,
                              std::string& sjis, Kept& kept) const {
    struct statx stx;
    unsigned char type = e.type;
    bool statted = false;
    if (type == DT_UNKNOWN) {
        if (fs.Statx(dirFd, e.name.c_str(), kNoFollow, fileMask_, &stx) != 0) {
            ThrowIfOutOfMemory(errno);
            return Kind::Other;
        }
        type = TypeOfMode(stx.stx_mode);
        statted = true;
    }
    const bool mountedOn = mounted != nullptr && mounted->count(e.name) != 0;
    if (type == DT_DIR) return mountedOn ? Kind::Other : Kind::Subdir;
    if (type != DT_REG && type != DT_LNK) return Kind::Other;
    const bool exact = platform::HostNameToSjis(e.name, sjis);
    if (!ExtCheck(ExtensionOf(sjis))) return Kind::Other;
    if (!statted && fs.Statx(dirFd, e.name.c_str(), kNoFollow, fileMask_, &stx) != 0) {
        ThrowIfOutOfMemory(errno);
        return Kind::Other;
    }
    // The type from the directory read may be out of date by the time of the statx, so it is
    // tested again.
    if (!S_ISREG(stx.stx_mode) && !S_ISLNK(stx.stx_mode)) return Kind::Other;
    // A file bound over a name is a mount point too: the file is found where it lives.
    if (IsMountRoot(stx) || mountedOn) return Kind::Other;
    platform::FileIdentity id = platform::IdentityOf(stx);
    if (!id.born && UseHandles(fs, dirFd)) {
        if (fs.HandleStamp(dirFd, e.name.c_str(), 0, &id.generation) == 0) {
            id.hasGeneration = true;
        } else if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
            // Handles do not work here, so later entries skip the attempt; this file is still
            // kept, without a generation.
            handles_.store(Handles::None, std::memory_order_relaxed);
        } else {
            ThrowIfOutOfMemory(errno);
            return Kind::Other;  // gone meanwhile
        }
    }
    // The values go in by position, so their order must follow the fields of Kept.
    kept = Kept{
        id.ino,          id.size,       id.written.sec,   id.stamp.sec,
        id.written.nsec, id.stamp.nsec, id.generation,    AttrOf(e, stx, uid_, gid_),
        exact,           id.born,       id.hasGeneration, platform::IsUnsure(id, walkStartSec_)};
    return Kind::File;
}

// The first directory asked answers for the whole walk, which MayEnter holds to one device.
// Threads that race here at worst ask twice.
bool EntryRules::UseHandles(platform::DirEnumerator& fs, int dirFd) const {
    Handles h = handles_.load(std::memory_order_relaxed);
    if (h == Handles::Unknown) {
        h = fs.HandlesLast(dirFd) ? Handles::Lasting : Handles::None;
        handles_.store(h, std::memory_order_relaxed);
    }
    return h == Handles::Lasting;
}

TFindRecord FindRecordOf(const KeptFile& kept, std::string_view sjis, std::string_view host) {
    TFindRecord rec{};
    rec.Attr = kept.attr;
    rec.Born = kept.born;
    rec.Size = kept.size;
    rec.Ino = kept.ino;
    rec.WrittenSec = kept.writtenSec;
    rec.WrittenNsec = kept.writtenNsec;
    rec.StampSec = kept.stampSec;
    rec.StampNsec = kept.stampNsec;
    rec.HasGeneration = kept.hasGeneration;
    rec.Unsure = kept.unsure;
    rec.Generation = kept.generation;
    SetFoundName(rec, host, sjis, kept.exact);
    return rec;
}

}  // namespace search
