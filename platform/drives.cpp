#include "platform/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "platform/sjis.h"

namespace platform {
namespace {

// ": [-ﾎﾞﾘｭｰﾑ ﾗﾍﾞﾙ なし-]" in Shift-JIS: the entry of a volume without a readable label.
constexpr char kNoLabel[] = ": [-\xCE\xDE\xD8\xAD\xB0\xD1 \xD7\xCD\xDE\xD9 \x82\xC8\x82\xB5-]";

enum class Kind { Fixed, Removable, Network, Ram };

// One line of /proc/self/mountinfo, the fields this table needs, escapes decoded.
struct Mount {
    uint64_t mountId = 0;    // the kernel's mount ID (as statx's STATX_MNT_ID gives it)
    std::string devId;       // "major:minor": the file system
    std::string fsRoot;      // the directory of the file system mounted here ("/" for all)
    std::string mountPoint;  // host path
    std::string fsType;
    std::string source;
};

// A mount that is a drive, before it has a letter.
struct Candidate {
    Mount mount;
    Kind kind;
    dev_t dev;
    ino_t ino;
    std::size_t order;  // position in mountinfo
};

// mountinfo writes blank, tab, newline and backslash in paths as \040, \011, \012, \134.
std::string DecodeOctal(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto isOct = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && isOct(s[i + 1]) && isOct(s[i + 2]) &&
            isOct(s[i + 3])) {
            out +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// udev writes unsafe bytes of a label in the link name as \xNN ("my\x20disk").
std::string DecodeHexEscapes(std::string_view s) {
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 &&
            hex(s[i + 3]) >= 0) {
            out += static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3]));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw": the optional
// fields run up to the lone "-".
bool ParseMountLine(std::string_view line, Mount& m) {
    std::vector<std::string_view> f = SplitBlanks(line);
    if (f.size() < 7) return false;
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) return false;
    m.mountId = std::strtoull(std::string(f[0]).c_str(), nullptr, 10);
    m.devId = std::string(f[2]);
    m.fsRoot = DecodeOctal(f[3]);
    m.mountPoint = DecodeOctal(f[4]);
    m.fsType = std::string(f[dash + 1]);
    m.source = DecodeOctal(f[dash + 2]);
    return true;
}

