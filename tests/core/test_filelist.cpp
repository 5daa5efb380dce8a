// The found-file list: the name order, the order and marks the insertion leaves, the
// same-name filter and disposal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/filelist.h"

namespace search {
namespace {

struct NameOrderCase {
    const char* a;
    const char* b;
    int sign;
};

int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(NameCompare, OrdersByFoldedUnsignedBytes) {
    const NameOrderCase cases[] = {
        {"README.TXT", "readme.txt", 0},
        {"AB.TXT", "AB1.TXT", -1},  // '.' is an ordinary byte, below '1'
        {"AB.TXT", "ABC.TXT", -1},
        {"README", "README.TXT", -1},  // a prefix comes first
        {"_A", "ZZ", 1},               // 0x5B..0x60 sort after the letters
        {"_A", "zz", 1},
        {"[", "z", 1},
        {"`", "Z", 1},
        {"Z", "\xb1", -1},                     // half-width katakana after every ASCII byte
        {"\x83\x41.TXT", "\x83\x61.TXT", -1},  // ア and ヂ differ: no fold of a trail byte
        {"\x83\x61", "\x83\x41", 1},
        {"\x83\x61X", "\x83\x61x", 0},  // the letter after the character still folds
        {"\x95\x5c", "\x95\x7c", -1},   // 表 (second byte 0x5C) is not 0x5C 0x7C
        {"", "A", -1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sign(NameCompare(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(Sign(NameCompare(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(NodeNameCompare, HostNamesSeparateOnlyInexactNames) {
    const struct {
        const char* name;
        const char* host;  // empty: the host name is the name
        bool inexact;
        const char* otherName;
        const char* otherHost;
        bool otherInexact;
        int sign;
    } cases[] = {
        {"A?.TXT", "A\xff.TXT", true, "A?.TXT", "A\xfe.TXT", true, 1},
        {"A?.TXT", "A\xfe.TXT", true, "A?.TXT", "a\xfe.txt", true, 0},  // letters fold
        {"A?.TXT", "A\xff.TXT", true, "A?.TXT", "", false, 1},          // a real '?'
        {"readme", "", false, "README", "", false, 0},
        // exact Japanese names: equal Shift-JIS is the same name, whatever the host bytes
        {"\x95\x5c", "\xe8\xa1\xa8", false, "\x95\x5c", "\xe8\xa1\xa8", false, 0},
    };
    for (const auto& c : cases) {
        TFindRecord a{}, b{};
        a.Name = c.name;
        a.HostName = c.host;
        a.NameInexact = c.inexact;
        b.Name = c.otherName;
        b.HostName = c.otherHost;
        b.NameInexact = c.otherInexact;
        EXPECT_EQ(Sign(NodeNameCompare(a, b)), c.sign) << c.host << " vs " << c.otherHost;
        EXPECT_EQ(Sign(NodeNameCompare(b, a)), -c.sign) << c.otherHost << " vs " << c.host;
    }
}

class FileListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateFileList();
        dir_ = ListAddDir(nullptr, {}, "c:\\", 'c', 1);
    }
    void TearDown() override { DisposeFileList(); }

    void Insert(std::string name, int64_t size = 0) {
        TFindRecord r{};
        r.Name = name;
        r.Size = size;
        InsertFound(r, dir_);  // the name is copied: `name` dies here
    }

    // "NAME:SIZE*" per data node, '*' when marked.
    static std::vector<std::string> Contents() {
        FinishInsertion();
        std::vector<std::string> out;
        for (PFileNode n = FileListHead->Next; n->Next != nullptr; n = n->Next) {
            out.push_back(std::string(n->Found.Name) + ":" + std::to_string(n->Found.Size) +
                          (n->Mark ? "*" : ""));
        }
        return out;
    }

    const TDirRecord* dir_ = nullptr;
};

class CountingPump : public MessagePump {
  public:
    explicit CountingPump(int abortAfter = -1) : abortAfter_(abortAfter) {}
    void Pump() override {
        if (++calls == abortAfter_) SearchAborted = 1;
    }
    int calls = 0;

  private:
    int abortAfter_;
};

using V = std::vector<std::string>;

TEST_F(FileListTest, EmptyListIsTwoSentinels) {
    ASSERT_NE(FileListHead, nullptr);
    ASSERT_NE(FileListHead->Next, nullptr);
    EXPECT_EQ(FileListHead->Next->Next, nullptr);
    CountingPump pump;
    SearchAborted = 0;
    SameFileSearchCore(pump);
    EXPECT_EQ(pump.calls, 0);
    EXPECT_EQ(FileListLength(), 0u);
}

TEST_F(FileListTest, EqualNamesStandInReverseInsertionOrderAllMarked) {
    Insert("b.txt", 1);
    Insert("A", 2);
    Insert("B.TXT", 3);
    Insert("C", 4);
    Insert("b.TXT", 5);
    Insert("\x83\x41", 6);
    Insert("\x83\x61", 7);
    EXPECT_EQ(Contents(),
              (V{"A:2", "b.TXT:5*", "B.TXT:3*", "b.txt:1*", "C:4", "\x83\x41:6", "\x83\x61:7"}));
}

TEST_F(FileListTest, MatchesOrderedInsertionAcrossSeveralFinishes) {
    // A second drive's walk finishes the list again: new equals go in front of the old.
    Insert("X", 1);
    Insert("Y", 2);
    EXPECT_EQ(Contents(), (V{"X:1", "Y:2"}));
    Insert("x", 3);
    Insert("Z", 4);
    EXPECT_EQ(Contents(), (V{"x:3*", "X:1*", "Y:2", "Z:4"}));
}

TEST_F(FileListTest, LongNamesSortBeyondTheFirstEightBytes) {
    Insert("ABCDEFGHIJ2");
    Insert("abcdefghij1");
    Insert("ABCDEFGH");
    Insert("ABCDEFGHIJ1");
    EXPECT_EQ(Contents(), (V{"ABCDEFGH:0", "ABCDEFGHIJ1:0*", "abcdefghij1:0*", "ABCDEFGHIJ2:0"}));
}

TEST_F(FileListTest, SingleFileIsUnmarkedAndFilteredAway) {
    Insert("ONLY.TXT");
    EXPECT_EQ(Contents(), V{"ONLY.TXT:0"});
    CountingPump pump;
    SearchAborted = 0;
    SameFileSearchCore(pump);
    EXPECT_EQ(Contents(), V{});
    EXPECT_EQ(pump.calls, 1);
}

TEST_F(FileListTest, FilterKeepsOnlyMarkedNodesAndPumpsPerNode) {
    for (const char* n : {"A", "B", "b", "C", "D", "d", "D", "E"}) Insert(n);
    CountingPump pump;
    SearchAborted = 0;
    SameFileSearchCore(pump);
    EXPECT_EQ(Contents(), (V{"b:0*", "B:0*", "D:0*", "d:0*", "D:0*"}));
    EXPECT_EQ(pump.calls, 8);
}

TEST_F(FileListTest, AbortHalfWayLeavesTheRestUnfiltered) {
    for (const char* n : {"A", "B", "b", "C", "D", "E"}) Insert(n);
    CountingPump pump(3);  // the Abort button pressed while the third node is in hand
    SearchAborted = 0;
    SameFileSearchCore(pump);
    SearchAborted = 0;
    EXPECT_EQ(Contents(), (V{"b:0*", "B:0*", "C:0", "D:0", "E:0"}));
}

TEST_F(FileListTest, DisposeReleasesEverythingAndMayRepeat) {
    for (int i = 0; i < 5000; ++i) Insert("F" + std::to_string(i % 1000) + ".DAT", i);
    FinishInsertion();
    DisposeFileList();
    EXPECT_EQ(FileListHead, nullptr);
    DisposeFileList();  // no list: nothing to do
    CreateFileList();   // TearDown disposes this one; LeakSanitizer checks the rest
}

}  // namespace
}  // namespace search
