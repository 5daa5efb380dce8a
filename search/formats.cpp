#include "search/formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/perthread.h"
#include "platform/regional.h"
#include "platform/sjis.h"
#include "search/listorder.h"

namespace search {

namespace {

// Groups a run of decimal digits in threes from the right.
void AppendGrouped(std::string& out, const char* digits, std::size_t n) {
    const std::string& sep = platform::CurrentRegional().thousand;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0 && (n - i) % 3 == 0) out += sep;
        out += digits[i];
    }
}

void AppendCount(std::string& out, int64_t value) {
    char digits[24];
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) out += '-';
    AppendGrouped(out, p, static_cast<std::size_t>(digits + sizeof digits - p));
}

// Appends `text` and blanks up to `width` bytes; a longer text is kept whole.
void AppendLeft(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

void AppendRight(std::string& out, std::string_view text, std::size_t width) {
    if (text.size() < width) out.append(width - text.size(), ' ');
    out += text;
}

constexpr bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeapYear(y)) ? 29 : kDays[m - 1];
}

void Append2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

// Days since 1970-01-01 to the proleptic Gregorian date (Howard Hinnant's civil_from_days).
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The local UTC offset is looked up once per UTC hour and kept in a small direct-mapped
// cache: localtime_r is far too slow to call for every file of a large walk. An hour whose
// offset changes inside it (a transition off the hour) is marked and converted exactly.
// Each thread has a cache of its own, so that lines can be made on several at once.
struct OffsetSlot {
    int64_t hour = INT64_MIN;
    long offset = 0;
    bool mixed = false;
};

long UtcOffsetAt(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    if (localtime_r(&tt, &tm) == nullptr) return 0;
    return tm.tm_gmtoff;
}

thread_local OffsetSlot g_offsets[1024];

long LocalOffset(int64_t t) {
    const int64_t hour = FloorDiv(t, 3600);
    OffsetSlot& slot = g_offsets[static_cast<uint64_t>(hour) % 1024];
    if (slot.hour != hour) {
        slot.hour = hour;
        slot.offset = UtcOffsetAt(hour * 3600);
        slot.mixed = UtcOffsetAt(hour * 3600 + 3599) != slot.offset;
    }
    return slot.mixed ? UtcOffsetAt(t) : slot.offset;
}

}  // namespace

std::string CountText(int64_t value) {
    std::string out;
    AppendCount(out, value);
    return out;
}

// The totals are whole numbers; beyond 10^15 only 15 significant digits are shown, the rest
// written as zeros, as a 15-digit general conversion gives them.
std::string CountText(double value) {
    if (std::isfinite(value) && std::fabs(value) < 1e15) {
        return CountText(static_cast<int64_t>(std::llround(value)));
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    if (!std::isfinite(value)) return buf;
    std::string digits;
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits += *p;
    }
    const int exponent = std::atoi(p + 1);
    digits.resize(static_cast<std::size_t>(exponent) + 1, '0');
    std::string out = negative ? "-" : "";
    AppendGrouped(out, digits.data(), digits.size());
    return out;
}

std::string ByteTotalText(double total) {
    return CountText(total) + (total == 0.0 ? " byte" : " bytes");
}

namespace {

void AppendDateTime(std::string& out, uint32_t dosTime) {
    const platform::Regional& r = platform::CurrentRegional();
    const int year = 1980 + static_cast<int>(dosTime >> 25);
    const int month = static_cast<int>((dosTime >> 21) & 0x0F);
    const int day = static_cast<int>((dosTime >> 16) & 0x1F);
    const int hour = static_cast<int>((dosTime >> 11) & 0x1F);
    const int minute = static_cast<int>((dosTime >> 5) & 0x3F);
    const int second = static_cast<int>(dosTime & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        out += "--" + r.date + "--" + r.date + "--  --" + r.time + "--" + r.time + "--";
        return;
    }
    const int fields[] = {year % 100, month, day, hour, minute, second};
    const std::string* seps[] = {&r.date, &r.date, nullptr, &r.time, &r.time};
    for (int i = 0; i < 6; ++i) {
        Append2(out, fields[i]);
        if (i < 5) out += seps[i] != nullptr ? *seps[i] : std::string_view("  ");
    }
}

}  // namespace

std::string DateTimeText(uint32_t dosTime) {
    std::string out;
    AppendDateTime(out, dosTime);
    return out;
}

