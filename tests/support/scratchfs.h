// Real file systems made for one test: a loop image formatted with Debian's tools (ext2 and
// ext4 with 128-byte inodes, as old file systems have them; ext4, xfs, btrfs; exFAT through
// its FUSE driver), tmpfs or ramfs, and bindfs (FUSE) over any directory. Each is mounted in
// a mount namespace of the test's own, so nothing reaches the machine, and goes again with
// its image when the test ends.
//
// InScratchFs runs a test body in a child process inside such a namespace with the file
// system mounted; the body uses GoogleTest's assertions as usual, and the child's failures
// fail the test. Where the file system cannot be had here (not root, no namespaces, a tool
// or kernel module missing), the test is skipped and the reason said.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace test_support {

enum class FsKind {
    Ext2Small,  // ext2, 128-byte inodes: times in whole seconds, no birth time
    Ext4Small,  // ext4 made with -I 128: the same limits
    Ext4,       // ext4 as Debian makes it: nanoseconds, birth times
    Xfs,
    Btrfs,
    Exfat,  // exFAT through exfat-fuse: no links, no RENAME_NOREPLACE, coarse times
    Tmpfs,
    Ramfs,       // no birth time
    Bindfs,      // bindfs over a tmpfs: FUSE, no RENAME_NOREPLACE
    BindfsExt4,  // bindfs over an ext4 image, so that it can be filled
};

inline const char* FsName(FsKind k) {
    switch (k) {
        case FsKind::Ext2Small:
            return "ext2 (128-byte inodes)";
        case FsKind::Ext4Small:
            return "ext4 (128-byte inodes)";
        case FsKind::Ext4:
            return "ext4";
        case FsKind::Xfs:
            return "xfs";
        case FsKind::Btrfs:
            return "btrfs";
        case FsKind::Exfat:
            return "exFAT (FUSE)";
        case FsKind::Tmpfs:
            return "tmpfs";
        case FsKind::Ramfs:
            return "ramfs";
        case FsKind::Bindfs:
            return "bindfs over tmpfs";
        case FsKind::BindfsExt4:
            return "bindfs over ext4";
    }
    return "?";
}

inline void PrintTo(FsKind k, std::ostream* os) {
    *os << FsName(k);
}

// Status of a body that could not have its file system; its reason is on stderr.
constexpr int kNoScratchFs = 77;

// Runs `argv`, its output kept in `*out` (stdout and stderr together). The exit status, or
// -1 when it could not be run or was killed.
inline int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr) {
    char tmpl[] = "/tmp/rumoxit-tool-XXXXXX";
    const int log = mkstemp(tmpl);
    if (log >= 0) unlink(tmpl);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    const bool ran = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    if (out && log >= 0) {
        out->clear();
        char buf[4096];
        lseek(log, 0, SEEK_SET);
        for (ssize_t n; (n = read(log, buf, sizeof buf)) > 0;) out->append(buf, n);
    }
    if (log >= 0) close(log);
    return ran ? WEXITSTATUS(status) : -1;
}

inline bool IsMountPoint(const std::string& dir) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        fields >> id >> parent >> devno >> root >> point;
        if (point == dir) return true;
    }
    return false;
}

// One mounted scratch file system. Made only inside a mount namespace of the caller's own.
class ScratchFs {
  public:
    // Makes and mounts a file system of `kind` with room for about `megabytes` (more where
    // the kind needs it). Null, with the reason in *why, when it cannot be had here.
    static std::unique_ptr<ScratchFs> Make(FsKind kind, int megabytes, std::string* why) {
        auto fs = std::unique_ptr<ScratchFs>(new ScratchFs(kind));
        if (!fs->Mount(megabytes, why)) return nullptr;
        return fs;
    }
    ~ScratchFs() { Unmount(); }
    ScratchFs(const ScratchFs&) = delete;
    ScratchFs& operator=(const ScratchFs&) = delete;

    FsKind kind() const { return kind_; }
    // The mounted file system's root.
    const std::string& path() const { return mountPoint_; }
    std::string operator/(const std::string& rel) const { return mountPoint_ + "/" + rel; }

