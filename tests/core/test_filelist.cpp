// The found-file list: the name order, the order and marks the insertion leaves, the
// ordering's pump calls and abort, the same-name filter and disposal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sjis.h"
#include "search/filelist.h"
#include "search/formats.h"
#include "tests/support/counting_pump.h"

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
    void SetUp() override { ResetList(); }
    void TearDown() override { SearchAborted = 0; }

    // A new empty list in place of the one in hand, with one drive root.
    void ResetList() {
        list_ = std::make_unique<FileList>();
        dir_ = list_->AddDir(nullptr, {}, {}, 'c', 1);
    }

    void Insert(std::string name, int64_t size = 0) {
        TFindRecord r{};
        r.Name = name;
        r.Size = size;
        list_->Insert(r, dir_);  // the name is copied: `name` dies here
    }

    // "NAME:SIZE*" per data node, '*' when marked.
    std::vector<std::string> Contents() {
        list_->FinishInsertion();
        std::vector<std::string> out;
        for (PFileNode n = list_->Head()->Next; n->Next != nullptr; n = n->Next) {
            out.push_back(std::string(n->Name()) + ":" + std::to_string(n->Size) +
                          (n->Mark ? "*" : ""));
        }
        return out;
    }

    std::unique_ptr<FileList> list_;
    const TDirRecord* dir_ = nullptr;
};

using test_support::CountingPump;
using V = std::vector<std::string>;

TEST_F(FileListTest, EmptyListIsTwoSentinels) {
    ASSERT_NE(list_->Head(), nullptr);
    ASSERT_NE(list_->Head()->Next, nullptr);
    EXPECT_EQ(list_->Head()->Next->Next, nullptr);
    CountingPump pump;
    SearchAborted = 0;
    list_->SameFileSearch(pump);
    EXPECT_EQ(pump.calls, 0);
    EXPECT_EQ(list_->Length(), 0u);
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

// Names from the host as the walk converts them: the JIS symbols that Japanese input gives
// (〜, U+301C) sort at their codes, not at '?', and two such names are one name; the same
// symbol in its code page's form (～, U+FF5E) and a real '?' are other names.
TEST_F(FileListTest, JisSymbolsFromTheHostOrderAndMatchAtTheirCodes) {
    const std::string hosts[] = {"\xE3\x80\x9Cmemo.txt", "\xEF\xBD\x9Ememo.txt",
                                 "\xE3\x80\x9Cmemo.txt", "?memo.txt", "zz.txt"};
    int64_t size = 1;
    for (const std::string& host : hosts) {
        TFindRecord r{};
        std::string sjis;
        SetFoundName(r, host, sjis);
        r.Size = size++;
        list_->Insert(r, dir_);
    }
    EXPECT_EQ(Contents(), (V{"?memo.txt:4", "zz.txt:5", "\x81\x60memo.txt:3*",
                             "\x81\x60memo.txt:1*", "\x81\x60memo.txt:2"}));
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
    list_->SameFileSearch(pump);
    EXPECT_EQ(Contents(), V{});
    EXPECT_EQ(pump.calls, 1);
}

TEST_F(FileListTest, FilterKeepsOnlyMarkedNodesAndPumpsPerNode) {
    for (const char* n : {"A", "B", "b", "C", "D", "d", "D", "E"}) Insert(n);
    CountingPump pump;
    SearchAborted = 0;
    list_->SameFileSearch(pump);
    EXPECT_EQ(Contents(), (V{"b:0*", "B:0*", "D:0*", "d:0*", "D:0*"}));
    EXPECT_EQ(pump.calls, 8);
}

TEST_F(FileListTest, AbortHalfWayLeavesTheRestUnfiltered) {
    for (const char* n : {"A", "B", "b", "C", "D", "E"}) Insert(n);
    CountingPump pump(3);  // the Abort button pressed while the third node is in hand
    SearchAborted = 0;
    list_->SameFileSearch(pump);
    SearchAborted = 0;
    EXPECT_EQ(Contents(), (V{"b:0*", "B:0*", "C:0", "D:0", "E:0"}));
}

// Lists share nothing: what is inserted, ordered, filtered and counted in one leaves
// another, filled at the same time, as it is.
TEST(FileListObjects, TwoListsAtOnceKeepTheirOwnNodesMarksAndCounts) {
    FileList first, second;
    const TDirRecord* a = first.AddDir(nullptr, {}, {}, 'a', 1);
    const TDirRecord* b = second.AddDir(nullptr, {}, {}, 'b', 2);
    for (const char* name : {"X", "Y", "x"}) {
        TFindRecord r{};
        r.Name = name;
        first.Insert(r, a);
        r.Name = "Y";
        second.Insert(r, b);
        ++first.Progress().found;
    }
    second.FinishInsertion();
    test_support::CountingPump pump;
    SearchAborted = 0;
    first.SameFileSearch(pump);
    std::vector<std::string> firstNames;
    for (PFileNode n = first.Head()->Next; n->Next != nullptr; n = n->Next) {
        firstNames.push_back(std::string(n->Name()) + DisplayPath(n->Path()));
    }
    EXPECT_EQ(firstNames, (std::vector<std::string>{"xa:\\", "Xa:\\"}));
    EXPECT_EQ(second.Length(), 3u);
    for (PFileNode n = second.Head()->Next; n->Next != nullptr; n = n->Next) {
        EXPECT_EQ(n->Mark, 1);
        EXPECT_EQ(n->Path(), b);
    }
    EXPECT_EQ(first.Progress().found, 3u);
    EXPECT_EQ(second.Progress().found, 0u);
}

// The one list the windows reach: FileListHead follows its creation and disposal.
TEST(RunningSearchList, CreateSetsTheHeadAndDisposeReleasesEverythingAndMayRepeat) {
    FileList& list = CreateFileList();
    EXPECT_EQ(FileListHead, list.Head());
    EXPECT_EQ(CurrentFileList(), &list);
    const TDirRecord* dir = list.AddDir(nullptr, {}, {}, 'c', 1);
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "F" + std::to_string(i % 1000) + ".DAT";
        TFindRecord r{};
        r.Name = name;
        r.Size = i;
        list.Insert(r, dir);
    }
    list.FinishInsertion();
    FileList& second = CreateFileList();  // disposes the first
    EXPECT_EQ(FileListHead, second.Head());
    EXPECT_EQ(FileListHead->Next->Next, nullptr);
    DisposeFileList();
    EXPECT_EQ(FileListHead, nullptr);
    EXPECT_EQ(CurrentFileList(), nullptr);
    DisposeFileList();  // no list: nothing to do; LeakSanitizer checks that all went
}

