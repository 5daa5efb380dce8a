#include "platform/deleter.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace platform {
namespace {

// What the deletion asks of the file that stands at a name.
constexpr unsigned kCheckMask = kIdentityMask | STATX_NLINK | STATX_MODE;
constexpr int kNoFollow = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
constexpr int kSetAsideTries = 100;

// A single component: not empty, not "." or "..", no '/'. Anything else could reach a
// directory other than the one the file was found in.
bool IsPlainComponent(const std::string& c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos &&
           c.find('\0') == std::string::npos;
}

// A file system that does not know RENAME_NOREPLACE (NFS, CIFS, most FUSE layers).
bool NoReplaceUnsupported(int err) {
    return err == EINVAL || err == ENOSYS;
}

// A file system without hard links (exFAT, FAT, many FUSE layers).
bool LinksUnsupported(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK || err == EXDEV;
}

class FdCloser {
  public:
    FdCloser(DirEnumerator& fs, int fd) : fs_(fs), fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) fs_.CloseDir(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) fs_.CloseDir(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    DirEnumerator& fs_;
    int fd_;
};

Timestamp TimeOf(const struct statx_timestamp& t) {
    return {t.tv_sec, t.tv_nsec};
}

DeleteOutcome Result(DeleteResult r, int err = 0, std::string keptAs = {}) {
    DeleteOutcome out;
    out.result = r;
    out.error = err;
    out.keptAs = std::move(keptAs);
    return out;
}

DeleteOutcome Refused(int err) {
    return Result(IsOutOfRoom(err) ? DeleteResult::NoRoom : DeleteResult::Failed, err);
}

// `name` with the set-aside suffix ("-n" added from the second try on), the name cut where
// the whole would exceed NAME_MAX, never inside a UTF-8 character.
std::string SetAsideName(const std::string& name, int n) {
    std::string suffix(kSetAsideSuffix);
    if (n > 1) suffix += "-" + std::to_string(n);
    std::size_t keep = name.size();
    if (keep + suffix.size() > NAME_MAX) {
        keep = NAME_MAX - suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return name.substr(0, keep) + suffix;
}

bool IsDirectory(DirEnumerator& fs, int fd, DirIdentity expected) {
    struct statx stx;
    return fs.Statx(fd, "", AT_EMPTY_PATH, STATX_INO, &stx) == 0 && DirIdentityOf(stx) == expected;
}

}  // namespace

bool IsOutOfRoom(int err) {
    return err == ENOSPC || err == EDQUOT;
}

// The held inode of a file and what it is now.
struct Deleter::Held {
    int pin = -1;
    struct statx stx {};
    bool hasGeneration = false;
    uint32_t generation = 0;
};

std::string Deleter::DrawPrivateName() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(kPrivatePrefix);
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return name;
}