    // Makes this mount read-only (EROFS for every change), or writable again.
    bool SetReadOnly(bool readOnly) const {
        const unsigned long flags = MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0);
        return mount(nullptr, mountPoint_.c_str(), nullptr, flags, nullptr) == 0;
    }

    // Fills the file system to the last block and the last inode that the writes here can
    // take: a filler file first, then empty files in `dir` (relative; created) until no name
    // fits, so that the directory's blocks are full too, then the filler again. Returns the
    // number of empty files made.
    int Fill(const std::string& dir) const {
        const std::string d = *this / dir;
        std::filesystem::create_directories(d);
        const std::string filler = *this / ".filler";
        GrowUntilFull(filler);
        int made = 0;
        for (;; ++made) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%07d", made);
            const int fd = open((d + name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            if (fd < 0) break;
            close(fd);
        }
        GrowUntilFull(filler);
        sync();
        return made;
    }

  private:
    explicit ScratchFs(FsKind kind) : kind_(kind) {}

    static void GrowUntilFull(const std::string& file) {
        const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);
        if (fd < 0) return;
        static const std::string block(65536, 'f');
        for (std::size_t chunk = block.size(); chunk > 0;) {
            if (write(fd, block.data(), chunk) < 0) chunk /= 2;  // the last blocks, piece by piece
        }
        fsync(fd);
        close(fd);
    }

    bool Fail(std::string* why, const std::string& what, const std::string& out = {}) {
        if (why) *why = std::string(FsName(kind_)) + ": " + what + (out.empty() ? "" : ": " + out);
        return false;
    }

    bool Mount(int megabytes, std::string* why) {
        mountPoint_ = work_.Mkdir("mnt");
        switch (kind_) {
            case FsKind::Tmpfs:
            case FsKind::Ramfs: {
                const char* type = kind_ == FsKind::Tmpfs ? "tmpfs" : "ramfs";
                // ramfs has no limits at all: never fill one.
                const std::string size = "size=" + std::to_string(megabytes) +
                                         "m,nr_inodes=" + std::to_string(megabytes * 256);
                if (mount(type, mountPoint_.c_str(), type, 0,
                          kind_ == FsKind::Tmpfs ? size.c_str() : nullptr) != 0)
                    return Fail(why, std::string("mount: ") + std::strerror(errno));
                mounted_ = true;
                return true;
            }
            case FsKind::Bindfs:
            case FsKind::BindfsExt4: {
                below_ =
                    Make(kind_ == FsKind::Bindfs ? FsKind::Tmpfs : FsKind::Ext4, megabytes, why);
                if (!below_) return false;
                return StartFuse({"bindfs", "-f", below_->path(), mountPoint_}, why);
            }
            default:
                return MountImage(megabytes, why);
        }
    }

    bool MountImage(int megabytes, std::string* why) {
        image_ = work_ / "image";
        int mb = megabytes;
        std::vector<std::string> mkfs;
        switch (kind_) {
            case FsKind::Ext2Small:
                mkfs = {"mkfs.ext2", "-q", "-F", "-I", "128", "-m", "0", image_};
                break;
            case FsKind::Ext4Small:
                mkfs = {"mkfs.ext4", "-q", "-F", "-I", "128", "-m", "0", image_};
                break;
            case FsKind::Ext4:
                mkfs = {"mkfs.ext4", "-q", "-F", "-I", "256", "-m", "0", image_};
                break;
            case FsKind::Xfs:
                mb = std::max(mb, 300);
                mkfs = {"mkfs.xfs", "-q", "-f", image_};
                break;
            case FsKind::Btrfs:
                mb = std::max(mb, 120);
                mkfs = {"mkfs.btrfs", "-q", "-f", image_};
                break;
            case FsKind::Exfat:
                mkfs = {"mkfs.exfat", image_};
                break;
            default:
                return Fail(why, "not an image kind");
        }
        const int img = open(image_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        const bool sized = img >= 0 && ftruncate(img, static_cast<off_t>(mb) << 20) == 0;
        if (img >= 0) close(img);
        if (!sized) return Fail(why, "cannot make the image");
        std::string out;
        const int made = RunTool(mkfs, &out);
        if (made != 0)
            return Fail(why, mkfs[0] + (made == 127 ? " is not installed" : " failed"), out);
        // A loop device of the image's own; mount(8) would hide which it took.
        if (RunTool({"losetup", "--find", "--show", image_}, &out) != 0)
            return Fail(why, "losetup failed", out);
        loop_ = out.substr(0, out.find('\n'));
        if (kind_ ==
            FsKind::Exfat)  // -d keeps it in the foreground (its debug output goes nowhere).
            return StartFuse({"mount.exfat-fuse", "-d", loop_, mountPoint_}, why);
        const char* type = kind_ == FsKind::Ext2Small ? "ext2"
                           : kind_ == FsKind::Xfs     ? "xfs"
                           : kind_ == FsKind::Btrfs   ? "btrfs"
                                                      : "ext4";
        if (mount(loop_.c_str(), mountPoint_.c_str(), type, 0, nullptr) != 0)
            return Fail(why, std::string("mount: ") + std::strerror(errno));
        mounted_ = true;
        return true;
    }

    // A FUSE daemon in the foreground, as a child that dies with this process; ready once
    // its mount shows in mountinfo.
    bool StartFuse(const std::vector<std::string>& argv, std::string* why) {
        if (access("/dev/fuse", R_OK | W_OK) != 0) return Fail(why, "no /dev/fuse");
        daemon_ = fork();
        if (daemon_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        for (int i = 0; i < 1000; ++i) {  // up to 10 s for the daemon to mount
            if (IsMountPoint(mountPoint_)) {
                mounted_ = true;
                return true;
            }
            int status = 0;
            if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = -1;
                return Fail(why, argv[0] + (WIFEXITED(status) && WEXITSTATUS(status) == 127
                                                ? std::string(" is not installed")
                                                : std::string(" did not mount")));
            }
            const struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        return Fail(why, argv[0] + " did not mount in time");
    }

    void Unmount() {
        if (mounted_) {
            SetReadOnly(false);
            umount2(mountPoint_.c_str(), daemon_ > 0 ? MNT_DETACH : 0);
            mounted_ = false;
        }
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
            daemon_ = -1;
        }
        if (!loop_.empty()) RunTool({"losetup", "--detach", loop_});
        below_.reset();
    }

    FsKind kind_;
    TempDir work_;  // the image and the mount point
    std::string mountPoint_;
    std::string image_;
    std::string loop_;   // the loop device, when an image is mounted
    pid_t daemon_ = -1;  // the FUSE daemon, when one serves the mount
    bool mounted_ = false;
    std::unique_ptr<ScratchFs> below_;  // what a bindfs layer shows
};