// Lists large enough that the ordering runs in several slices and merge passes.
class LargeListTest : public FileListTest {
  protected:
    // Names that repeat about four times each, scattered and in varied letter case, some
    // longer than the sort key, some double-byte.
    static std::vector<std::string> Names(std::size_t n, uint32_t seed) {
        static const char* const kStems[] = {"data", "A_NAME_LONGER_THAN_THE_KEY_", "\x95\x5c"};
        std::vector<std::string> names;
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t word = (seed >> 8) % (n / 4);
            std::string name = kStems[word % 3] + std::to_string(word) + ".txt";
            if ((seed >> 4) & 1) {
                for (char& c : name) c = static_cast<char>(platform::FoldAscii(c));
            }
            names.push_back(name);
        }
        return names;
    }

    void InsertAll(const std::vector<std::string>& names, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) Insert(names[i], static_cast<int64_t>(i));
    }

    // The list must hold every name once, as the ordered insertion of `names` (in that order,
    // each node's size its index) leaves it: by NameCompare, equal names the later first,
    // marked exactly when another has the same name.
    void ExpectInsertionOrder(const std::vector<std::string>& names) {
        std::vector<std::size_t> want(names.size());
        for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
        std::sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
            const int c = NameCompare(names[a], names[b]);
            return c != 0 ? c < 0 : a > b;
        });
        auto equal = [&](std::size_t i, std::size_t j) {
            return j < want.size() && NameCompare(names[want[i]], names[want[j]]) == 0;
        };
        std::size_t i = 0;
        for (PFileNode n = list_->Head()->Next; n->Next != nullptr; n = n->Next, ++i) {
            ASSERT_LT(i, want.size()) << "more nodes than were inserted";
            const bool mark = equal(i, i + 1) || (i > 0 && equal(i, i - 1));
            ASSERT_EQ(n->Size, static_cast<int64_t>(want[i])) << "at " << i;
            ASSERT_EQ(n->Mark, mark ? 1 : 0) << "at " << i << ": " << n->Name();
        }
        EXPECT_EQ(i, want.size());
    }
};

TEST_F(LargeListTest, OrderingPumpsAndMatchesTheInsertionAcrossTwoFinishes) {
    const std::vector<std::string> names = Names(150000, 7);
    CountingPump pump(-1, true);  // serves events: called while the helpers order
    SearchAborted = 0;
    InsertAll(names, 0, 60000);
    EXPECT_TRUE(list_->FinishInsertionOrAbort(pump));
    const int firstCalls = pump.calls;
    EXPECT_GE(firstCalls, 5);               // spread over the work, not one call at the end
    InsertAll(names, 60000, names.size());  // a second drive: its equals go in front
    EXPECT_TRUE(list_->FinishInsertionOrAbort(pump));
    EXPECT_GE(pump.calls - firstCalls, 10);
    ExpectInsertionOrder(names);
}