void ForgetLocalOffsets() {
    for (OffsetSlot& slot : g_offsets) slot = OffsetSlot{};
}

uint32_t PackDosTime(int64_t unixSeconds) {
    // Every packable stamp (1980..2107 local, any UTC offset) lies well inside this range;
    // outside it the arithmetic below could overflow on a file system's extreme times.
    if (unixSeconds < 0 || unixSeconds > 5000000000) return kInvalidDosTime;
    const int64_t local = unixSeconds + LocalOffset(unixSeconds);
    const int64_t days = FloorDiv(local, 86400);
    const int64_t secs = local - days * 86400;
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    if (y < 1980 || y > 2107) return kInvalidDosTime;
    const auto hour = static_cast<uint32_t>(secs / 3600);
    const auto minute = static_cast<uint32_t>(secs / 60 % 60);
    const auto second = static_cast<uint32_t>(secs % 60);
    const uint32_t date = (static_cast<uint32_t>(y - 1980) << 9) | (static_cast<uint32_t>(m) << 5) |
                          static_cast<uint32_t>(d);
    return (date << 16) | (hour << 11) | (minute << 5) | (second / 2);
}

void AppendResultLine(std::string& out, std::string_view name, int64_t size, uint32_t dosTime,
                      const TDirRecord* dir) {
    AppendLeft(out, name, 12);
    std::string sizeText;  // short enough to stay inside the string itself: no allocation
    AppendCount(sizeText, size);
    AppendRight(out, sizeText, 12);
    out += "   ";
    const std::size_t start = out.size();
    AppendDateTime(out, dosTime);
    out.append(out.size() - start < 20 ? 20 - (out.size() - start) : 0, ' ');
    out += ' ';
    AppendDisplayPath(out, dir);
}

void AppendResultLine(std::string& out, const TFileNode& node) {
    AppendResultLine(out, node.Name(), node.Size, node.Time(), node.Path());
}

std::string ResultLine(const TFileNode& node) {
    std::string out;
    AppendResultLine(out, node);
    return out;
}

