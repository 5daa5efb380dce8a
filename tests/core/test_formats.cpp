// The display formats, the DOS time packing and the regional separators.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/regional.h"
#include "platform/sjis.h"
#include "search/formats.h"
#include "search/listorder.h"

namespace search {
namespace {

// Packs the fields from the top down: seven bits of years since 1980, four of month, five of day,
// five of hour, six of minute and five of two-second units. Nothing is checked or masked, so tests
// can build impossible stamps: month 13, hour 24 and minute 60 still fit their fields, and second
// 60 becomes unit 30, one past the last real one.
uint32_t Dos(int y, int mo, int d, int h, int mi, int s) {
    return (static_cast<uint32_t>(y - 1980) << 25) | (static_cast<uint32_t>(mo) << 21) |
           (static_cast<uint32_t>(d) << 16) | (static_cast<uint32_t>(h) << 11) |
           (static_cast<uint32_t>(mi) << 5) | static_cast<uint32_t>(s / 2);
}

class FormatsTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetRegional(platform::Regional{}); }
    void TearDown() override { platform::SetRegional(platform::Regional{}); }

    // `path`: a drive root "x:\\" and plain ASCII names, each ending in '\\'.
    std::string Line(const char* name, int64_t size, uint32_t time, std::string_view path) {
        FileList list;
        const TDirRecord* dir = list.AddDir(nullptr, {}, {}, path[0], 0);
        for (std::size_t at = 3; at < path.size();) {
            const std::size_t end = path.find('\\', at);
            dir = list.AddDir(dir, {}, path.substr(at, end - at), path[0], 0);
            at = end + 1;
        }
        std::string line;
        AppendResultLine(line, name, size, time, dir);
        return line;
    }
};

TEST_F(FormatsTest, ResultLinesByteForByte) {
    EXPECT_EQ(Line("AUTOEXEC.BAT", 1234, Dos(1996, 3, 15, 14, 5, 8), "c:\\"),
              "AUTOEXEC.BAT       1,234   96/03/15  14:05:08   c:\\");
    // The size column is twelve wide and this number takes thirteen, so everything after it moves
    // right by one.
    EXPECT_EQ(Line("BIG.DAT", 1500000000, Dos(1998, 7, 4, 23, 59, 58), "d:\\DATA\\"),
              "BIG.DAT     1,500,000,000   98/07/04  23:59:58   d:\\DATA\\");
}

TEST_F(FormatsTest, ColumnsAreMinimumsNeverCuts) {
    const uint32_t t = Dos(2000, 1, 2, 3, 4, 6);
    // Shift-JIS widths count bytes: 表示 is four of the twelve.
    EXPECT_EQ(Line("\x95\x5c\x8e\xa6.TXT", 0, t, "c:\\"),
              "\x95\x5c\x8e\xa6.TXT               0   00/01/02  03:04:06   c:\\");
    EXPECT_EQ(Line("ABCDEFGH.TXT", 5, t, "c:\\"),
              "ABCDEFGH.TXT           5   00/01/02  03:04:06   c:\\");
    // Name (21 bytes) and size (13) both exceed their twelve, and as no blank is put between the
    // two columns they touch.
    EXPECT_EQ(Line("a-long-file-name.html", 5368709120, t, "c:\\x\\"),
              "a-long-file-name.html5,368,709,120   00/01/02  03:04:06   c:\\x\\");
    EXPECT_EQ(Line("X", 7, kInvalidDosTime, "c:\\"),
              "X                      7   --/--/--  --:--:--   c:\\");
}

TEST_F(FormatsTest, CountAndByteTotal) {
    const struct {
        double v;
        const char* count;
        const char* bytes;
    } cases[] = {
        {0, "0", "0 byte"},
        {1, "1", "1 bytes"},
        {999, "999", "999 bytes"},
        {1000, "1,000", "1,000 bytes"},
        {1234, "1,234", "1,234 bytes"},
        {1500000000, "1,500,000,000", "1,500,000,000 bytes"},
        {9007199254740992.0, "9,007,199,254,740,990", "9,007,199,254,740,990 bytes"},
    };
    // The last row is 2^53, sixteen digits: a double is shown to fifteen significant digits, so
    // the final 2 comes out as 0.
    for (const auto& c : cases) {
        EXPECT_EQ(CountText(c.v), c.count);
        EXPECT_EQ(ByteTotalText(c.v), c.bytes);
    }
    // An int64_t keeps all its digits, unlike the doubles above, up to the nineteen of the largest
    // value.
    EXPECT_EQ(CountText(int64_t{5368709120}), "5,368,709,120");
    EXPECT_EQ(CountText(std::numeric_limits<int64_t>::max()), "9,223,372,036,854,775,807");
}

