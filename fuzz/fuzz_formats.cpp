// The display formats on any number, stamp, name and separators:
//   - the count text is the number's digits, grouped in threes from the right by the
//     thousands separator; the double form agrees with the integer form where exact;
//   - the byte total is the count and " byte" for 0, " bytes" otherwise;
//   - the date/time text is always 18 bytes; a valid stamp shows its own fields (seconds
//     even), any other the dashes;
//   - a host time packs to the local calendar time it stands for (seconds halved);
//   - the result line cuts no column: name, size, date/time and path in turn.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "check.h"
#include "platform/regional.h"
#include "search/filelist.h"
#include "search/formats.h"

namespace {

char Separator(FuzzedDataProvider& in, char fallback) {
    const char c = in.ConsumeIntegral<char>();
    return (c >= '0' && c <= '9') || c == '-' || c == '\0' ? fallback : c;
}

void CheckCount(const std::string& text, uint64_t value, char sep) {
    std::string digits;
    std::size_t group = 0, groups = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == sep) {
            FUZZ_CHECK(group == 3 && i > 0);
            group = 0;
            ++groups;
            continue;
        }
        FUZZ_CHECK(text[i] >= '0' && text[i] <= '9');
        digits.insert(digits.begin(), text[i]);
        ++group;
    }
    FUZZ_CHECK(group >= 1 && group <= 3);
    FUZZ_CHECK(digits == std::to_string(value));
    FUZZ_CHECK(groups == (digits.size() - 1) / 3);
}

std::string Two(int v) {
    return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

void CheckDateTime(uint32_t stamp, const platform::Regional& r) {
    const std::string text = search::DateTimeText(stamp);
    FUZZ_CHECK(text.size() == 18);
    using namespace std::chrono;
    const int year = 1980 + static_cast<int>(stamp >> 25);
    const auto ymd =
        std::chrono::year{year} / month{(stamp >> 21) & 0x0F} / day{(stamp >> 16) & 0x1F};
    const int h = (stamp >> 11) & 0x1F, m = (stamp >> 5) & 0x3F, s = (stamp & 0x1F) * 2;
    if (ymd.ok() && h < 24 && m < 60 && s < 60) {
        const std::string want = Two(year % 100) + r.date +
                                 Two(static_cast<unsigned>(ymd.month())) + r.date +
                                 Two(static_cast<unsigned>(ymd.day())) + "  " + Two(h) + r.time +
                                 Two(m) + r.time + Two(s);
        FUZZ_CHECK(text == want);
    } else {
        FUZZ_CHECK(text ==
                   "--" + r.date + "--" + r.date + "--  --" + r.time + "--" + r.time + "--");
    }
}

void CheckPack(int64_t t) {
    const uint32_t packed = search::PackDosTime(t);
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    const bool inRange = t >= 0 && localtime_r(&tt, &tm) && tm.tm_year + 1900 >= 1980 &&
                         tm.tm_year + 1900 <= 2107 && tm.tm_sec < 60;
    if (!inRange) return;
    FUZZ_CHECK(packed != search::kInvalidDosTime);
    FUZZ_CHECK(static_cast<int>(packed >> 25) + 1980 == tm.tm_year + 1900);
    FUZZ_CHECK(static_cast<int>((packed >> 21) & 0x0F) == tm.tm_mon + 1);
    FUZZ_CHECK(static_cast<int>((packed >> 16) & 0x1F) == tm.tm_mday);
    FUZZ_CHECK(static_cast<int>((packed >> 11) & 0x1F) == tm.tm_hour);
    FUZZ_CHECK(static_cast<int>((packed >> 5) & 0x3F) == tm.tm_min);
    FUZZ_CHECK(static_cast<int>(packed & 0x1F) == tm.tm_sec / 2);
}

// `dirName`: the Shift-JIS name of the file's directory, any bytes, below the root c:\.
void CheckLine(const std::string& name, int64_t size, uint32_t stamp, const std::string& dirName) {
    // One list for many inputs (a list reserves its memory and starts a thread when made),
    // made again now and then so that its records do not pile up.
    static std::unique_ptr<search::FileList> list;
    static unsigned uses = 0;
    if (!list || ++uses % 4096 == 0) list = std::make_unique<search::FileList>();
    const search::TDirRecord* root = list->AddDir(nullptr, {}, {}, 'c', 0);
    const search::TDirRecord* dir = list->AddDir(root, {}, dirName, 'c', 0);
    std::string line;
    search::AppendResultLine(line, name, size, stamp, dir);
    const std::string count = search::CountText(size);
    std::string want = name + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ');
    want += std::string(count.size() < 12 ? 12 - count.size() : 0, ' ') + count + "   ";
    want += search::DateTimeText(stamp) + "   c:\\" + dirName + "\\";
    FUZZ_CHECK(line == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool zone = [] {
        setenv("TZ", "JST-9", 1);  // a zone with an offset, as the users' is
        tzset();
        search::ForgetLocalOffsets();
        return true;
    }();
    (void)zone;
    FuzzedDataProvider in(data, size);
    platform::Regional r;
    r.thousand = std::string(1, Separator(in, ','));
    r.date = std::string(1, Separator(in, '/'));
    r.time = std::string(1, Separator(in, ':'));
    platform::SetRegional(r);

    const auto value = in.ConsumeIntegralInRange<int64_t>(0, INT64_MAX);
    const std::string count = search::CountText(value);
    CheckCount(count, static_cast<uint64_t>(value), r.thousand[0]);
    if (value < 1000000000000000) {  // the double form's exact range (10^15)
        FUZZ_CHECK(search::CountText(static_cast<double>(value)) == count);
        FUZZ_CHECK(search::ByteTotalText(static_cast<double>(value)) ==
                   count + (value == 0 ? " byte" : " bytes"));
    }
    const auto stamp = in.ConsumeIntegral<uint32_t>();
    CheckDateTime(stamp, r);
    CheckPack(in.ConsumeIntegralInRange<int64_t>(-100, 5000000000));
    const std::string name = in.ConsumeRandomLengthString(20);
    CheckLine(name, in.ConsumeIntegralInRange<int64_t>(0, INT64_MAX), stamp,
              in.ConsumeRemainingBytesAsString());
    platform::SetRegional(platform::Regional{});
    return 0;
}
