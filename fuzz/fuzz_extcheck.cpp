// The extension of a name and the extension test, on any name and any pattern:
//   - the extension is empty or the name's end from its last separator, which is a '.',
//     with no '.', ':' or '\' after it outside double-byte characters;
//   - '*' first accepts everything, and so does "???";
//   - only the first three pattern bytes count;
//   - the case of single-byte letters, in the pattern or the name, changes nothing where
//     no letter faces the second byte of a double-byte character;
//   - a pattern of three literal bytes accepts exactly the extensions whose first three
//     bytes after the dot are the same text whatever the case (CompareSjisNoCase).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "check.h"
#include "platform/sjis.h"
#include "search/extcheck.h"

namespace {

bool Test(std::string_view pattern, std::string_view ext) {
    search::SetExtPattern(pattern);
    return search::ExtCheck(ext);
}

// Which of the three positions from `from` on hold a second byte of a double-byte
// character (bit i for position i + 1).
unsigned TrailMask(std::string_view s, std::size_t from) {
    unsigned mask = 0;
    bool trail = false;
    for (std::size_t i = 0; i < s.size() && i < from + 3; ++i) {
        if (trail && i >= from) mask |= 1u << (i - from);
        trail = !trail && platform::IsSjisLeadByte(static_cast<unsigned char>(s[i]));
    }
    return mask;
}

// The text with its single-byte ASCII letters in upper case.
std::string Upper(std::string_view s) {
    std::string out(s);
    bool trail = false;
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        if (!trail) ch = static_cast<char>(platform::FoldAscii(c));
        trail = !trail && platform::IsSjisLeadByte(c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string pattern = in.ConsumeRandomLengthString(5);
    const std::string name = in.ConsumeRemainingBytesAsString();

    const std::string_view ext = search::ExtensionOf(name);
    if (!ext.empty()) {
        FUZZ_CHECK(ext.front() == '.' && name.ends_with(ext));
        bool trail = false;
        std::size_t at = name.size() - ext.size();
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            if (!trail && i > at) FUZZ_CHECK(c != '.' && c != ':' && c != '\\');
            if (i == at) FUZZ_CHECK(!trail);
            trail = !trail && platform::IsSjisLeadByte(c);
        }
    }

    const bool result = Test(pattern, ext);
    if (!pattern.empty() && pattern[0] == '*') FUZZ_CHECK(result);
    if (pattern.starts_with("???")) FUZZ_CHECK(result);
    if (pattern.size() >= 3) {
        FUZZ_CHECK(Test(pattern.substr(0, 3) + "Z", ext) == Test(pattern.substr(0, 3) + "*", ext));
    }
    // A single-byte letter matches its other case; a second byte of a double-byte character
    // only itself. Where both sides have their second bytes at the same positions, the case
    // of the letters changes nothing.
    if (TrailMask(pattern, 0) == TrailMask(ext, 1)) {
        FUZZ_CHECK(Test(Upper(pattern), ext) == result);
        FUZZ_CHECK(Test(pattern, Upper(ext)) == result);
    }
    const std::string_view first3 = std::string_view(pattern).substr(0, 3);
    if (pattern.size() == 3 && first3.find_first_of("*?") == std::string_view::npos) {
        FUZZ_CHECK(result ==
                   (ext.size() >= 4 && platform::SameSjisNoCase(first3, ext.substr(1, 3))));
    }
    return 0;
}
