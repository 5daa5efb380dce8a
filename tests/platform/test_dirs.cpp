#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

using platform::DeleteResult;
using platform::FileIdentity;
using test_support::TempDir;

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

FileIdentity IdentityOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return FileIdentity{st.st_dev, st.st_ino};
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(DirEnumerator, ReadsEveryKindOfEntryWithExactNamesAndNoDots) {
    TempDir t;
    t.Write("file.txt", "x");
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
    EXPECT_EQ(entries, expected);
}

TEST(DirEnumerator, ReadsDirectoriesLargerThanOneBuffer) {
    TempDir t;
    const std::string longPart(200, 'n');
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

class DeleteFileExactTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = t_.Mkdir("d1/\xE8\xA1\xA8 x");
        target_ = t_.Write("d1/\xE8\xA1\xA8 x/name\nwith\xFF", "data");
    }
    void TearDown() override { platform::SetUnlinkHookForTesting(nullptr); }

    DeleteResult Delete(FileIdentity id, int* err = nullptr) {
        return platform::DeleteFileExact(t_.path(), {"d1", "\xE8\xA1\xA8 x"}, "name\nwith\xFF", id,
                                         platform::HostDirEnumerator(), err);
    }

    TempDir t_;
    std::string dir_, target_;
};

TEST_F(DeleteFileExactTest, DeletesTheFileThatWasFound) {
    EXPECT_EQ(Delete(IdentityOf(target_)), DeleteResult::Deleted);
    EXPECT_FALSE(Exists(target_));
    EXPECT_EQ(Delete(IdentityOf(dir_)), DeleteResult::Vanished);
}

TEST_F(DeleteFileExactTest, LeavesAFileThatReplacedTheOneFound) {
    FileIdentity found = IdentityOf(target_);
    std::string other = t_.Write("other", "new");
    ASSERT_EQ(rename(other.c_str(), target_.c_str()), 0);
    EXPECT_EQ(Delete(found), DeleteResult::Replaced);
    EXPECT_EQ(test_support::ReadAll(target_), "new");
}

TEST_F(DeleteFileExactTest, NeverFollowsADirectorySwappedForALink) {
    FileIdentity found = IdentityOf(target_);
    // The directory moves away and a link to it takes its name: the same file is reachable
    // through the link, and must not be deleted that way.
    std::string moved = t_.path() + "/moved";
    ASSERT_EQ(rename(dir_.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(moved.c_str(), dir_.c_str()), 0);
    EXPECT_EQ(Delete(found), DeleteResult::Unreachable);
    EXPECT_TRUE(Exists(moved + "/name\nwith\xFF"));
}

TEST_F(DeleteFileExactTest, RemovesALinkAndNotItsTarget) {
    std::string link = t_ / "d1/lnk";
    ASSERT_EQ(symlink(target_.c_str(), link.c_str()), 0);
    EXPECT_EQ(platform::DeleteFileExact(t_.path(), {"d1"}, "lnk", IdentityOf(link)),
              DeleteResult::Deleted);
    EXPECT_FALSE(Exists(link));
    EXPECT_TRUE(Exists(target_));
}

TEST_F(DeleteFileExactTest, ReportsARefusedUnlinkWithItsErrno) {
    platform::SetUnlinkHookForTesting([](int, const char*) {
        errno = EACCES;
        return -1;
    });
    int err = 0;
    EXPECT_EQ(Delete(IdentityOf(target_), &err), DeleteResult::Failed);
    EXPECT_EQ(err, EACCES);
    EXPECT_TRUE(Exists(target_));
}

TEST_F(DeleteFileExactTest, RefusesComponentsThatLeaveTheDirectory) {
    FileIdentity found = IdentityOf(target_);
    EXPECT_EQ(platform::DeleteFileExact(t_ / "d1", {"..", "d1", "\xE8\xA1\xA8 x"}, "name\nwith\xFF",
                                        found),
              DeleteResult::Unreachable);
    EXPECT_EQ(platform::DeleteFileExact(t_.path(), {"d1"}, "\xE8\xA1\xA8 x/name\nwith\xFF", found),
              DeleteResult::Failed);
    EXPECT_TRUE(Exists(target_));
}

}  // namespace