TEST_F(FormatsTest, RegionalSeparators) {
    platform::SetRegional({".", "-", "."});
    EXPECT_EQ(Line("AUTOEXEC.BAT", 1234, Dos(1996, 3, 15, 14, 5, 8), "c:\\"),
              "AUTOEXEC.BAT       1.234   96-03-15  14.05.08   c:\\");
    EXPECT_EQ(ByteTotalText(1234567), "1.234.567 bytes");
    // The separators stay between the placeholders, so with "-" the date reads as eight dashes:
    // three pairs and two separators.
    EXPECT_EQ(DateTimeText(kInvalidDosTime), "--------  --.--.--");
}

TEST_F(FormatsTest, DateTimeValidity) {
    // A stamp must name a real calendar day: 2000 is a leap year and 2100 is not, though both
    // divide by 100. Stamp 0 fails because its month and day are 0. The year shows two digits, so
    // 2107 reads "07".
    const struct {
        uint32_t stamp;
        const char* text;
    } cases[] = {
        {Dos(1980, 1, 1, 0, 0, 0), "80/01/01  00:00:00"},
        {Dos(2107, 12, 31, 23, 59, 58), "07/12/31  23:59:58"},
        {Dos(1996, 2, 29, 12, 0, 0), "96/02/29  12:00:00"},
        {Dos(2000, 2, 29, 12, 0, 0), "00/02/29  12:00:00"},
        {Dos(1997, 2, 29, 12, 0, 0), "--/--/--  --:--:--"},
        {Dos(2100, 2, 29, 12, 0, 0), "--/--/--  --:--:--"},
        {Dos(1999, 4, 31, 0, 0, 0), "--/--/--  --:--:--"},
        {Dos(1999, 13, 1, 0, 0, 0), "--/--/--  --:--:--"},
        {Dos(1999, 1, 1, 24, 0, 0), "--/--/--  --:--:--"},
        {Dos(1999, 1, 1, 0, 60, 0), "--/--/--  --:--:--"},
        {Dos(1999, 1, 1, 0, 0, 60), "--/--/--  --:--:--"},
        {0, "--/--/--  --:--:--"},
    };
    for (const auto& c : cases) EXPECT_EQ(DateTimeText(c.stamp), c.text) << std::hex << c.stamp;
}

// Packs through localtime_r directly, the slow way the cache replaces.
uint32_t ReferencePack(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    const int year = tm.tm_year + 1900;
    // Years since 1980 must fit seven bits, 0 to 127. 2108 would give 128, which is shifted out of
    // the 32 bits and would look like 1980. The year tested is the local one, so the limits move
    // with the zone.
    if (year < 1980 || year > 2107) return kInvalidDosTime;
    return Dos(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Sets TZ for as long as it lives, then gives back the TZ there was (or none), and makes
// the packing forget the offsets of either zone.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        // Copied before Use runs, since setenv may invalidate the pointer getenv returned.
        saved_ = hadTz_ ? old : "";
        Use(zone);
    }
    ~ScopedTimeZone() { Use(hadTz_ ? saved_.c_str() : nullptr); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    static void Use(const char* zone) {
        if (zone != nullptr) {
            setenv("TZ", zone, 1);
        } else {
            unsetenv("TZ");
        }
        // localtime_r need not look at TZ again by itself, so tzset has to follow the change. The
        // offsets are forgotten last, so that whatever the packing computes next comes from the
        // new zone.
        tzset();
        ForgetLocalOffsets();
    }
    std::string saved_;
    // Kept apart from saved_ because a TZ that is set but empty is not the same as no TZ; only the
    // latter is restored with unsetenv.
    bool hadTz_ = false;
};

class LocalTimeTest : public ::testing::TestWithParam<const char*> {
  protected:
    // As a member it sets the zone before the test body runs and restores it when the fixture is
    // destroyed, also after a failed ASSERT.
    ScopedTimeZone zone_{GetParam()};
};

TEST_P(LocalTimeTest, PackingAgreesWithLocaltimeAroundTransitionsAndLimits) {
    // Spring and autumn 2021 in both hemispheres, and the ends of the packable range.
    const int64_t starts[] = {1616880000, 1635638400, 1633190400, 1617465600,
                              315446400,  4354819200, -86400,     7258118400};
    for (int64_t start : starts) {
        // Four days in steps of 599 seconds give 577 samples for each start. The step is odd and
        // just short of ten minutes, so samples alternate between even and odd seconds and drift
        // through the minutes of the hour.
        for (int64_t t = start - 2 * 86400; t < start + 2 * 86400; t += 599) {
            ASSERT_EQ(PackDosTime(t), ReferencePack(t)) << GetParam() << " t=" << t;
        }
    }
}

// In these strings a minus sign means ahead of UTC: "JST-9" is UTC+9. The last zone moves by only
// half an hour, from +10:30 to +11.
INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeTest,
                         ::testing::Values("UTC0", "JST-9", "CET-1CEST,M3.5.0,M10.5.0/3",
                                           // a half-hour offset that changes off the hour
                                           "LHST-10:30LHDT-11,M10.1.0/2,M4.1.0/2"));