// A pump that counts its calls, presses Abort on one of them, and at each looks at the list:
// it must be whole (head to tail), and it says how many nodes the ordering has linked.
class ListWatchingPump final : public MessagePump {
  public:
    ListWatchingPump(const FileList& list, long abortAt) : list_(list), abortAt_(abortAt) {}
    void Pump() override {
        if (++calls == abortAt_) SearchAborted = 1;
        lengths.push_back(list_.Length());
    }
    long calls = 0;
    std::vector<std::size_t> lengths;  // at each call

  private:
    const FileList& list_;
    long abortAt_;
};

TEST_F(LargeListTest, AbortFromThePumpEndsTheOrderingWithEveryNodeKept) {
    const std::vector<std::string> names = Names(100000, 11);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        ResetList();
        list_->SetOrderingThreads(threads);
        InsertAll(names, 0, names.size());
        ListWatchingPump watch(*list_, -1);
        SearchAborted = 0;
        ASSERT_TRUE(list_->FinishInsertionOrAbort(watch));
        // A call as the ordering begins and one once every key is in place, whatever the
        // speed; the list whole at each: the nodes wait outside it until they are linked.
        EXPECT_GE(watch.calls, 2);
        EXPECT_EQ(std::count(watch.lengths.begin(), watch.lengths.end(), std::size_t{0}),
                  watch.calls);
        ExpectInsertionOrder(names);
        // 0: the walk was aborted before the ordering began; 1 and 2 come before any link
        // is changed.
        for (const long abortAt : {0L, 1L, 2L}) {
            SCOPED_TRACE(abortAt);
            ResetList();
            list_->SetOrderingThreads(threads);
            InsertAll(names, 0, names.size());
            CountingPump pump(abortAt);
            SearchAborted = abortAt == 0 ? 1 : 0;
            EXPECT_FALSE(list_->FinishInsertionOrAbort(pump));
            EXPECT_EQ(pump.calls, abortAt);  // not one more call once the flag is set
            EXPECT_EQ(list_->Length(), names.size());
            list_->SameFileSearch(pump);  // aborted: the filter leaves it as it is
            EXPECT_EQ(list_->Length(), names.size());
            SearchAborted = 0;
            list_->FinishInsertion();  // the list, still whole, orders as if never stopped
            ExpectInsertionOrder(names);
        }
    }
}

// The ordering against the plain one it stands for: every name compared whole
// (NodeNameCompare), equal names the later insertion first, marked when another is equal.
// Names around the key's seven-byte levels, sharing long beginnings, double-byte characters
// whose second byte looks like a letter or '\\', and names that did not convert exactly and
// differ only in their host bytes; small lists (ordered in place) and large ones (on
// threads), one finish or two.
class OrderingEquivalenceTest : public ::testing::TestWithParam<std::tuple<std::size_t, unsigned>> {
};

struct NamedFile {
    std::string name;
    std::string host;  // empty: the name itself
    bool inexact = false;
};

std::vector<NamedFile> HostileNames(std::size_t n, uint32_t seed) {
    static const char* const kStems[] = {"",
                                         "a",
                                         "ABCDEFG",
                                         "abcdefg",
                                         "ABCDEFGH",
                                         "abcdefghijklmn",
                                         "ABCDEFGHIJKLMNO",
                                         "SHARED_BEGINNING_OF_FORTY_BYTES_OR_MORE_",
                                         "\x83\x41",
                                         "\x83\x61",
                                         "\x95\x5c",
                                         "\x95\x5c\x8e\xa6",
                                         "_",
                                         "z",
                                         "?"};
    std::vector<NamedFile> files;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 8;
        NamedFile f;
        f.name = kStems[r % 15];
        if ((r >> 4) % 3 != 0) f.name += std::to_string((r >> 6) % (n / 8 + 1));
        if ((r >> 9) & 1) {
            for (char& c : f.name) c = static_cast<char>(platform::FoldAscii(c));
        }
        if ((r >> 10) % 5 == 0) {
            // Not converted exactly: a '?' in the name, the host bytes telling files apart.
            f.name += "?";
            f.host = f.name;
            f.host.back() = static_cast<char>(0xf0 + (r >> 12) % 4);
            f.inexact = true;
        }
        files.push_back(f);
    }
    return files;
}

