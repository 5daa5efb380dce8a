#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/profiletext.h"
#include "tests/support/asuser.h"
#include "tests/support/scratchfs.h"
#include "tests/support/tempdir.h"

namespace {

using test_support::ReadAll;
using test_support::TempDir;
using namespace std::string_literals;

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

// Files as other programs and hand edits leave them: every kind of line end, a byte order
// mark, a NUL inside a line, keys that are no text. What loads is what the file holds, no
// key holds a line break or NUL, and writing the loaded keys back changes nothing.
TEST(ProfileText, ReadsEveryLineEndMarkAndByteAsTheKeysTheFileHolds) {
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> keys;
    } cases[] = {
        {"CR only", "[Extensions]\rBAK=\rTMP=\r", {"BAK", "TMP"}},
        {"lone CR in and after keys", "[Extensions]\r\nA\rB=2\r\nTMP\r", {"A", "B", "TMP"}},
        {"mixed", "[Extensions]\nA=\r\nB=\rC", {"A", "B", "C"}},
        {"byte order mark", "\xEF\xBB\xBF[Extensions]\r\nBAK=\r\n", {"BAK"}},
        {"NUL ends the line's text", "[Extensions]\nAB\0CD=\n\0EF=\nG\n"s, {"AB", "G"}},
        {"bytes without a character",
         "[Extensions]\n\x80=\n\xA0\xFD=\nA\x81=\n\x87\x90=\n",
         {"\x80", "\xA0\xFD", "A\x81", "\x87\x90"}},
        {"section name holding ]", "[a]b]\nK=\n[Extensions]\nX=\n", {"X"}},
        {"^Z, VT and FF are blanks",
         "[Extensions]\r\nBAK=\r\n\x1A\r\n\v\r\n\f\r\n\x1A \v\f\t\r\n\x1ATMP\v=\f\r\n\x1A",
         {"BAK", "TMP"}},
        {"blanks around a section name", "[\x1A Extensions\f]\v\nBAK=\n", {"BAK"}},
        {"a blank inside a key is kept", "[Extensions]\nA\x1A\vB=\n", {"A\x1A\vB"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : platform::ProfileEntries(c.text, "extensions")) {
            EXPECT_EQ(key.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << c.what;
            keys.push_back(key);
        }
        EXPECT_EQ(keys, c.keys) << c.what;
        std::vector<platform::ProfileItem> items;
        for (const std::string& k : keys) items.push_back({"Extensions", k, ""});
        std::string text = c.text;
        ASSERT_TRUE(platform::SetProfileStrings(text, items)) << c.what;
        EXPECT_EQ(platform::ProfileEntries(text, "Extensions").size(), keys.size()) << c.what;
        std::string again = text;
        ASSERT_TRUE(platform::SetProfileStrings(again, items)) << c.what;
        EXPECT_EQ(again, text) << c.what << ": a second save changed the file";
    }
}

// One write of one key: the exact bytes that result, and the same bytes after writing it
// again (no duplicate ever grows).
TEST(ProfileText, WritesInTheFilesOwnLineEndsWithoutDuplicates) {
    const struct {
        const char* what;
        std::string text, section, key, after;
    } cases[] = {
        {"CR only file", "[Extensions]\rBAK=\r", "Extensions", "ZIP", "[Extensions]\rBAK=\rZIP=\r"},
        {"key ending in CR at the end", "[Extensions]\r\nTMP\r", "Extensions", "TMP",
         "[Extensions]\r\nTMP=\r"},
        {"byte order mark kept, section found", "\xEF\xBB\xBF[Extensions]\r\nBAK=\r\n",
         "Extensions", "ZIP", "\xEF\xBB\xBF[Extensions]\r\nBAK=\r\nZIP=\r\n"},
        {"text after a NUL dropped", "[Extensions]\nAB\0CD=5\n"s, "Extensions", "ab",
         "[Extensions]\nAB=\n"},
        {"lone lead byte at the end", "[Extensions]\r\nA\x81=1\r\n", "Extensions", "a\x81",
         "[Extensions]\r\nA\x81=\r\n"},
        {"trail byte not folded", "[Extensions]\r\n\x83\x41=\r\n", "Extensions", "\x83\x61",
         "[Extensions]\r\n\x83\x41=\r\n\x83\x61=\r\n"},
        {"section name holding ]", "", "a]b", "K", "[a]b]\r\nK=\r\n"},
        {"no break at the end", "[Extensions]\nA=", "Other", "K",
         "[Extensions]\nA=\n[Other]\nK=\n"},
        {"a closing ^Z stays last", "[Extensions]\r\nBAK=\r\n\x1A", "Extensions", "ZIP",
         "[Extensions]\r\nBAK=\r\nZIP=\r\n\x1A"},
        {"a key line ending in ^Z, kept as spelled", "[Extensions]\r\nBAK\x1A\r\n", "Extensions",
         "bak", "[Extensions]\r\nBAK\x1A=\r\n"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        const platform::ProfileItem item{c.section, c.key, ""};
        ASSERT_TRUE(platform::SetProfileStrings(text, std::span(&item, 1))) << c.what;
        EXPECT_EQ(text, c.after) << c.what;
        ASSERT_TRUE(platform::SetProfileStrings(text, std::span(&item, 1))) << c.what;
        EXPECT_EQ(text, c.after) << c.what << ": a second write changed the file";
    }
}

// What the file could not give back as written is refused, and nothing of the save is
// written: all or nothing.
TEST_F(ProfileTest, ASaveIsAllOrNothingAndRefusesWhatWouldNotReadBack) {
    const std::string before = "[Extensions]\r\nBAK=1\r\n";
    t_.Write("RUMOXIT.ini", before);
    const struct {
        std::string section, key, value;
    } refused[] = {
        {"Extensions", "A=B", ""},   {"Extensions", ";A", ""},   {"Extensions", "[A]", ""},
        {"Extensions", "[A", "]"},   {"Extensions", "A\rB", ""}, {"Extensions", "A\0B"s, ""},
        {"Extensions", "K", "a\nb"}, {"A\nB", "K", ""},
    };
    for (const auto& r : refused) {
        const std::vector<platform::ProfileItem> items{
            {"Extensions", "NEW", ""}, {"Extensions", "BAK", ""}, {r.section, r.key, r.value}};
        EXPECT_FALSE(platform::WriteProfileStrings(items, ini_)) << r.key;
        EXPECT_EQ(ReadAll(ini_), before) << r.key;
    }
    EXPECT_FALSE(platform::ProfileCanHoldKey("A=B"));
    EXPECT_TRUE(platform::ProfileCanHoldKey("[A"));
    const std::vector<platform::ProfileItem> items{
        {"Extensions", "ZIP", ""}, {"Extensions", "bak", ""}, {"Extensions", "zip", "2"}};
    ASSERT_TRUE(platform::WriteProfileStrings(items, ini_));
    EXPECT_EQ(ReadAll(ini_), "[Extensions]\r\nBAK=\r\nZIP=2\r\n");
}

// A temporary file beside the settings file that no save holds is a killed save's: the next
// save removes it. One that a running save holds (locked) stays.
TEST_F(ProfileTest, ASaveRemovesTheTemporaryFileOfAKilledSave) {
    t_.Write("RUMOXIT.ini", "[Extensions]\r\nBAK=\r\n");
    const std::string killed = t_.Write(".RUMOXIT.ini.save-a1B2c3", "[Extensions]\r\nBA");
    const std::string running = t_.Write(".RUMOXIT.ini.save-z9Y8x7", "");
    const std::string other = t_.Write(".OTHER.ini.save-a1B2c3", "");
    const int held = open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ASSERT_TRUE(Write(ini_, "ZIP"));
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_TRUE(std::filesystem::exists(running));
    EXPECT_TRUE(std::filesystem::exists(other));
    close(held);
    EXPECT_EQ(ReadAll(ini_), "[Extensions]\r\nBAK=\r\nZIP=\r\n");
}

// A link to a file not there yet: the file is created where the link points.
TEST_F(ProfileTest, ALinkToAMissingFileGetsItsFile) {
    t_.Mkdir("conf");
    ASSERT_EQ(symlink("conf/real.ini", ini_.c_str()), 0);
    ASSERT_TRUE(Write(ini_, "BAK"));
    struct stat link;
    ASSERT_EQ(lstat(ini_.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(ReadAll(t_ / "conf/real.ini"), "[Extensions]\r\nBAK=\r\n");
}

// A file with a second name is written in place, so both names still show one file.
TEST_F(ProfileTest, AFileWithAnotherNameIsWrittenInPlace) {
    t_.Write("RUMOXIT.ini", "[Extensions]\nBAK=\n");
    const std::string other = t_ / "copy.ini";
    ASSERT_EQ(link(ini_.c_str(), other.c_str()), 0);
    ASSERT_TRUE(Write(ini_, "TMP"));
    EXPECT_EQ(ReadAll(other), "[Extensions]\nBAK=\nTMP=\n");
}

// A save in place (here of a file with a second name) on a full disk of each kind, ext2
// among them, which has no fallocate: all or nothing. A text that needs no more blocks than
// the file has is saved; one that needs more fails and leaves the file as it was, byte for
// byte under both names; once there is room again the same save goes through.
class ProfileFullDiskTest : public testing::TestWithParam<test_support::FsKind> {};

TEST_P(ProfileFullDiskTest, ASaveInPlaceIsAllOrNothing) {
    const auto keys = [](int from, int n, const char* value = "") {
        std::vector<platform::ProfileItem> items;
        for (int i = from; i < from + n; ++i)
            items.push_back({"Extensions", "KEY" + std::to_string(i), value});
        return items;
    };
    const auto plus = [](std::vector<platform::ProfileItem> a,
                         const std::vector<platform::ProfileItem>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The file's text before the save, made by saves: `pad` bytes of value on a key that the
    // save leaves alone, then the keys, then unless `last` a section of `after` bytes, so
    // that the keys the save adds go in the middle and move every byte after them.
    const struct {
        const char* what;
        std::vector<platform::ProfileItem> file;
        std::size_t pad;
        bool last;
        std::size_t after;
        std::vector<platform::ProfileItem> save;
    } cases[] = {
        {"583 keys emptied and 300 more", keys(0, 583, "v"), 0, false, 10,
         plus(keys(0, 583), keys(583, 300))},
        {"583 keys and 400 more before 8 KiB of another section", keys(0, 583), 0, false, 8192,
         keys(583, 400)},
        {"583 keys and 400 more at the end of the file", keys(0, 583), 0, true, 0, keys(583, 400)},
        {"one key and one of 3000 bytes",
         keys(0, 1),
         0,
         false,
         10,
         {{"Extensions", std::string(3000, 'L'), ""}}},
        {"4000 keys emptied and 2000 more", keys(0, 4000, "value"), 0, false, 10,
         plus(keys(0, 4000), keys(4000, 2000))},
        {"583 keys with values, emptied", keys(0, 583, "a value to empty"), 0, false, 10,
         keys(0, 583)},
        {"a key more within the last block", keys(0, 10), 3900, false, 10, keys(10, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::InScratchFs(GetParam(), 8, [&](test_support::ScratchFs& fs) {
            const std::string dir = fs / "cfg";
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
            const std::string ini = dir + "/RUMOXIT.ini", copy = dir + "/copy.ini";
            std::string text =
                "[Extensions]\r\nPAD=" + std::string(c.pad, 'p') + "\r\n" +
                (c.last ? "" : "[Other]\r\nKEY=" + std::string(c.after, 'k') + "\r\n");
            ASSERT_TRUE(platform::SetProfileStrings(text, c.file));
            { std::ofstream(ini, std::ios::binary) << text; }
            ASSERT_EQ(link(ini.c_str(), copy.c_str()), 0);
            std::string expected = text;
            ASSERT_TRUE(platform::SetProfileStrings(expected, c.save));
            fs.Fill("fill");
            struct stat st {};
            ASSERT_EQ(stat(ini.c_str(), &st), 0);
            const auto blocks = static_cast<std::size_t>(st.st_blksize);
            const bool fits = expected.size() <= (text.size() + blocks - 1) / blocks * blocks;

            const bool saved = platform::WriteProfileStrings(c.save, ini);
            EXPECT_EQ(saved, fits);
            EXPECT_EQ(ReadAll(ini), saved ? expected : text);
            EXPECT_EQ(ReadAll(copy), saved ? expected : text);
            unlink((fs / ".filler").c_str());
            sync();
            EXPECT_TRUE(platform::WriteProfileStrings(c.save, ini));
            EXPECT_EQ(ReadAll(copy), expected);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProfileFullDiskTest,
                         testing::Values(test_support::FsKind::Ext2Small,
                                         test_support::FsKind::Ext4, test_support::FsKind::Tmpfs));

// Permissions as an ordinary user meets them (root may write anything): run as root, each
// test runs as nobody in a child.
class ProfilePermissionTest : public testing::Test {
  protected:
    // One save of `keys`, each with an empty value, as the search window's close makes it.
    bool Save(const std::vector<std::string>& keys) {
        std::vector<platform::ProfileItem> items;
        for (const std::string& key : keys) items.push_back({"Extensions", key, ""});
        return platform::WriteProfileStrings(items, ini_);
    }
    void MakeFile(const std::string& bytes, mode_t mode) {
        t_.Write("user/RUMOXIT.ini", bytes);
        EXPECT_EQ(chmod(ini_.c_str(), mode), 0);
    }
    static ino_t Inode(const std::string& p) {
        struct stat st {};
        stat(p.c_str(), &st);
        return st.st_ino;
    }
    TempDir t_;
    std::string dir_ = t_.Mkdir("user");
    std::string ini_ = dir_ + "/RUMOXIT.ini";
};

TEST_F(ProfilePermissionTest, AReadOnlyFileIsNotWritten) {
    if (test_support::RanAsUser()) return;
    const std::string before = "[Extensions]\r\nTMP=1\r\n";
    MakeFile(before, 0444);
    const ino_t inode = Inode(ini_);
    EXPECT_FALSE(Save({"TMP", "ZIP"}));
    EXPECT_FALSE(Save({"TMP"}));  // not even when the text would not change
    EXPECT_EQ(ReadAll(ini_), before);
    EXPECT_EQ(Inode(ini_), inode);
}

TEST_F(ProfilePermissionTest, AWritableFileInAReadOnlyDirectoryIsWrittenInPlace) {
    if (test_support::RanAsUser()) return;
    MakeFile("[Extensions]\r\nTMP=1\r\nOLD=a long value that the save empties\r\n", 0644);
    const ino_t inode = Inode(ini_);
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    EXPECT_TRUE(Save({"TMP", "OLD"}));
    EXPECT_EQ(ReadAll(ini_), "[Extensions]\r\nTMP=\r\nOLD=\r\n");
    EXPECT_TRUE(Save({"ZIP"}));
    EXPECT_EQ(ReadAll(ini_), "[Extensions]\r\nTMP=\r\nOLD=\r\nZIP=\r\n");
    EXPECT_EQ(Inode(ini_), inode);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    std::filesystem::remove(ini_);
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    EXPECT_FALSE(Save({"ZIP"}));  // no file, and none can be made
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
}

}  // namespace