TEST(PackDosTime, SecondsRoundDownToEven) {
    // The expected fields below are UTC, so the zone must not be the machine's own.
    const ScopedTimeZone utc("UTC0");
    EXPECT_EQ(PackDosTime(826898709), Dos(1996, 3, 15, 14, 5, 8));  // 14:05:09 UTC
    EXPECT_EQ(PackDosTime(0), kInvalidDosTime);                     // 1970
    EXPECT_EQ(PackDosTime(7258118400), kInvalidDosTime);            // 2200
    // Checked against the constant and not ReferencePack: the year of such a time does not fit
    // struct tm, so localtime_r fails and there is nothing to compare with.
    EXPECT_EQ(PackDosTime(std::numeric_limits<int64_t>::max()), kInvalidDosTime);
    EXPECT_EQ(PackDosTime(std::numeric_limits<int64_t>::min()), kInvalidDosTime);
}

TEST(Regional, SeparatorsFromLocaleData) {
    // Inputs first, then the expected thousands, date and time separators. No-break spaces become
    // a plain blank, and combined conversions count as what they stand for, so "%F" gives "-".
    // Formats with nothing between the fields, or with Japanese characters there, fall back to "/"
    // and ":".
    const struct {
        const char* thousep;
        const char* dfmt;
        const char* tfmt;
        const char* t;
        const char* d;
        const char* h;
    } cases[] = {
        {"", "%m/%d/%y", "%H:%M:%S", ",", "/", ":"},                                   // C
        {".", "%d.%m.%Y", "%T", ".", ".", ":"},                                        // de_DE
        {"\u202f", "%d/%m/%Y", "%H:%M:%S", " ", "/", ":"},                             // fr_FR
        {"\u00a0", "%-d.%-m.%Y", "%H.%M.%S", " ", ".", "."},                           // fi_FI-like
        {",", "%Y\u5e74%m\u6708%d\u65e5", "%H\u6642%M\u5206%S\u79d2", ",", "/", ":"},  // ja_JP
        {"'", "%F", "%R", "'", "-", ":"},
        {"\u2603", "%D", "%r", ",", "/", ":"},  // not in the code page: the default
        {"", "%d%m%Y", "%H%M", ",", "/", ":"},
        {"", "", "", ",", "/", ":"},
    };
    for (const auto& c : cases) {
        const platform::Regional r = platform::RegionalFromLangInfo(c.thousep, c.dfmt, c.tfmt);
        EXPECT_EQ(r.thousand, c.t) << c.dfmt;
        EXPECT_EQ(r.date, c.d) << c.dfmt;
        EXPECT_EQ(r.time, c.h) << c.tfmt;
    }
}

}  // namespace
}  // namespace search