namespace {

Utf8Lines::Separator Utf8Separator(const std::string& sjis) {
    std::string utf8;
    platform::AppendSjisAsUtf8(sjis, utf8);
    return {utf8, sjis.size()};
}

// Text below 0x80 is its own UTF-8, byte for byte (as AppendSjisAsUtf8 gives it).
bool IsAscii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

Utf8Lines::Utf8Lines() {
    const platform::Regional& r = platform::CurrentRegional();
    thousand_ = Utf8Separator(r.thousand);
    date_ = Utf8Separator(r.date);
    time_ = Utf8Separator(r.time);
    platform::AppendSjisAsUtf8(DateTimeText(kInvalidDosTime), invalidDate_);
}

namespace {

// The display path of `dir` made by copying the names shown verbatim, written from the
// directory up into the room they take; false, with nothing written, when a name on the
// way is not shown verbatim.
bool AppendVerbatimPath(std::string& out, const TDirRecord* dir) {
    for (const TDirRecord* d = dir; d->Parent() != nullptr; d = d->Parent()) {
        if ((d->Flags & TDirRecord::kShownVerbatim) == 0) return false;
    }
    AppendRecordPath(out, dir, [](const TDirRecord* d) { return d->ShownText(); });
    return true;
}

}  // namespace

void AppendUtf8DisplayPath(std::string& out, const TDirRecord* dir) {
    if (dir == nullptr || AppendVerbatimPath(out, dir)) return;
    bool exact = true;
    for (const TDirRecord* d = dir; d->Parent() != nullptr && exact; d = d->Parent()) {
        exact = d->NamedExactly();
    }
    if (!exact) {
        // A directory named inexactly shows its host name as it is, as its file would.
        std::vector<const TDirRecord*> down;
        const TDirRecord* root = dir;
        for (; root->Parent() != nullptr; root = root->Parent()) down.push_back(root);
        out += root->Drive;
        out += ":\\";
        for (auto d = down.rbegin(); d != down.rend(); ++d) {
            if ((*d)->NamedExactly()) {
                platform::AppendSjisAsUtf8((*d)->Name(), out);
            } else {
                platform::AppendHostNameShown((*d)->HostName(), out);
            }
            out += '\\';
        }
        return;
    }
    static platform::PerThread<std::string> buffers;  // platform/perthread.h: no thread_local
    std::string& sjis = buffers.Get();
    sjis.clear();
    AppendDisplayPath(sjis, dir);
    platform::AppendSjisAsUtf8(sjis, out);
}

void Utf8Lines::Append(std::string& out, const TFileNode& node) const {
    AppendFields(out, node);
    AppendUtf8DisplayPath(out, node.Path());
}

void Utf8Lines::AppendFields(std::string& out, const TFileNode& node) const {
    // The name, filled to 12 columns: a Shift-JIS byte's each, and what a character without
    // an exact form, shown as it is, takes on screen.
    const std::string_view name = node.Name();
    std::size_t nameWidth = name.size();
    if (node.NameInexact()) {
        nameWidth = platform::AppendHostNameShown(node.HostName(), out);
    } else if (IsAscii(name)) {
        out += name;
    } else {
        platform::AppendSjisAsUtf8(name, out);
    }
    if (nameWidth < 12) out.append(12 - nameWidth, ' ');
    // The size, right-aligned in 12 Shift-JIS bytes, then three blanks.
    char digits[24];
    uint64_t magnitude =
        node.Size < 0 ? 0 - static_cast<uint64_t>(node.Size) : static_cast<uint64_t>(node.Size);
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const auto n = static_cast<std::size_t>(digits + sizeof digits - p);
    const std::size_t width = (node.Size < 0 ? 1 : 0) + n + (n - 1) / 3 * thousand_.width;
    if (width < 12) out.append(12 - width, ' ');
    if (node.Size < 0) out += '-';
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0 && (n - i) % 3 == 0) out += thousand_.utf8;
        out += p[i];
    }
    out += "   ";
    // The date and time, filled to 20 Shift-JIS bytes, then one blank.
    const uint32_t t = node.Time();
    const int year = 1980 + static_cast<int>(t >> 25), month = static_cast<int>((t >> 21) & 0x0F);
    const int day = static_cast<int>((t >> 16) & 0x1F), hour = static_cast<int>((t >> 11) & 0x1F);
    const int minute = static_cast<int>((t >> 5) & 0x3F), second = static_cast<int>(t & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        out += invalidDate_;
    } else {
        const int fields[] = {year % 100, month, day, hour, minute, second};
        const std::string* seps[] = {&date_.utf8, &date_.utf8, nullptr, &time_.utf8, &time_.utf8};
        for (int i = 0; i < 6; ++i) {
            Append2(out, fields[i]);
            if (i < 5) out += seps[i] != nullptr ? *seps[i] : std::string_view("  ");
        }
    }
    const std::size_t dateWidth = 14 + 2 * date_.width + 2 * time_.width;
    out.append(dateWidth < 20 ? 20 - dateWidth : 0, ' ');
    out += ' ';
}

namespace {

// The listing of a long list in stretches on several threads. Empty when the list is short
// or does not run as its order hint says.
std::optional<ListingTotals> ListInParts(FileList& list) {
    // A part's sums to a cache line: each is added to at every node.
    struct alignas(64) Part {
        int64_t files = 0;
        int64_t bytes = 0;
    };
    const unsigned parts = StretchParts();
    std::vector<Part> sums(parts);
    const bool whole = VisitInStretches(list, parts, kStretchesFrom,
                                        [&sums](unsigned part, std::size_t, PFileNode n) {
                                            n->Mark = 0;
                                            ++sums[part].files;
                                            sums[part].bytes += n->Size;
                                        });
    if (!whole) return std::nullopt;
    ListingTotals totals;
    int64_t bytes = 0;
    for (const Part& p : sums) {
        totals.fileCount += p.files;
        bytes += p.bytes;
    }
    // The sum in whole bytes, then as a double: the same as adding each size as a double,
    // which is exact up to 2^53 bytes.
    totals.count = static_cast<double>(totals.fileCount);
    totals.total = static_cast<double>(bytes);
    return totals;
}

}  // namespace

ListingTotals ListNodes(FileList& list) {
    list.FinishInsertion();
    if (const std::optional<ListingTotals> inParts = ListInParts(list)) return *inParts;
    const OrderHint order = list.Hint();
    ListingTotals totals;
    std::size_t i = 0;
    for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next, ++i) {
        PrefetchPipeline(order, i, n);
        n->Mark = 0;
        totals.count += 1.0;
        totals.fileCount += 1;
        totals.total += static_cast<double>(n->Size);
    }
    return totals;
}

}  // namespace search
