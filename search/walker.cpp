#include "search/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "platform/sjis.h"
#include "search/filelist.h"
#include "search/formats.h"

namespace search {

namespace {

// Descriptors kept open for the deepest levels of the walk; the root's stays open as well.
// Shallower levels are closed and reopened through ".." on the way back up.
constexpr std::size_t kOpenLevels = 32;

// One directory of the current path. Its entries are read whole when the level is entered,
// so the descriptor is needed only to stat its files and open its subdirectories.
struct Level {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    const TDirRecord* dir = nullptr;
    std::vector<platform::RawDirEntry> entries;
    std::size_t next = 0;
};

// The user the walk runs as, looked up once per walk rather than once per file.
struct Identity {
    uid_t uid = geteuid();
    gid_t gid = getegid();
};

uint8_t AttrOf(const platform::RawDirEntry& e, const struct stat& st, const Identity& me) {
    const uint8_t attr = e.name[0] == '.' ? 0x02 : 0x00;
    if (me.uid == 0) return attr;
    mode_t writeBit = S_IWOTH;
    if (st.st_uid == me.uid) {
        writeBit = S_IWUSR;
    } else if (st.st_gid == me.gid) {
        writeBit = S_IWGRP;
    }
    return (st.st_mode & writeBit) ? attr : static_cast<uint8_t>(attr | 0x01);
}

unsigned char TypeOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISLNK(mode)) return DT_LNK;
    return DT_UNKNOWN;  // sockets, FIFOs, devices: never candidates
}

class Walk {
  public:
    Walk(FileList& list, char drive, MessagePump& pump, platform::DirEnumerator& fs)
        : list_(list), drive_(drive), pump_(pump), fs_(fs) {}
    ~Walk();

    void Run(const std::string& hostRoot);

  private:
    bool EnterRoot(const std::string& hostRoot);
    void HandleEntry(Level& level, const platform::RawDirEntry& e);
    void ConsiderFile(Level& level, const platform::RawDirEntry& e, struct stat* st);
    bool Descend(Level& level, const platform::RawDirEntry& e);
    Level& Push(int fd, const struct stat& st, const TDirRecord* dir);
    void PopToParent();
    int Reopen(std::size_t index, int childFd);
    bool IsAncestor(const struct stat& st) const;

    FileList& list_;
    char drive_;
    MessagePump& pump_;
    platform::DirEnumerator& fs_;
    std::deque<Level> levels_;  // [0, depth_) in use, the rest keep their capacity; a deque
                                // so that a level stays put while deeper ones are added
    std::size_t depth_ = 0;
    dev_t rootDev_ = 0;
    Identity me_;
    std::string sjis_;  // the entry name in Shift-JIS, reused
    std::string path_;  // a subdirectory's display path, reused
};

Walk::~Walk() {
    for (std::size_t i = 0; i < depth_; ++i) {
        if (levels_[i].fd >= 0) fs_.CloseDir(levels_[i].fd);
    }
}

bool Walk::EnterRoot(const std::string& hostRoot) {
    const int fd = fs_.OpenDir(AT_FDCWD, hostRoot.c_str());
    if (fd < 0) return false;
    struct stat st {};
    if (fs_.StatFd(fd, &st) != 0) {
        fs_.CloseDir(fd);
        return false;
    }
    rootDev_ = st.st_dev;
    const char root[] = {drive_, ':', '\\'};
    Push(fd, st, list_.AddDir(nullptr, {}, std::string_view(root, 3), drive_, st.st_dev));
    return true;
}

Level& Walk::Push(int fd, const struct stat& st, const TDirRecord* dir) {
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.fd = fd;
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    level.dir = dir;
    level.entries.clear();
    level.next = 0;
    // A directory that fails part-way keeps the entries read before the failure: they
    // are handled, then the directory ends, as a streaming enumeration would.
    fs_.ReadEntries(fd, level.entries);
    if (depth_ > kOpenLevels + 1) {
        Level& old = levels_[depth_ - 1 - kOpenLevels];
        if (old.fd >= 0) {
            fs_.CloseDir(old.fd);
            old.fd = -1;
        }
    }
    return level;
}

bool Walk::IsAncestor(const struct stat& st) const {
    for (std::size_t i = 0; i < depth_; ++i) {
        if (levels_[i].dev == st.st_dev && levels_[i].ino == st.st_ino) return true;
    }
    return false;
}