namespace search {
namespace {

// A long list is listed in stretches: every node of the list as it stands is counted and
// cleared once, also when nodes were unlinked since it was ordered.
TEST(ListNodes, CountsAndClearsALongListAsItStands) {
    // 0 unlinks nothing, 5 drops the sixth of every six nodes, and 70000 drops a single node deep
    // inside the list.
    for (const int unlinkEvery : {0, 5, 70000}) {
        SCOPED_TRACE("unlink every " + std::to_string(unlinkEvery));
        FileList list;
        const TDirRecord* dir = list.AddDir(nullptr, {}, {}, 'c', 0);
        for (int i = 0; i < 100000; ++i) {
            const std::string name = "F" + std::to_string(i % 50000);  // every name twice
            TFindRecord r{};
            r.Name = name;
            // Sizes run from 1 to 1000 a hundred times over, so the untouched list totals
            // 50,050,000 bytes.
            r.Size = 1 + i % 1000;
            list.Insert(r, dir);
        }
        list.FinishInsertion();
        int i = 0;
        // The list ends in a node whose Next is null and which is no file. The condition looks two
        // ahead so that this end node is not the one unlinked.
        for (PFileNode n = list.Head()->Next; unlinkEvery != 0 && n->Next->Next != nullptr;
             n = n->Next) {
            if (++i % unlinkEvery == 0) n->Next = n->Next->Next;
        }
        int64_t files = 0, bytes = 0;
        // The expected sums are taken from the links before ListNodes runs, because it clears the
        // marks asserted here.
        for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next) {
            ASSERT_EQ(n->Mark, 1);
            ++files;
            bytes += n->Size;
        }
        const ListingTotals t = ListNodes(list);
        EXPECT_EQ(t.fileCount, files);
        // Comparing doubles for equality is exact here: both values are whole numbers far below
        // 2^53.
        EXPECT_EQ(t.count, static_cast<double>(files));
        EXPECT_EQ(t.total, static_cast<double>(bytes));
        for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next) {
            ASSERT_EQ(n->Mark, 0);
        }
    }
}

// A list changed since it was ordered, so that its order hint is stale in the ways that
// make stretches run into each other: a stretch's first node moved into the stretch before
// it (the stretch after it then begins inside that one), a node moved back into an earlier
// stretch, half a stretch moved into another. Each node is visited at most once by the stretched
// pass, which says the list did not run as ordered; the listing then counts and clears the
// list as it stands.
TEST(ListInStretches, NoNodeIsVisitedTwiceWhenTheListChangedSinceItsOrdering) {
    constexpr int kNodes = 1 << 17;
    constexpr unsigned kParts = 4;
    const auto moveAfter = [](PFileNode before, PFileNode moved, PFileNode at) {
        before->Next = moved->Next;  // `before` precedes `moved`
        moved->Next = at->Next;
        at->Next = moved;
    };
    const struct {
        const char* what;
        std::function<void(FileList&, const std::vector<PFileNode>&)> change;
    } cases[] = {
        {"the first node of a stretch moved into the one before",
         [&](FileList&, const std::vector<PFileNode>& n) {
             const std::size_t first = n.size() / kParts;
             moveAfter(n[first - 1], n[first], n[first / 2]);
         }},
        {"a node moved back by half a stretch",
         [&](FileList&, const std::vector<PFileNode>& n) {
             const std::size_t from = n.size() / 2 + 100;
             moveAfter(n[from - 1], n[from], n[from - n.size() / (2 * kParts)]);
         }},
        {"half a stretch moved into the middle of the stretch before",
         [](FileList&, const std::vector<PFileNode>& n) {
             const std::size_t part = n.size() / kParts, from = 2 * part, half = part / 2;
             const PFileNode middle = n[part + half - 1];
             n[from - 1]->Next = n[from + half];
             n[from + half - 1]->Next = middle->Next;
             middle->Next = n[from];
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileList list;
        const TDirRecord* dir = list.AddDir(nullptr, {}, {}, 'c', 0);
        for (int i = 0; i < kNodes; ++i) {
            const std::string name = "F" + std::to_string(100000000 + i);
            TFindRecord r{};
            r.Name = name;
            r.Size = i;
            list.Insert(r, dir);
        }
        list.FinishInsertion();
        std::vector<PFileNode> nodes;
        for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next) nodes.push_back(n);
        c.change(list, nodes);
        std::unordered_map<PFileNode, std::size_t> index;
        for (std::size_t i = 0; i < nodes.size(); ++i) index[nodes[i]] = i;
        std::vector<std::atomic<int>> visits(nodes.size());
        EXPECT_FALSE(VisitInStretches(
            list, kParts, 1, [&](unsigned, std::size_t, PFileNode n) { ++visits[index.at(n)]; }));
        for (std::size_t i = 0; i < nodes.size(); ++i) ASSERT_LE(visits[i].load(), 1) << i;

        int64_t files = 0, bytes = 0;
        for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next) {
            n->Mark = 1;
            ++files;
            bytes += n->Size;
        }
        ASSERT_EQ(files, kNodes);
        const ListingTotals t = ListNodes(list);
        EXPECT_EQ(t.fileCount, files);
        EXPECT_EQ(t.total, static_cast<double>(bytes));
        for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next) {
            ASSERT_EQ(n->Mark, 0);
        }
    }
}

