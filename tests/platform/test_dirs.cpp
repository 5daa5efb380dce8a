/*
 * Checks directory reading and the open-file limit against the real kernel instead of a fake. The
 * directory tests build a temporary tree, open it through the shared host enumerator, and compare
 * the raw names and types that come back with what was created. The caller owns each descriptor it
 * opens and hands it back through CloseDir. The limit test does its work in forked children,
 * because process limits changed in the test process would affect the tests after it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dirs.h"
#include "tests/support/tempdir.h"

namespace {

using test_support::TempDir;

// Collects into a map, so the order in which the kernel returns entries doesn't matter. A name
// delivered twice makes emplace fail and is reported here, since the map alone would hide it.
std::map<std::string, unsigned char> ReadAllEntries(const std::string& dir) {
    auto& fs = platform::HostDirEnumerator();
    int fd = fs.OpenDir(AT_FDCWD, dir.c_str());
    EXPECT_GE(fd, 0) << dir;
    std::vector<platform::RawDirEntry> entries;
    EXPECT_TRUE(fs.ReadEntries(fd, entries));
    fs.CloseDir(fd);
    std::map<std::string, unsigned char> byName;
    for (const auto& e : entries) EXPECT_TRUE(byName.emplace(e.name, e.type).second) << e.name;
    return byName;
}

TEST(DirEnumerator, ReadsEveryKindOfEntryWithExactNamesAndNoDots) {
    TempDir t;
    t.Write("file.txt", "x");
    // A line break and a byte that is not valid UTF-8 are legal in a file name and must come back
    // unchanged.
    t.Write("a\nb \xFF", "odd bytes");
    t.Mkdir("sub");
    ASSERT_EQ(symlink("file.txt", (t / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);

    auto entries = ReadAllEntries(t.path());
    std::map<std::string, unsigned char> expected = {{"file.txt", DT_REG},
                                                     {"a\nb \xFF", DT_REG},
                                                     {"sub", DT_DIR},
                                                     {"link", DT_LNK},
                                                     {"fifo", DT_FIFO}};
    // Comparing whole maps also catches extra entries: "." or ".." would fail here.
    EXPECT_EQ(entries, expected);
}

TEST(DirEnumerator, ReadsDirectoriesLargerThanOneBuffer) {
    TempDir t;
    const std::string longPart(200, 'n');
    // Names are 201 to 204 bytes long, under the usual 255-byte limit for one name.
    constexpr int kCount = 3000;  // about 650 KB of directory records
    for (int i = 0; i < kCount; ++i) {
        int fd = open((t / (longPart + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    auto entries = ReadAllEntries(t.path());
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kCount));
    EXPECT_TRUE(entries.count(longPart + "0") && entries.count(longPart + "2999"));
}

TEST(DirEnumerator, RefusesLinksAndNonDirectories) {
    TempDir t;
    t.Mkdir("real");
    t.Write("plain", "");
    ASSERT_EQ(symlink("real", (t / "link").c_str()), 0);
    auto& fs = platform::HostDirEnumerator();
    int top = fs.OpenDir(AT_FDCWD, t.path().c_str());
    ASSERT_GE(top, 0);
    // The link's target is a real directory, so the refusal is due to the link itself.
    EXPECT_EQ(fs.OpenDir(top, "link"), -1);
    EXPECT_EQ(fs.OpenDir(top, "plain"), -1);
    int real = fs.OpenDir(top, "real");
    EXPECT_GE(real, 0);
    EXPECT_NE(fcntl(real, F_GETFD) & FD_CLOEXEC, 0);
    fs.CloseDir(real);

    // A descriptor that is not a directory cannot be read: failure, not an empty directory.
    int file = open((t / "plain").c_str(), O_RDONLY);
    std::vector<platform::RawDirEntry> entries;
    EXPECT_FALSE(fs.ReadEntries(file, entries));
    close(file);
    fs.CloseDir(top);
}

// The limit of open descriptors goes up to the hard limit, and never down.
TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const rlim_t hard = std::min<rlim_t>(old.rlim_max, 4096);
    struct {
        rlim_t soft, hard, expected;
    } cases[] = {{20, hard, hard}, {hard, hard, hard}};
    for (const auto& c : cases) {
        // An unprivileged process can't raise its hard limit again once lowered, so each case gets
        // its own child.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit set = {c.soft, c.hard}, got{};
            // Status 2 means the setup failed, 1 a wrong limit. _exit keeps the child from running
            // the parent's exit handlers.
            if (setrlimit(RLIMIT_NOFILE, &set) != 0) _exit(2);
            platform::RaiseOpenFileLimit();
            getrlimit(RLIMIT_NOFILE, &got);
            _exit(got.rlim_cur == c.expected && got.rlim_max == c.hard ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.soft << "/" << c.hard;
    }
}

}  // namespace
