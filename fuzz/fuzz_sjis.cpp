// The Shift-JIS conversions and the one case-insensitive comparison, on any bytes:
//   - an exact conversion of a host name round-trips to the same bytes, and holds no '?'
//     that the name did not hold; an inexact one holds a '?' or one of the six JIS symbols
//     that Japanese input gives (whose codes read back as other characters);
//   - typed text that converts exactly reads back the same, those six symbols in the forms
//     that their codes read back as;
//   - two host names never become one name: when the found list takes two names for equal,
//     they differ in the case of ASCII letters at most;
//   - Shift-JIS to UTF-8 always gives valid UTF-8, and so does a host name as a line shows
//     it, which for an exact name is its Shift-JIS form, as wide as its bytes;
//   - the comparison is antisymmetric and agrees with its fold key.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "check.h"
#include "platform/sjis.h"
#include "search/filelist.h"

namespace {

int Sign(int v) {
    return (v > 0) - (v < 0);
}

bool ValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// A directory entry's name as the walker records it.
struct Named {
    std::string host, sjis;
    search::TFindRecord rec{};
    explicit Named(std::string h) : host(std::move(h)) { search::SetFoundName(rec, host, sjis); }
};

// `s` with the six JIS symbols of Japanese input (〜 − ‖ ¢ £ ¬) put in the forms that their
// codes read back as (～ － ∥ ￠ ￡ ￢).
std::string CodePageForms(std::string s) {
    static const std::pair<std::string_view, std::string_view> forms[] = {
        {"\xE3\x80\x9C", "\xEF\xBD\x9E"}, {"\xE2\x88\x92", "\xEF\xBC\x8D"},
        {"\xE2\x80\x96", "\xE2\x88\xA5"}, {"\xC2\xA2", "\xEF\xBF\xA0"},
        {"\xC2\xA3", "\xEF\xBF\xA1"},     {"\xC2\xAC", "\xEF\xBF\xA2"},
    };
    for (const auto& [typed, read] : forms) {
        for (std::size_t at = s.find(typed); at != std::string::npos; at = s.find(typed, at))
            s.replace(at, typed.size(), read);
    }
    return s;
}

bool SameBesidesAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return platform::FoldAscii(static_cast<unsigned char>(x)) ==
                      platform::FoldAscii(static_cast<unsigned char>(y));
           });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Named a(in.ConsumeRandomLengthString(64));
    const Named b(in.ConsumeRemainingBytesAsString());

    for (const Named* n : {&a, &b}) {
        if (!n->rec.NameInexact) {
            FUZZ_CHECK(platform::SjisToUtf8(n->sjis) == n->host);
            FUZZ_CHECK(std::count(n->sjis.begin(), n->sjis.end(), '?') ==
                       std::count(n->host.begin(), n->host.end(), '?'));
        } else {
            FUZZ_CHECK(n->sjis.find('?') != std::string::npos || CodePageForms(n->host) != n->host);
        }
        std::string back;
        const bool exact = platform::Utf8ToSjis(n->host, back);
        if (exact) FUZZ_CHECK(platform::SjisToUtf8(back) == CodePageForms(n->host));
        FUZZ_CHECK(ValidUtf8(platform::SjisToUtf8(n->host)));
        // As a line shows it: valid UTF-8, and for an exact name its Shift-JIS form.
        std::string shown;
        const std::size_t width = platform::AppendHostNameShown(n->host, shown);
        FUZZ_CHECK(ValidUtf8(shown));
        if (!n->rec.NameInexact) {
            FUZZ_CHECK(shown == platform::SjisToUtf8(n->sjis) && width == n->sjis.size());
        }
    }
    if (search::NodeNameCompare(a.rec, b.rec) == 0)
        FUZZ_CHECK(SameBesidesAsciiCase(a.host, b.host));
    FUZZ_CHECK(Sign(search::NodeNameCompare(a.rec, b.rec)) ==
               -Sign(search::NodeNameCompare(b.rec, a.rec)));

    const int c = platform::CompareSjisNoCase(a.host, b.host);
    FUZZ_CHECK(Sign(c) == -Sign(platform::CompareSjisNoCase(b.host, a.host)));
    const std::string ka = platform::SjisNoCaseKey(a.host), kb = platform::SjisNoCaseKey(b.host);
    FUZZ_CHECK(Sign(c) == Sign(ka.compare(kb)));
    FUZZ_CHECK(platform::SameSjisNoCase(a.host, b.host) == (ka == kb));
    return 0;
}