TEST(ListNodes, ClearsMarksAndCountsInListOrder) {
    platform::SetRegional(platform::Regional{});
    FileList list;
    const TDirRecord* dir = list.AddDir(nullptr, {}, {}, 'c', 0);
    for (const char* name : {"B.TXT", "A.TXT", "b.txt"}) {
        TFindRecord r{};
        r.Name = name;
        r.Size = 3000000000;  // beyond 32 bits: no negative sizes, no wrong totals
        r.WrittenSec = -1;    // before 1980: no DOS time
        list.Insert(r, dir);
    }
    // No FinishInsertion comes before this call, unlike in the test above, yet the lines gathered
    // afterwards must be in order.
    const ListingTotals t = ListNodes(list);
    EXPECT_EQ(t.count, 3.0);
    EXPECT_EQ(t.fileCount, 3);
    EXPECT_EQ(t.total, 9e9);
    std::string lines;
    for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next) {
        EXPECT_EQ(n->Mark, 0);
        lines += ResultLine(*n) + "\n";
    }
    // Names compare without regard to case, and among equal ones the later insertion comes first:
    // b.txt before B.TXT.
    EXPECT_EQ(lines,
              "A.TXT       3,000,000,000   --/--/--  --:--:--   c:\\\n"
              "b.txt       3,000,000,000   --/--/--  --:--:--   c:\\\n"
              "B.TXT       3,000,000,000   --/--/--  --:--:--   c:\\\n");
}

}  // namespace
}  // namespace search