TEST_P(OrderingEquivalenceTest, GivesTheOrderAndMarksOfTheWholeNameComparison) {
    const auto [n, threads] = GetParam();
    const std::vector<NamedFile> files = HostileNames(n, static_cast<uint32_t>(n + threads));
    std::vector<TFindRecord> recs(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        recs[i] = TFindRecord{};
        recs[i].Name = files[i].name;
        recs[i].HostName = files[i].host;
        recs[i].NameInexact = files[i].inexact;
        recs[i].Size = static_cast<int64_t>(i);
    }
    std::vector<std::size_t> want(recs.size());
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
    std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
        const int c = NodeNameCompare(recs[a], recs[b]);
        return c != 0 ? c < 0 : a > b;
    });
    for (const bool twoFinishes : {false, true}) {
        SCOPED_TRACE(twoFinishes);
        FileList list;
        list.SetOrderingThreads(threads);
        const TDirRecord* dir = list.AddDir(nullptr, {}, {}, 'c', 1);
        for (std::size_t i = 0; i < recs.size(); ++i) {
            if (twoFinishes && i == recs.size() / 3) list.FinishInsertion();
            list.Insert(recs[i], dir);
        }
        list.FinishInsertion();
        std::size_t i = 0;
        for (PFileNode node = list.Head()->Next; node->Next != nullptr; node = node->Next, ++i) {
            ASSERT_LT(i, want.size());
            const std::size_t w = want[i];
            const bool equalBefore = i > 0 && NodeNameCompare(recs[want[i - 1]], recs[w]) == 0;
            const bool equalAfter =
                i + 1 < want.size() && NodeNameCompare(recs[want[i + 1]], recs[w]) == 0;
            ASSERT_EQ(node->Size, static_cast<int64_t>(w)) << "at " << i << ": " << node->Name();
            ASSERT_EQ(node->Mark, (equalBefore || equalAfter) ? 1 : 0) << "at " << i;
            ASSERT_EQ(node->HostName(), HostNameOf(recs[w]));
        }
        EXPECT_EQ(i, want.size());
    }
}

INSTANTIATE_TEST_SUITE_P(SmallAndLarge, OrderingEquivalenceTest,
                         ::testing::Values(std::tuple<std::size_t, unsigned>{3000, 1},
                                           std::tuple<std::size_t, unsigned>{120000, 1},
                                           std::tuple<std::size_t, unsigned>{120000, 6}));

// What a node keeps of its record, packed: the identity the deletion checks whatever its
// times (those beyond what packs are kept whole), names of any length, the host bytes only
// where they differ, and its directory.
TEST(PackedNode, KeepsEveryFieldOfTheRecord) {
    struct Case {
        std::string name, host;
        int64_t writtenSec;
        uint32_t writtenNsec;
        int64_t stampSec;
        bool born;
    };
    const std::vector<Case> cases = {
        {"A.TXT", "", 1700000000, 999999999, 1700000001, true},
        {"?.bin", "\xff.bin", 0, 0, -1, false},
        {"FAR.TXT", "", int64_t{1} << 40, 5, -(int64_t{1} << 40), true},  // beyond 2242
        {"EDGE", "", (int64_t{1} << 33) - 1, 1, -(int64_t{1} << 33), false},
        {std::string(300, 'L'), std::string(290, 'h'), 1, 2, 3, true},
        {"", "", 0, 0, 0, false},
    };
    FileList list;
    const TDirRecord* root = list.AddDir(nullptr, {}, {}, 'c', 7, 2);
    const TDirRecord* sub = list.AddDir(root, "sub", "SUB", 'c', 7, 9);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TFindRecord r{};
        r.Name = cases[i].name;
        r.HostName = cases[i].host;
        r.NameInexact = !cases[i].host.empty();
        r.Size = (int64_t{1} << 40) + static_cast<int64_t>(i);
        r.Ino = 1000 + i;
        r.Attr = static_cast<uint8_t>(i);
        r.Born = cases[i].born;
        r.WrittenSec = cases[i].writtenSec;
        r.WrittenNsec = cases[i].writtenNsec;
        r.StampSec = cases[i].stampSec;
        r.StampNsec = 7;
        list.Insert(r, i % 2 ? root : sub);
    }
    list.FinishInsertion();
    std::size_t seen = 0;
    for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next, ++seen) {
        const std::size_t i = n->Ino - 1000;
        ASSERT_LT(i, cases.size());
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(n->Name(), c.name);
        EXPECT_EQ(n->HostName(), c.host.empty() ? c.name : c.host);
        EXPECT_EQ(n->NameInexact(), !c.host.empty());
        EXPECT_EQ(n->Attr, i);
        EXPECT_EQ(n->Path(), i % 2 ? root : sub);
        const platform::FileIdentity id = FoundIdentity(*n);
        EXPECT_EQ(id.dev, 7u);
        EXPECT_EQ(id.size, (int64_t{1} << 40) + static_cast<int64_t>(i));
        EXPECT_EQ(id.written, (platform::Timestamp{c.writtenSec, c.writtenNsec}));
        EXPECT_EQ(id.stamp, (platform::Timestamp{c.stampSec, 7}));
        EXPECT_EQ(id.born, c.born);
        EXPECT_EQ(n->Time(), PackDosTime(c.writtenSec));
    }
    EXPECT_EQ(seen, cases.size());
}

}  // namespace
}  // namespace search