bool StartsWithDir(const std::string& path, std::string_view dir) {
    return path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

bool IsOneOf(const std::string& s, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool IsDiskFsType(const std::string& t) {
    return IsOneOf(t, {"ext2",  "ext3",    "ext4",  "xfs",      "btrfs",   "vfat",     "msdos",
                       "exfat", "ntfs",    "ntfs3", "fuseblk",  "iso9660", "udf",      "f2fs",
                       "hfs",   "hfsplus", "jfs",   "reiserfs", "nilfs2",  "bcachefs", "zfs"});
}

bool IsNetworkFsType(const std::string& t) {
    return IsOneOf(t, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs"});
}

// The RAM disks: memory file systems the user mounted, not the system's own scratch areas.
bool IsRamDisk(const Mount& m) {
    if (m.fsType != "tmpfs" && m.fsType != "ramfs") return false;
    for (std::string_view sys : {"/dev", "/run", "/sys", "/proc"}) {
        if (StartsWithDir(m.mountPoint, sys)) return false;
    }
    return true;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string s;
    std::getline(in, s);
    return s;
}

// The block device's kernel name ("sdb1"): /dev links (by-uuid, mapper) resolved first.
std::string DeviceName(const std::string& source) {
    std::string dev = source;
    if (char* real = realpath(source.c_str(), nullptr)) {
        dev = real;
        free(real);
    }
    return dev.substr(dev.find_last_of('/') + 1);
}

// A partition has no removable flag of its own; its disk, the parent in sysfs, has. Optical
// drives (sr0, ...) carry the flag too, but a CD-ROM is listed like a fixed disk, with its
// label.
bool IsRemovable(const std::string& sysRoot, const std::string& devName) {
    if (devName.starts_with("sr")) return false;
    std::string base = sysRoot + "/class/block/" + devName;
    std::string flag = ReadSmallFile(base + "/removable");
    if (flag.empty()) flag = ReadSmallFile(base + "/../removable");
    return flag == "1";
}

// Kernel device name -> label (UTF-8), from the links of /dev/disk/by-label.
std::map<std::string, std::string> ReadLabels(const std::string& byLabelDir) {
    std::map<std::string, std::string> labels;
    DIR* d = opendir(byLabelDir.c_str());
    if (!d) return labels;
    while (const dirent* e = readdir(d)) {
        char target[4096];
        ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        std::string t(target, static_cast<std::size_t>(n));
        labels.emplace(t.substr(t.find_last_of('/') + 1), DecodeHexEscapes(e->d_name));
    }
    closedir(d);
    return labels;
}

// Lower case for single-byte letters only: the second byte of a double-byte character
// stays as it is.
std::string SjisLower(std::string s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (IsSjisLeadByte(c)) {
            ++i;
        } else if (c >= 'A' && c <= 'Z') {
            s[i] = static_cast<char>(c + 0x20);
        }
    }
    return s;
}

std::string ToSjis(const std::string& utf8) {
    std::string out;
    Utf8ToSjis(utf8, out);
    return out;
}

class TableBuilder {
  public:
    // `live`: the mountinfo is this process's own, so every mount point can be checked to
    // show its mount.
    TableBuilder(const std::string& sysRoot, const std::string& byLabelDir, bool live)
        : sysRoot_(sysRoot), labels_(ReadLabels(byLabelDir)), live_(live) {}

    std::vector<Drive> Build(const std::string& mountinfo) const;

  private:
    std::vector<Mount> VisibleMounts(const std::string& mountinfo) const;
    std::vector<Candidate> Candidates(const std::string& mountinfo) const;
    bool Classify(const Mount& m, Kind& kind) const;
    std::string Entry(char letter, const Candidate& c) const;
    std::string LabelText(const Mount& m) const;

    bool Reachable(const Mount& m, struct statx& stx) const;

    std::string sysRoot_;
    std::map<std::string, std::string> labels_;
    bool live_;
};

// Every mount in mountinfo order, without those that a later mount on the same mount
// point covers.
std::vector<Mount> TableBuilder::VisibleMounts(const std::string& mountinfo) const {
    std::vector<Mount> mounts;
    std::map<std::string, std::size_t> byPoint;
    std::istringstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        Mount m;
        if (!ParseMountLine(line, m)) continue;
        auto [it, fresh] = byPoint.emplace(m.mountPoint, mounts.size());
        if (!fresh) mounts[it->second].mountPoint.clear();  // covered
        it->second = mounts.size();
        mounts.push_back(std::move(m));
    }
    std::erase_if(mounts, [](const Mount& m) { return m.mountPoint.empty(); });
    return mounts;
}

bool TableBuilder::Classify(const Mount& m, Kind& kind) const {
    if (IsNetworkFsType(m.fsType)) {
        kind = Kind::Network;
    } else if (IsRamDisk(m)) {
        kind = Kind::Ram;
    } else if (m.mountPoint == "/" || IsDiskFsType(m.fsType)) {
        bool removable = m.mountPoint != "/" && m.source.starts_with("/dev/") &&
                         IsRemovable(sysRoot_, DeviceName(m.source));
        kind = removable ? Kind::Removable : Kind::Fixed;
    } else {
        return false;
    }
    return true;
}

std::string TableBuilder::LabelText(const Mount& m) const {
    if (!m.source.starts_with("/dev/")) return "";
    auto it = labels_.find(DeviceName(m.source));
    if (it == labels_.end()) return "";
    std::string label = SjisLower(ToSjis(it->second));
    std::size_t dot = label.find('.');
    if (dot != std::string::npos) label.erase(dot, 1);
    return label;
}

std::string TableBuilder::Entry(char letter, const Candidate& c) const {
    std::string head{letter, ':'};
    if (c.kind == Kind::Removable) return head;
    if (c.kind == Kind::Network && !c.mount.source.empty()) {
        return head + " " + SjisLower(ToSjis(c.mount.source));
    }
    std::string label = LabelText(c.mount);
    if (label.empty()) return std::string{letter} + kNoLabel;
    return head + " [" + label + "]";
}

// The better of two mounts of one file system: "/" first, then a mount of the whole file
// system rather than of a directory inside it, then the earlier mount.
bool Prefer(const Candidate& a, const Candidate& b) {
    if ((a.mount.mountPoint == "/") != (b.mount.mountPoint == "/"))
        return a.mount.mountPoint == "/";
    if ((a.mount.fsRoot == "/") != (b.mount.fsRoot == "/")) return a.mount.fsRoot == "/";
    return a.order < b.order;
}

// Whether the mount point can be walked as the mount: a directory, and (for the live table)
// showing this very mount, not one mounted later over a directory above it.
bool TableBuilder::Reachable(const Mount& m, struct statx& stx) const {
    const bool known = statx(AT_FDCWD, m.mountPoint.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                             STATX_TYPE | STATX_INO | STATX_MNT_ID, &stx) == 0;
    if (!known) {
        // A live mount point always exists; one that does not lies under a later mount. One
        // this user may not look at stays a drive, as before.
        const bool hidden = live_ && errno == ENOENT;
        stx = {};
        return !hidden;
    }
    if (!S_ISDIR(stx.stx_mode)) return false;  // a file bound over a file
    return !live_ || !(stx.stx_mask & STATX_MNT_ID) || stx.stx_mnt_id == m.mountId;
}

// The mounts that are drives, one per file system, in the order of their mount points.
std::vector<Candidate> TableBuilder::Candidates(const std::string& mountinfo) const {
    std::map<std::string, Candidate> byFs;
    std::size_t order = 0;
    for (Mount& m : VisibleMounts(mountinfo)) {
        Kind kind;
        struct statx stx;
        if (!Classify(m, kind) || !Reachable(m, stx)) continue;
        const dev_t dev = stx.stx_mask ? makedev(stx.stx_dev_major, stx.stx_dev_minor) : 0;
        Candidate c{std::move(m), kind, dev, stx.stx_mask ? stx.stx_ino : 0, order++};
        auto [it, fresh] = byFs.emplace(c.mount.devId, c);
        if (!fresh && Prefer(c, it->second)) it->second = std::move(c);
    }
    std::vector<Candidate> sorted;
    for (auto& [id, c] : byFs) sorted.push_back(std::move(c));
    std::sort(sorted.begin(), sorted.end(), [](const Candidate& a, const Candidate& b) {
        return a.mount.mountPoint < b.mount.mountPoint;
    });
    return sorted;
}

// c: for "/", a: and b: for the first two removable media, then d: on for the rest.
std::map<char, const Candidate*> AssignLetters(const std::vector<Candidate>& sorted) {
    std::map<char, const Candidate*> letters;
    std::vector<bool> placed(sorted.size());
    int removables = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i].mount.mountPoint == "/") {
            letters['c'] = &sorted[i];
            placed[i] = true;
        } else if (sorted[i].kind == Kind::Removable && removables < 2) {
            letters[static_cast<char>('a' + removables++)] = &sorted[i];
            placed[i] = true;
        }
    }
    char next = 'd';
    for (std::size_t i = 0; i < sorted.size() && next <= 'z'; ++i) {
        if (!placed[i]) letters[next++] = &sorted[i];
    }
    return letters;
}