namespace search {
namespace {

// The scanner's UTF-8 lines are the Shift-JIS lines converted, byte for byte, whatever the
// separators (double-byte ones change the widths in bytes), names (double-byte, converted
// inexactly, 12 bytes or more), sizes (beyond 32 bits, negative) and times (none to be had).
TEST(Utf8Lines, AreTheResultLinesConverted) {
    const platform::Regional separators[] = {
        platform::Regional{}, platform::Regional{".", "-", "."},
        platform::Regional{"\x81\x43", "\x94\x4e", "\x8e\x9e"},  // "，", "年", "時"
    };
    struct File {
        const char* name;
        const char* host;
        int64_t size;
        int64_t written;
    };
    // Written times -1, 0 and 2^34 (in the year 2514) lie outside 1980 to 2107, so three of the
    // five files show placeholders. A host name is given only where its bytes differ from the
    // Shift-JIS name.
    const File files[] = {
        {"A.TXT", "", 0, 1700000000},
        {"\x95\x5c\x8e\xa6.doc", "\xe8\xa1\xa8\xe7\xa4\xba.doc", 1234567, 900000000},
        {"?.bin", "\xff.bin", int64_t{5} << 32, -1},
        {"TWELVE_BYTES", "", -42, 0},
        {"A_NAME_LONGER_THAN_TWELVE.TXT", "", 999, int64_t{1} << 34},
    };
    for (const platform::Regional& r : separators) {
        platform::SetRegional(r);
        FileList list;
        const TDirRecord* root = list.AddDir(nullptr, {}, {}, 'x', 1);
        const TDirRecord* sub = list.AddDir(root, "\xe8\xa1\xa8", "\x95\x5c", 'x', 1);
        const TDirRecord* deeper = list.AddDir(sub, "d", "d", 'x', 1);
        int i = 0;
        for (const File& f : files) {
            TFindRecord rec{};
            rec.Name = f.name;
            rec.HostName = f.host;
            // The byte 0xFF is never valid in UTF-8, so this name became "?" and cannot be
            // converted back.
            rec.NameInexact = std::string_view(f.host) == "\xff.bin";
            rec.Size = f.size;
            rec.WrittenSec = f.written;
            // Equal names end up next to each other in the list, so the directory changes from
            // line to line.
            for (const TDirRecord* dir : {root, sub, deeper}) {
                list.Insert(rec, dir);
                ++i;
            }
        }
        list.FinishInsertion();
        // Made after SetRegional and used for the whole list, so anything it keeps from one line
        // to the next is tested too.
        Utf8Lines lines;
        int seen = 0;
        for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next, ++seen) {
            std::string got;
            lines.Append(got, *n);
            EXPECT_EQ(got, platform::SjisToUtf8(ResultLine(*n))) << n->Name();
        }
        // Five files in three directories make fifteen lines; without this count a list cut short
        // would pass.
        EXPECT_EQ(seen, i);
    }
    platform::SetRegional(platform::Regional{});
}

// A name or a directory with characters that have no exact Shift-JIS form: shown as it is,
// the columns after the name placed by what each character takes on screen; the order and
// the '?' of the Shift-JIS name stay as they are (a file really named caf?.txt is exact).
TEST(Utf8Lines, ShowInexactNamesAsTheyAreInTheirColumns) {
    const struct {
        const char* what;
        std::string host, shown;  // `shown`: the name column, filled
    } cases[] = {
        {"accented letter", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt    "},
        {"a real question mark", "caf?.txt", "caf?.txt    "},
        {"emoji, two columns", "\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt      "},
        {"wave dash of Japanese input", "\xE3\x80\x9Cmemo.txt", "\xE3\x80\x9Cmemo.txt  "},
        {"minus sign, one column",
         "\xE2\x88\x92"
         "1.txt",
         "\xE2\x88\x92"
         "1.txt      "},
        {"combining mark, no column", "e\xCC\x81.txt", "e\xCC\x81.txt       "},
        {"exact kanji beside an emoji", "\xE8\xA1\xA8\xF0\x9F\x98\x80",
         "\xE8\xA1\xA8\xF0\x9F\x98\x80        "},
        {"control character",
         "a\x01"
         "b.txt",
         "a?b.txt     "},
        {"backslash", "a\\b.txt", "a?b.txt     "},
        {"byte of no character",
         "\xFF"
         "b.txt",
         "?b.txt      "},
        {"wider than the column",
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F"
         "\x98\x80\xC3\xA9",
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F"
         "\x98\x80\xC3\xA9"},
    };
    platform::SetRegional(platform::Regional{});
    const std::string rest = "           5   --/--/--  --:--:--   x:\\";
    for (const auto& c : cases) {
        FileList list;
        const TDirRecord* root = list.AddDir(nullptr, {}, {}, 'x', 1);
        TFindRecord rec{};
        std::string sjis;
        SetFoundName(rec, c.host, sjis);
        rec.Size = 5;
        rec.WrittenSec = -1;
        list.Insert(rec, root);
        list.FinishInsertion();
        const TFileNode& node = *list.Head()->Next;
        std::string got;
        Utf8Lines().Append(got, node);
        EXPECT_EQ(got, c.shown + rest) << c.what;
        EXPECT_EQ(node.Name(), sjis) << c.what << ": the Shift-JIS name, for the order";
    }
    // A directory named inexactly, below one named exactly, holding an exact name.
    FileList list;
    const TDirRecord* root = list.AddDir(nullptr, {}, {}, 'x', 1);
    std::string sub, inner;
    platform::HostNameToSjis("\xE8\xA1\xA8", sub);
    platform::HostNameToSjis("caf\xC3\xA9", inner);
    const TDirRecord* d = list.AddDir(root, "\xE8\xA1\xA8", sub, 'x', 1);
    d = list.AddDir(d, "caf\xC3\xA9", inner, 'x', 1);
    TFindRecord rec{};
    std::string sjis;
    SetFoundName(rec, "A.TXT", sjis);
    rec.WrittenSec = -1;
    list.Insert(rec, d);
    list.FinishInsertion();
    std::string got;
    Utf8Lines().Append(got, *list.Head()->Next);
    EXPECT_EQ(got,
              "A.TXT                  0   --/--/--  --:--:--   x:\\\xE8\xA1\xA8\\caf\xC3\xA9\\");
    got.clear();
    AppendUtf8DisplayPath(got, d);
    EXPECT_EQ(got, "x:\\\xE8\xA1\xA8\\caf\xC3\xA9\\");
}

// A directory's display path is put together from its record and its parents' (copied as
// they are where every name reads back as it is shown), and must read as the path converted
// whole did: every name that reads back exactly converted with the path, any other shown as
// its host name. Names of every kind, on a deep chain and side by side, in one list.
TEST(Utf8Lines, DirectoryPathsAreThoseOfThePathConvertedWhole) {
    struct Name {
        std::string host, sjis;
    };
    const std::vector<Name> kinds = {
        {"plain", "plain"},
        {"\xe8\xa1\xa8", "\x95\x5c"},                    // 表: exact, the host name apart
        {"", "\x95\x5c\x8e\xa6"},                        // no host name: the name itself
        {"\xff\xfe", "??"},                              // inexact: shown as the host bytes
        {"a\\b", "a?b"},                                 // '\\' in a host name: inexact
        {"", "\x95"},                                    // a lead byte that takes the '\\' after it
        {"lead\x95", "lead\x95"},                        // the same, with a host name
        {std::string(300, 'L'), std::string(300, 'L')},  // beyond 255 bytes
        {"\xe3\x80\x9c", "\x81\x60"},                    // 〜: its code reads back as another
        {"", ""},                                        // an empty name below the root
    };
    // The path as the list made it before its records were packed.
    const auto whole = [](const std::vector<const Name*>& down, char drive) {
        bool exact = true;
        for (const Name* n : down) {
            exact = exact && (n->host.empty() || platform::SjisToUtf8(n->sjis) == n->host);
        }
        std::string out;
        if (exact) {
            std::string sjis = std::string(1, drive) + ":\\";
            for (const Name* n : down) sjis += n->sjis + "\\";
            return platform::SjisToUtf8(sjis);
        }
        out = std::string(1, drive) + ":\\";
        for (const Name* n : down) {
            if (n->host.empty() || platform::SjisToUtf8(n->sjis) == n->host) {
                platform::AppendSjisAsUtf8(n->sjis, out);
            } else {
                platform::AppendHostNameShown(n->host, out);
            }
            out += '\\';
        }
        return out;
    };
    FileList list;
    const TDirRecord* root = list.AddDir(nullptr, {}, {}, 'x', 1);
    // Every pair of kinds one below the other, beside each other under the root.
    for (const Name& a : kinds) {
        const TDirRecord* da = list.AddDir(root, a.host, a.sjis, 'x', 1);
        for (const Name& b : kinds) {
            const TDirRecord* db = list.AddDir(da, b.host, b.sjis, 'x', 1);
            std::string got;
            AppendUtf8DisplayPath(got, db);
            EXPECT_EQ(got, whole({&a, &b}, 'x')) << a.sjis << " then " << b.sjis;
            EXPECT_EQ(DisplayPath(db), "x:\\" + a.sjis + "\\" + b.sjis + "\\");
            EXPECT_EQ(db->Parent(), da);
            EXPECT_EQ(db->HostName(), b.host);  // as given, an empty one too
            EXPECT_EQ(db->Name(), b.sjis);
        }
    }
    // A chain of 3,000 levels of every kind in turn, its records far apart in the arena.
    std::vector<const Name*> down;
    const TDirRecord* d = root;
    for (std::size_t level = 0; level < 3000; ++level) {
        down.push_back(&kinds[level % kinds.size()]);
        d = list.AddDir(d, down.back()->host, down.back()->sjis, 'x', 1);
        if (level % 997 == 0 || level == 2999) {
            std::string got;
            AppendUtf8DisplayPath(got, d);
            ASSERT_EQ(got, whole(down, 'x')) << "at level " << level;
        }
    }
    std::vector<std::string_view> hosts = HostComponents(d);
    ASSERT_EQ(hosts.size(), down.size());
    for (std::size_t i = 0; i < down.size(); ++i) {
        ASSERT_EQ(hosts[i], down[i]->host) << i;
    }
}

}  // namespace
}  // namespace search