// Opens level `index` again, first through ".." of its open child, else component by
// component from the nearest open ancestor; either way checked against the identity saved
// when the level was entered. -1 when the directory is gone or was moved.
int Walk::Reopen(std::size_t index, int childFd) {
    const Level& level = levels_[index];
    struct stat st {};
    const auto matches = [&](int fd, const Level& l) {
        return fs_.StatFd(fd, &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino;
    };
    int fd = childFd >= 0 ? fs_.OpenDir(childFd, "..") : -1;
    if (fd >= 0 && matches(fd, level)) return fd;
    if (fd >= 0) fs_.CloseDir(fd);
    std::size_t from = index;
    while (from > 0 && levels_[from].fd < 0) --from;
    // The levels just above `index` are kept open on the way: they are the next ones needed.
    fd = levels_[from].fd;
    for (std::size_t i = from + 1; i <= index && fd >= 0; ++i) {
        const std::string name(levels_[i].dir->HostName);
        const int next = fs_.OpenDir(fd, name.c_str());
        if (i - 1 > from && i - 1 + kOpenLevels <= index) fs_.CloseDir(fd);
        if (i - 1 > from && i - 1 + kOpenLevels > index) levels_[i - 1].fd = fd;
        fd = next;
        if (fd >= 0 && !matches(fd, levels_[i])) {
            fs_.CloseDir(fd);
            fd = -1;
        }
    }
    return fd;
}

// Ends the innermost level and gets its parent's descriptor back.
void Walk::PopToParent() {
    Level& child = levels_[--depth_];
    if (depth_ > 0 && levels_[depth_ - 1].fd < 0) {
        Level& parent = levels_[depth_ - 1];
        parent.fd = Reopen(depth_ - 1, child.fd);
        if (parent.fd < 0) parent.next = parent.entries.size();  // unreachable: it ends
    }
    if (child.fd >= 0) fs_.CloseDir(child.fd);
    child.fd = -1;
    child.entries.clear();  // the names go; the capacity stays for the next directory here
}

bool Walk::Descend(Level& level, const platform::RawDirEntry& e) {
    const int fd = fs_.OpenDir(level.fd, e.name.c_str());
    if (fd < 0) return false;  // unreadable: ends silently, the parent goes on
    struct stat st {};
    if (fs_.StatFd(fd, &st) != 0 || st.st_dev != rootDev_ || IsAncestor(st)) {
        fs_.CloseDir(fd);
        return false;
    }
    platform::HostNameToSjis(e.name, sjis_);
    path_.assign(level.dir->Path);
    path_ += sjis_;
    path_ += '\\';
    Push(fd, st, list_.AddDir(level.dir, e.name, path_, drive_, st.st_dev));
    return true;
}

void Walk::ConsiderFile(Level& level, const platform::RawDirEntry& e, struct stat* st) {
    const bool exact = platform::HostNameToSjis(e.name, sjis_);
    if (!ExtCheck(ExtensionOf(sjis_))) return;
    struct stat own {};
    if (st == nullptr) {
        if (fs_.StatAt(level.fd, e.name.c_str(), &own) != 0) return;
        st = &own;
    }
    if (!S_ISREG(st->st_mode) && !S_ISLNK(st->st_mode)) return;
    TFindRecord rec{};
    rec.Attr = AttrOf(e, *st, me_);
    rec.Time = PackDosTime(st->st_mtim.tv_sec);
    rec.Size = st->st_size;
    rec.NameInexact = !exact;
    rec.Name = sjis_;
    if (!exact || sjis_ != e.name) rec.HostName = e.name;
    rec.Ino = st->st_ino;
    list_.Insert(rec, level.dir);
    ++list_.Progress().found;
}

// One entry of the innermost level. Returns with a new innermost level when the entry was a
// directory that is now being walked.
void Walk::HandleEntry(Level& level, const platform::RawDirEntry& e) {
    struct stat st {};
    unsigned char type = e.type;
    bool statted = false;
    if (type == DT_UNKNOWN) {
        if (fs_.StatAt(level.fd, e.name.c_str(), &st) != 0) return;
        type = TypeOfMode(st.st_mode);
        statted = true;
    }
    if (type == DT_DIR) {
        Descend(level, e);
    } else if (type == DT_REG || type == DT_LNK) {
        ConsiderFile(level, e, statted ? &st : nullptr);
    }
}

void Walk::Run(const std::string& hostRoot) {
    if (!EnterRoot(hostRoot)) return;
    while (depth_ > 0) {
        Level& level = levels_[depth_ - 1];
        if (level.next >= level.entries.size() || SearchAborted != 0) {
            PopToParent();
            if (depth_ > 0) pump_.Pump();  // the parent's step that walked this directory
            continue;
        }
        const platform::RawDirEntry& e = level.entries[level.next++];
        ++list_.Progress().entries;
        const std::size_t depthBefore = depth_;
        HandleEntry(level, e);
        if (depth_ == depthBefore) pump_.Pump();
    }
}

}  // namespace

void AllFileSearchCore(FileList& list, char drive, const std::string& hostRoot, MessagePump& pump,
                       platform::DirEnumerator& fs) {
    {
        Walk walk(list, drive, pump, fs);
        walk.Run(hostRoot);
    }
    list.FinishInsertionOrAbort(pump);
}

}  // namespace search
