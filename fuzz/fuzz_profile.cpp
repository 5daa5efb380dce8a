// The settings file's reader and writer on any text and any item:
//   - no key read ever holds CR, LF or NUL;
//   - a written key reads back, in its section, with the value written;
//   - every other key and section reads as before; the section's own keys too, but for the
//     one written (updated in place, or added last);
//   - a second identical write changes no byte; a byte order mark stays;
//   - a refused write leaves the text as it was, and with an empty value it is refused only
//     for a key or section the file cannot hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "platform/profiletext.h"
#include "platform/sjis.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The blanks around a line, a name and a value: space, tab, VT, FF and ^Z (0x1A).
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool HasBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The section's entries as the write must leave them.
Entries Expected(Entries before, std::string_view key, std::string_view value) {
    for (auto& [k, v] : before) {
        if (platform::SameSjisNoCase(k, Trim(key))) {
            v = std::string(Trim(value));
            return before;
        }
    }
    before.emplace_back(Trim(key), Trim(value));
    return before;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    platform::ProfileItem item;
    item.section = in.ConsumeRandomLengthString(24);
    item.key = in.ConsumeRandomLengthString(24);
    item.value = in.ConsumeBool() ? std::string() : in.ConsumeRandomLengthString(12);
    const std::string text = in.ConsumeRemainingBytesAsString();

    const std::vector<std::string> sections = platform::ProfileSectionNames(text);
    for (const std::string& s : sections) {
        for (const auto& [k, v] : platform::ProfileEntries(text, s)) {
            FUZZ_CHECK(!HasBreakOrNul(k) && !k.empty());
        }
    }

    std::string after = text;
    const platform::ProfileItem items[] = {item};
    if (!platform::SetProfileStrings(after, items)) {
        FUZZ_CHECK(after == text);
        if (item.value.empty()) {
            FUZZ_CHECK(!platform::ProfileCanHoldKey(item.key) ||
                       !platform::ProfileCanHoldSection(item.section));
        }
        return 0;
    }
    if (Trim(item.key).empty()) {
        FUZZ_CHECK(after == text);
        return 0;
    }
    FUZZ_CHECK(platform::ProfileCanHoldKey(item.key) &&
               platform::ProfileCanHoldSection(item.section));

    // The written key, in its section.
    FUZZ_CHECK(platform::ProfileEntries(after, item.section) ==
               Expected(platform::ProfileEntries(text, item.section), item.key, item.value));
    // Every other section as it was, in its place; a new section last.
    std::vector<std::string> names = platform::ProfileSectionNames(after);
    bool isNew = true;
    for (const std::string& s : sections) {
        if (platform::SameSjisNoCase(s, Trim(item.section))) {
            isNew = false;
            continue;
        }
        FUZZ_CHECK(platform::ProfileEntries(after, s) == platform::ProfileEntries(text, s));
    }
    std::vector<std::string> expectedNames = sections;
    if (isNew) expectedNames.emplace_back(Trim(item.section));
    FUZZ_CHECK(names == expectedNames);
    if (text.starts_with("\xEF\xBB\xBF")) FUZZ_CHECK(after.starts_with("\xEF\xBB\xBF"));

    std::string again = after;
    FUZZ_CHECK(platform::SetProfileStrings(again, items));
    FUZZ_CHECK(again == after);
    return 0;
}