// Runs `body` with a fresh file system of `kind` mounted, in a child process with a mount
// namespace of its own. GoogleTest assertions in the body work as in the test itself: a
// failure there fails the test. Skips the test, saying why, where the file system cannot be
// made here.
inline void InScratchFs(FsKind kind, int megabytes, const std::function<void(ScratchFs&)>& body) {
    std::fflush(stdout);
    char tmpl[] = "/tmp/rumoxit-why-XXXXXX";
    const int whyFd = mkstemp(tmpl);
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            const std::string why = "needs root and mount namespaces (unshare -m)";
            (void)!write(whyFd, why.data(), why.size());
            _exit(kNoScratchFs);
        }
        int status = kNoScratchFs;
        {
            std::string why;
            std::unique_ptr<ScratchFs> fs = ScratchFs::Make(kind, megabytes, &why);
            if (fs) {
                body(*fs);
                status = ::testing::Test::HasFailure() ? 1 : 0;
            } else {
                (void)!write(whyFd, why.data(), why.size());
            }
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    int status = 0;
    const bool exited = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    const std::string why = ReadAll(tmpl);
    unlink(tmpl);
    if (whyFd >= 0) close(whyFd);
    ASSERT_TRUE(exited) << "the test's child died (" << FsName(kind) << ")";
    if (WEXITSTATUS(status) == kNoScratchFs) GTEST_SKIP() << why;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures on " << FsName(kind) << " (above)";
}

}  // namespace test_support
