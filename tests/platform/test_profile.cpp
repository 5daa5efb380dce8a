#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/support/tempdir.h"

namespace {

using test_support::ReadAll;
using test_support::TempDir;

// The key list as GetProfileKeyNames delivers it, NULs included, up to the final NUL.
std::string KeyList(const std::string& section, const std::string& file, std::size_t size = 8192) {
    std::vector<char> buf(size, 'X');
    std::size_t n = platform::GetProfileKeyNames(section, buf.data(), size, file);
    return std::string(buf.data(), n);
}

bool Write(const std::string& file, const std::string& key,
           const std::string& section = "Extensions") {
    return platform::WriteProfileString(section, key, "", file);
}

class ProfileTest : public testing::Test {
  protected:
    void TearDown() override { platform::SetProfileWriteHookForTesting(nullptr); }
    TempDir t_;
    std::string ini_ = t_ / "RUMOXIT.ini";
};

TEST_F(ProfileTest, KeysListInFileOrderAndOnlyNewKeysAreAppended) {
    t_.Write("RUMOXIT.ini", "[Extensions]\r\nBAK=\r\nTMP=\r\nOLD=\r\n");
    EXPECT_EQ(KeyList("Extensions", ini_), std::string("BAK\0TMP\0OLD\0", 12));
    for (const char* key : {"ZIP", "LOG", "TMP", "BAK", "OLD"}) ASSERT_TRUE(Write(ini_, key));
    EXPECT_EQ(ReadAll(ini_), "[Extensions]\r\nBAK=\r\nTMP=\r\nOLD=\r\nZIP=\r\nLOG=\r\n");
    EXPECT_EQ(KeyList("Extensions", ini_), std::string("BAK\0TMP\0OLD\0ZIP\0LOG\0", 20));
}

TEST_F(ProfileTest, MissingFileReadsEmptyAndIsCreatedByTheFirstWrite) {
    std::vector<char> buf(4, 'X');
    EXPECT_EQ(platform::GetProfileKeyNames("Extensions", buf.data(), buf.size(), ini_), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '\0');
    ASSERT_TRUE(Write(ini_, "BAK"));
    EXPECT_EQ(ReadAll(ini_), "[Extensions]\r\nBAK=\r\n");
}

TEST_F(ProfileTest, KeepsEveryOtherByteOfAHandWrittenFile) {
    // LF only, no break at the end, the section in other case, a value written by hand,
    // blanks around a key, a comment, a key without "=", an empty key and double-byte keys.
    t_.Write("RUMOXIT.ini",
             "; settings\n[Other]\nBAK=keep\n\n[ extensions ]\n  tmp = 1\n=stray\n;TMP=\nOLD\n"
             "\x83\x41=\n\n[Last]\nx=y");
    ASSERT_TRUE(Write(ini_, "TMP"));       // in place, value emptied
    ASSERT_TRUE(Write(ini_, "old"));       // in place, gets its "="
    ASSERT_TRUE(Write(ini_, "\x83\x61"));  // ヂ is not ア: a new key
    ASSERT_TRUE(Write(ini_, "Z", "Third"));
    EXPECT_EQ(ReadAll(ini_),
              "; settings\n[Other]\nBAK=keep\n\n[ extensions ]\n  tmp =\n=stray\n;TMP=\nOLD=\n"
              "\x83\x41=\n\x83\x61=\n\n[Last]\nx=y\n[Third]\nZ=\n");
    EXPECT_EQ(KeyList("EXTENSIONS", ini_), std::string("tmp\0OLD\0\x83\x41\0\x83\x61\0", 14));
    EXPECT_EQ(KeyList("other", ini_), std::string("BAK\0", 4));
}

TEST_F(ProfileTest, CutsAKeyListThatDoesNotFitAndEndsItWithTwoNuls) {
    t_.Write("RUMOXIT.ini", "[Extensions]\r\nAAA=\r\nBBB=\r\nCCC=\r\n");
    struct {
        std::size_t size;
        std::string list;
    } cases[] = {
        {13, std::string("AAA\0BBB\0CCC\0", 12)},  // fits with its final NUL
        {12, std::string("AAA\0BBB\0CC", 10)},     // the last name cut short
        {2, ""},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(c.size, 'X');
        std::size_t n = platform::GetProfileKeyNames("Extensions", buf.data(), c.size, ini_);
        EXPECT_EQ(std::string(buf.data(), n), c.list) << c.size;
        EXPECT_EQ(buf[c.size - 1], '\0');
        EXPECT_EQ(buf[c.size - 2], '\0');
    }
}

TEST_F(ProfileTest, KeysBeyondTheBufferStayInTheFileThroughASave) {
    std::string text = "[Extensions]\r\n";
    for (int i = 0; i < 2000; ++i) text += "K" + std::to_string(10000 + i) + "=\r\n";
    t_.Write("RUMOXIT.ini", text);
    std::string list = KeyList("Extensions", ini_);
    EXPECT_EQ(list.size(), 8190u);
    ASSERT_TRUE(Write(ini_, "K10000"));
    EXPECT_EQ(ReadAll(ini_), text);
}

TEST_F(ProfileTest, AFailedWriteLeavesTheFileAsItWas) {
    const std::string before = "[Extensions]\r\nBAK=1\r\n";
    t_.Write("RUMOXIT.ini", before);
    platform::SetProfileWriteHookForTesting([](const std::string&) { return true; });
    EXPECT_FALSE(Write(ini_, "BAK"));
    EXPECT_FALSE(Write(ini_, "NEW"));
    platform::SetProfileWriteHookForTesting(nullptr);
    EXPECT_FALSE(Write(ini_, "A\r\nB"));  // would become lines of its own
    EXPECT_FALSE(Write(t_ / "missing-dir/RUMOXIT.ini", "BAK"));
    EXPECT_EQ(ReadAll(ini_), before);
    EXPECT_TRUE(Write(ini_, ""));  // nothing to store
    EXPECT_EQ(ReadAll(ini_), before);
}

TEST_F(ProfileTest, ReplacesTheFileWholeKeepingItsModeAndLinks) {
    std::string real = t_.Write("real.ini", "[Extensions]\nBAK=\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.ini", ini_.c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(real.c_str(), &before), 0);

    ASSERT_TRUE(Write(ini_, "TMP"));
    struct stat after, link;
    ASSERT_EQ(stat(real.c_str(), &after), 0);
    ASSERT_EQ(lstat(ini_.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadAll(real), "[Extensions]\nBAK=\nTMP=\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t_.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

}  // namespace