std::vector<Drive> TableBuilder::Build(const std::string& mountinfo) const {
    std::vector<Candidate> sorted = Candidates(mountinfo);
    std::vector<Drive> drives;
    for (auto [letter, c] : AssignLetters(sorted)) {
        drives.push_back(Drive{letter, c->mount.mountPoint, Entry(letter, *c), c->dev, c->ino});
    }
    return drives;
}

std::string ReadMountInfo() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<DriveTable>& Installed() {
    static std::optional<DriveTable> table;
    return table;
}

}  // namespace

DriveTable DriveTable::FromSystem() {
    DriveTable t;
    t.drives_ = TableBuilder("/sys", "/dev/disk/by-label", true).Build(ReadMountInfo());
    // In a chroot the root directory need not be a mount point, and mountinfo then lists no
    // "/"; the root is still there to be searched.
    struct stat st;
    if (!t.Find('c') && stat("/", &st) == 0) {
        auto at = std::find_if(t.drives_.begin(), t.drives_.end(),
                               [](const Drive& d) { return d.letter > 'c'; });
        t.drives_.insert(at, Drive{'c', "/", std::string("c") + kNoLabel, st.st_dev, st.st_ino});
    }
    return t;
}

DriveTable DriveTable::FromMountInfo(const std::string& mountinfo, const std::string& sysRoot,
                                     const std::string& byLabelDir) {
    DriveTable t;
    t.drives_ = TableBuilder(sysRoot, byLabelDir, false).Build(mountinfo);
    return t;
}