bool Deleter::IsPrivateName(std::string_view name) {
    if (name.size() != kPrivatePrefix.size() + 32 ||
        name.substr(0, kPrivatePrefix.size()) != kPrivatePrefix)
        return false;
    for (char c : name.substr(kPrivatePrefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

DeleteResult Deleter::Delete(const std::string& rootDir, DirIdentity root,
                             const std::vector<DirStep>& steps, const std::string& name,
                             const FileIdentity& found, int* err) {
    DeleteTarget t;
    t.rootDir = rootDir;
    t.root = root;
    t.steps = steps;
    t.name = name;
    t.found = found;
    const DeleteOutcome out = Delete(t);
    if (err) *err = out.error;
    return out.result;
}

DeleteOutcome Deleter::Delete(const DeleteTarget& t, bool lastResort) {
    if (!IsPlainComponent(t.name)) return Result(DeleteResult::Failed, EINVAL);
    if (t.found.unsure) return Result(DeleteResult::Replaced);
    FdCloser dir(fs_, OpenContainingDir(t));
    if (dir.get() < 0) return Result(DeleteResult::Unreachable);
    // Held until the end: while it is open, the inode's number cannot go to another file.
    Held held;
    FdCloser pin(fs_, fs_.OpenPath(dir.get(), t.name.c_str()));
    if (pin.get() < 0) {
        return errno == ENOENT ? Result(DeleteResult::Vanished)
                               : Result(DeleteResult::Failed, errno);
    }
    held.pin = pin.get();
    if (!StatHeld(held.pin, held)) return Result(DeleteResult::Failed, errno);
    if (!IsStillFound(t.found, held)) return Result(DeleteResult::Replaced);
    return RemoveChecked(dir.get(), held, t,
                         t.privateName.empty() ? DrawPrivateName() : t.privateName, lastResort);
}

// The root, then each directory on the way, never following a link, each checked to be the
// directory walked. -1 when any step fails.
int Deleter::OpenContainingDir(const DeleteTarget& t) {
    FdCloser dir(fs_, fs_.OpenDir(AT_FDCWD, t.rootDir.c_str()));
    if (dir.get() < 0 || !IsDirectory(fs_, dir.get(), t.root)) return -1;
    for (const DirStep& step : t.steps) {
        if (!IsPlainComponent(step.name)) return -1;
        dir.reset(fs_.OpenDir(dir.get(), step.name.c_str()));
        if (dir.get() < 0 || !IsDirectory(fs_, dir.get(), step.id)) return -1;
    }
    return dir.release();
}

bool Deleter::StatHeld(int pin, Held& held) {
    if (fs_.Statx(pin, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kCheckMask, &held.stx) != 0) {
        return false;
    }
    held.hasGeneration = fs_.HandleStamp(pin, "", AT_EMPTY_PATH, &held.generation) == 0;
    return true;
}

bool Deleter::IsStillFound(const FileIdentity& found, const Held& now) const {
    const uint32_t* gen = now.hasGeneration ? &now.generation : nullptr;
    if (IsFoundFile(found, now.stx, gen)) return true;
    if (found.born) return false;  // our own unlinks leave a birth time alone
    const auto it = unlinked_.find({found.dev, found.ino});
    return it != unlinked_.end() && it->second.first == found.stamp &&
           TimeOf(now.stx.stx_ctime) == it->second.second && IsFoundFile(found, now.stx, gen, true);
}

// The file held as `held` stands at t.name and is the one found: moves the name to `priv`,
// and unlinks that only if it still names the held inode unchanged.
DeleteOutcome Deleter::RemoveChecked(int dir, const Held& held, const DeleteTarget& t,
                                     const std::string& priv, bool lastResort) {
    // What the held file is expected to be at the private name: as found, or as the giving up
    // of its blocks left it.
    FileIdentity expected = t.found;
    bool emptied = false;
    int moved = MoveToPrivate(dir, t.name, priv);
    if (moved != 0 && IsOutOfRoom(errno) && lastResort) {
        emptied = MakeRoom(held, t, expected);
        if (emptied) moved = MoveToPrivate(dir, t.name, priv);
        if (moved != 0 && IsOutOfRoom(errno)) return UnlinkInPlace(dir, held, t, emptied);
    }
    if (moved != 0) {
        DeleteOutcome out = errno == ENOENT ? Result(DeleteResult::Vanished) : Refused(errno);
        out.emptied = emptied;
        return out;
    }
    // The held inode's number is the found one and no other file can have it meanwhile, so
    // device and inode tell whether the private name holds it; the rename itself moved the
    // change time, which therefore is not compared.
    struct statx at;
    if (fs_.Statx(dir, priv.c_str(), kNoFollow, kCheckMask, &at) != 0) {
        // Nobody else knows the private name: it went with the directory, or the file system
        // no longer answers; the journal's record finds it if it is still there.
        return Result(DeleteResult::Stranded, errno, priv);
    }
    const uint32_t* gen = held.hasGeneration ? &held.generation : nullptr;
    const bool isHeld =
        at.stx_ino == held.stx.stx_ino && at.stx_dev_major == held.stx.stx_dev_major &&
        at.stx_dev_minor == held.stx.stx_dev_minor && IsFoundFile(expected, at, gen, true);
    if (!isHeld || (t.onlyWhileLinked && at.stx_nlink < 2)) {
        DeleteOutcome out = PutBack(dir, priv, t.name, S_ISDIR(at.stx_mode));
        out.emptied = emptied;
        return out;
    }
    if (fs_.Unlink(dir, priv.c_str()) != 0) {
        const int unlinkError = errno;
        DeleteOutcome out = PutBack(dir, priv, t.name, false);
        if (out.result == DeleteResult::Replaced) out = Refused(unlinkError);
        out.error = unlinkError;
        out.emptied = emptied;
        return out;
    }
    if (at.stx_nlink > 1) NoteUnlinked(held.pin, t.found);
    return Result(DeleteResult::Deleted);
}

// Gives up the held file's own blocks, so that the file system has room for the move: only a
// regular file with no other name (its content is the user's to let go) that takes room.
// The file is reopened through the held inode itself, never by its name, and the change is
// made durable, so that the freed blocks can be used at once. `expected` becomes the file as
// it is then. False when nothing was freed.
bool Deleter::MakeRoom(const Held& held, const DeleteTarget& t, FileIdentity& expected) {
    if (!S_ISREG(held.stx.stx_mode) || held.stx.stx_nlink != 1 || held.stx.stx_size == 0 ||
        t.onlyWhileLinked) {
        return false;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", held.pin);
    // Non-blocking: a lease another program holds on the file is not waited for.
    const int fd = open(self, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct statx after;
    const bool freed = fs_.Statx(fd, "", AT_EMPTY_PATH, kCheckMask, &after) == 0 &&
                       after.stx_ino == held.stx.stx_ino && ftruncate(fd, 0) == 0 &&
                       fsync(fd) == 0 && fs_.Statx(fd, "", AT_EMPTY_PATH, kCheckMask, &after) == 0;
    close(fd);
    if (freed) {
        expected.size = 0;
        expected.written = TimeOf(after.stx_mtime);
    }
    return freed;
}

int Deleter::MoveToPrivate(int dir, const std::string& name, const std::string& priv) {
    if (fs_.Rename(dir, name.c_str(), priv.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!NoReplaceUnsupported(errno)) return -1;
    // Without RENAME_NOREPLACE: a plain rename onto a private name that is free. Only a
    // program that guessed 128 random bits could take it first.
    const int free = NameFree(dir, priv);
    if (free != 1) {
        if (free == 0) errno = EEXIST;
        return -1;
    }
    return fs_.Rename(dir, name.c_str(), priv.c_str(), 0);
}

// 1 when nothing stands at `name`, 0 when something does, -1 when that cannot be told.
int Deleter::NameFree(int dir, const std::string& name) {
    struct statx stx;
    if (fs_.Statx(dir, name.c_str(), kNoFollow, 0, &stx) == 0) return 0;
    return errno == ENOENT ? 1 : -1;
}

// Back from the private name to `name` without replacing whatever took it meanwhile (then
// beside it); where the file system has no way back that cannot replace a file, beside it.
DeleteOutcome Deleter::PutBack(int dir, const std::string& priv, const std::string& name,
                               bool isDir) {
    if (fs_.Rename(dir, priv.c_str(), name.c_str(), RENAME_NOREPLACE) == 0) {
        return Result(DeleteResult::Replaced);
    }
    if (errno == EEXIST) {
        for (int n = 1; n <= kSetAsideTries; ++n) {
            const std::string aside = SetAsideName(name, n);
            if (fs_.Rename(dir, priv.c_str(), aside.c_str(), RENAME_NOREPLACE) == 0) {
                return Result(DeleteResult::SetAside, 0, aside);
            }
            if (errno != EEXIST) break;
        }
    }
    if (NoReplaceUnsupported(errno)) return PutBesideWithoutReplace(dir, priv, name, isDir);
    return Result(DeleteResult::Stranded, errno, priv);
}

// Without RENAME_NOREPLACE. A file: a second name, which never replaces anything, then the
// private one goes; without hard links, the set-aside name (PlainRenameBeside), never a plain
// rename onto its own name, where a file made meanwhile would be replaced. A directory: a
// plain rename, which never replaces a file or a directory that holds anything.
DeleteOutcome Deleter::PutBesideWithoutReplace(int dir, const std::string& priv,
                                               const std::string& name, bool isDir) {
    if (isDir) return PlainRenameBeside(dir, priv, name, 0);
    for (int n = 0; n <= kSetAsideTries; ++n) {
        const std::string to = n == 0 ? name : SetAsideName(name, n);
        if (fs_.Link(dir, priv.c_str(), to.c_str()) == 0) {
            if (fs_.Unlink(dir, priv.c_str()) != 0)
                return Result(DeleteResult::Stranded, errno, priv);
            return n == 0 ? Result(DeleteResult::Replaced) : Result(DeleteResult::SetAside, 0, to);
        }
        if (LinksUnsupported(errno)) return PlainRenameBeside(dir, priv, name, 1);
        if (errno != EEXIST) return Result(DeleteResult::Stranded, errno, priv);
    }
    return Result(DeleteResult::Stranded, EEXIST, priv);
}

// The first of `name` (when `from` is 0) and its set-aside names from `from` on that is free
// when looked at, by a plain rename: only a program that makes that very name in the instant
// between the look and the rename could lose a file to it.
DeleteOutcome Deleter::PlainRenameBeside(int dir, const std::string& priv, const std::string& name,
                                         int from) {
    for (int n = from; n <= kSetAsideTries; ++n) {
        const std::string to = n == 0 ? name : SetAsideName(name, n);
        const int free = NameFree(dir, to);
        if (free < 0) return Result(DeleteResult::Stranded, errno, priv);
        if (free == 0) continue;
        if (fs_.Rename(dir, priv.c_str(), to.c_str(), 0) == 0) {
            return n == 0 ? Result(DeleteResult::Replaced) : Result(DeleteResult::SetAside, 0, to);
        }
        // Taken in that instant by something the rename would not replace.
        if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOTDIR && errno != EISDIR) {
            return Result(DeleteResult::Stranded, errno, priv);
        }
    }
    return Result(DeleteResult::Stranded, EEXIST, priv);
}

// The last resort: the name is unlinked once it is seen to hold the held inode still.
DeleteOutcome Deleter::UnlinkInPlace(int dir, const Held& held, const DeleteTarget& t,
                                     bool emptied) {
    DeleteOutcome out;
    struct statx at;
    if (t.onlyWhileLinked && held.stx.stx_nlink < 2) {
        out = Result(DeleteResult::Replaced);
    } else if (fs_.Statx(dir, t.name.c_str(), kNoFollow, STATX_INO, &at) != 0 ||
               at.stx_ino != held.stx.stx_ino) {
        out = Result(DeleteResult::Replaced);
    } else if (fs_.Unlink(dir, t.name.c_str()) != 0) {
        out = Refused(errno);
    } else {
        if (held.stx.stx_nlink > 1) NoteUnlinked(held.pin, t.found);
        out = Result(DeleteResult::Deleted);
    }
    out.emptied = emptied && out.result != DeleteResult::Deleted;
    return out;
}

DeleteOutcome Deleter::Finish(const DeleteTarget& t) {
    if (!IsPlainComponent(t.name) || !IsPrivateName(t.privateName)) {
        return Result(DeleteResult::Failed, EINVAL);
    }
    FdCloser dir(fs_, OpenContainingDir(t));
    if (dir.get() < 0) return Result(DeleteResult::Unreachable);
    const std::string& priv = t.privateName;
    Held held;
    FdCloser pin(fs_, fs_.OpenPath(dir.get(), priv.c_str()));
    if (pin.get() < 0) {
        return errno == ENOENT ? Result(DeleteResult::Vanished)
                               : Result(DeleteResult::Stranded, errno, priv);
    }
    held.pin = pin.get();
    if (!StatHeld(held.pin, held)) return Result(DeleteResult::Stranded, errno, priv);
    // Nothing holds the file between the cut and now: only a birth time or a handle's stamp
    // tells it from a successor, and the move itself changed its change time.
    const FileIdentity& f = t.found;
    const bool sure = (f.born || f.hasGeneration) && !f.unsure;
    const uint32_t* gen = held.hasGeneration ? &held.generation : nullptr;
    if (sure && IsFoundFile(f, held.stx, gen, true) &&
        (!t.onlyWhileLinked || held.stx.stx_nlink >= 2)) {
        if (fs_.Unlink(dir.get(), priv.c_str()) == 0) return Result(DeleteResult::Deleted);
        return Result(DeleteResult::Stranded, errno, priv);
    }
    return PutBack(dir.get(), priv, t.name, S_ISDIR(held.stx.stx_mode));
}

// The unlink moved the change time of the file's other names; remembered, so that a marked
// other name of the same file is still known as the file found.
void Deleter::NoteUnlinked(int pin, const FileIdentity& found) {
    if (found.born) return;
    struct statx after;
    if (fs_.Statx(pin, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_CTIME, &after) != 0) return;
    unlinked_[{found.dev, found.ino}] = {found.stamp, TimeOf(after.stx_ctime)};
}

}  // namespace platform