bool DriveTable::Inject(char letter, const std::string& dir) {
    letter = DriveLetter(letter);
    if (letter == 0) return false;
    // The walk opens its root without following links, so the drive stands for the
    // directory itself, not a link to it.
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) return false;
    Drive d{letter, real, std::string{letter} + kNoLabel, 0, 0};
    free(real);
    int fd = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        d.dev = st.st_dev;
        d.ino = st.st_ino;
    }
    close(fd);
    std::erase_if(drives_, [&](const Drive& x) { return x.letter == letter; });
    auto at = std::find_if(drives_.begin(), drives_.end(),
                           [&](const Drive& x) { return x.letter > letter; });
    drives_.insert(at, std::move(d));
    return true;
}

const Drive* DriveTable::Find(char letter) const {
    letter = DriveLetter(letter);
    if (letter == 0) return nullptr;
    for (const Drive& d : drives_) {
        if (d.letter == letter) return &d;
    }
    return nullptr;
}

bool Reaches(const Drive& outer, const Drive& inner) {
    // One directory under two names: a bind mount of it, or a path through a link.
    if (outer.dev != 0 && outer.dev == inner.dev && outer.ino == inner.ino) return true;
    const std::string& o = outer.root;
    const std::string& i = inner.root;
    const bool below =
        i.compare(0, o.size(), o) == 0 && (i.size() == o.size() || o == "/" || i[o.size()] == '/');
    if (!below) return false;
    // A walk never enters another mount: the inner root must be in the outer root's.
    struct statx a, b;
    const unsigned mask = STATX_INO | STATX_MNT_ID;
    if (statx(AT_FDCWD, o.c_str(), AT_NO_AUTOMOUNT, mask, &a) != 0 ||
        statx(AT_FDCWD, i.c_str(), AT_NO_AUTOMOUNT, mask, &b) != 0) {
        return false;
    }
    if ((a.stx_mask & b.stx_mask & STATX_MNT_ID) != 0) return a.stx_mnt_id == b.stx_mnt_id;
    return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

std::vector<std::string> MountPointsFromSystem() {
    std::vector<std::string> points;
    std::istringstream in(ReadMountInfo());
    std::string line;
    while (std::getline(in, line)) {
        Mount m;
        if (ParseMountLine(line, m)) points.push_back(std::move(m.mountPoint));
    }
    return points;
}

DriveTable& Drives() {
    std::optional<DriveTable>& t = Installed();
    if (!t) t = DriveTable::FromSystem();
    return *t;
}

void SetDrives(DriveTable table) {
    Installed() = std::move(table);
}

}  // namespace platform
