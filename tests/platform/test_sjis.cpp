#include <gtest/gtest.h>
#include <iconv.h>

#include <ostream>
#include <string>

#include "platform/sjis.h"

namespace {

struct HostCase {
    const char* what;
    std::string host;  // UTF-8 bytes as the file system holds them
    std::string sjis;  // expected Shift-JIS
    bool exact;
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.what;
}

class HostNameToSjisTest : public testing::TestWithParam<HostCase> {};

TEST_P(HostNameToSjisTest, ConvertsOrMarksEachFailedCharacter) {
    const HostCase& c = GetParam();
    std::string out = "stale";
    EXPECT_EQ(platform::HostNameToSjis(c.host, out), c.exact) << c.what;
    EXPECT_EQ(out, c.sjis) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostNameToSjisTest,
    testing::Values(
        HostCase{"ascii", "AUTOEXEC.BAT", "AUTOEXEC.BAT", true}, HostCase{"empty", "", "", true},
        HostCase{"blank and tilde", "a b~.txt", "a b~.txt", true},
        HostCase{"kanji", "\xE8\xA1\xA8.TXT", "\x95\x5C.TXT", true},  // 表: trail byte 0x5C
        HostCase{"halfwidth kana", "\xEF\xBD\xB1\xEF\xBE\x9E", "\xB1\xDE", true},  // ｱﾞ
        HostCase{"nec special", "\xE2\x91\xA0", "\x87\x40", true},                 // ①
        HostCase{"0xFF byte",
                 "a\xFF"
                 "b",
                 "a?b", false},
        HostCase{"stray continuation bytes", "\x80\x80x", "??x", false},
        HostCase{"truncated sequence", "x\xE3\x81", "x??", false},
        HostCase{"overlong slash", "\xC0\xAF", "??", false},
        HostCase{"surrogate", "\xED\xA0\x80", "???", false},
        HostCase{"emoji", "a\xF0\x9F\x98\x80.txt", "a?.txt", false},
        HostCase{"emoji between kanji", "\xE6\x97\xA5\xF0\x9F\x98\x80\xE6\x9C\xAC",
                 "\x93\xFA?\x96\x7B", false},
        HostCase{"backslash", "a\\b", "a?b", false}, HostCase{"newline", "a\nb", "a?b", false},
        HostCase{"tab and DEL", "\t\x7F", "??", false},
        // CP932 maps these onto characters that come back as others; the yen sign would
        // even turn into the path separator.
        HostCase{"yen sign", "\xC2\xA5", "?", false},
        HostCase{"fullwidth tilde", "\xEF\xBD\x9E", "\x81\x60", true},
        // What Japanese input gives for six JIS symbols: their codes, in a name that is
        // still inexact, since the codes read back as the characters above.
        HostCase{"wave dash",
                 "\xE3\x80\x9C"
                 "memo",
                 "\x81\x60memo", false},
        HostCase{"minus sign", "\xE2\x88\x92", "\x81\x7C", false},
        HostCase{"double vertical line", "\xE2\x80\x96", "\x81\x61", false},
        HostCase{"cent sign", "\xC2\xA2", "\x81\x91", false},
        HostCase{"pound sign", "\xC2\xA3", "\x81\x92", false},
        HostCase{"not sign", "\xC2\xAC", "\x81\xCA", false},
        HostCase{"wave dash beside a kanji and an emoji",
                 "\xE6\x97\xA5\xE3\x80\x9C\xF0\x9F\x98\x80", "\x93\xFA\x81\x60?", false}));

TEST(Utf8ToSjis, KeepsControlsAndBackslashButMarksUnmappable) {
    std::string out;
    EXPECT_TRUE(platform::Utf8ToSjis("a\\b\n", out));
    EXPECT_EQ(out, "a\\b\n");
    EXPECT_TRUE(platform::Utf8ToSjis("\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", out));  // テスト
    EXPECT_EQ(out, "\x83\x65\x83\x58\x83\x67");
    EXPECT_FALSE(platform::Utf8ToSjis("\xF0\x9F\x98\x80z\xFF", out));
    EXPECT_EQ(out, "?z?");
}

// Typed, the six JIS symbols are the symbols: 〜 is the pattern that ～ (U+FF5E) is.
TEST(Utf8ToSjis, TakesTheJisSymbolsAsTyped) {
    const struct {
        const char* typed;
        const char* sjis;
    } cases[] = {
        {"\xE3\x80\x9C", "\x81\x60"}, {"\xE2\x88\x92", "\x81\x7C"}, {"\xE2\x80\x96", "\x81\x61"},
        {"\xC2\xA2", "\x81\x91"},     {"\xC2\xA3", "\x81\x92"},     {"\xC2\xAC", "\x81\xCA"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(platform::Utf8ToSjis(c.typed, out)) << c.typed;
        EXPECT_EQ(out, c.sjis);
    }
}

TEST(SjisToUtf8, ConvertsAndMarksInvalidBytes) {
    struct {
        std::string sjis, utf8;
    } cases[] = {
        {"plain", "plain"},
        {"\x95\x5C\x5C", "\xE8\xA1\xA8\\"},  // 表 then a real backslash
        {"\xB1", "\xEF\xBD\xB1"},            // ｱ
        {"\x80"
         "a\xFF",
         "?a?"},  // bytes no character starts with
        {"\x85\x40"
         "a",
         "?a"},           // unassigned pair: one '?'
        {"a\x81", "a?"},  // lead byte at the end
        {"\x81"
         "\x0A",
         "?\n"},  // lead byte before a non-trail
    };
    for (const auto& c : cases) EXPECT_EQ(platform::SjisToUtf8(c.sjis), c.utf8) << c.sjis;
}

// The code page's own conversion of one character, or "?" when it has none.
std::string IconvOne(std::string_view sjis) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    char out[16];
    char* src = const_cast<char*>(sjis.data());
    char* dst = out;
    std::size_t srcLeft = sjis.size(), dstLeft = sizeof out;
    const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1) || srcLeft != 0 || dst == out) return "?";
    return std::string(out, dst);
}

// Every character of the code page, single and double byte, each between ASCII letters so
// that the bytes around it are seen to stay themselves.
TEST(SjisToUtf8, EveryCharacterAsTheCodePageConvertsIt) {
    for (unsigned c = 0x80; c <= 0xFF; ++c) {
        const std::string one(1, static_cast<char>(c));
        if (platform::IsSjisLeadByte(static_cast<unsigned char>(c))) {
            EXPECT_EQ(platform::SjisToUtf8("a" + one), "a?") << c;  // nothing follows it
            for (unsigned t = 0x40; t <= 0xFC; ++t) {
                if (t == 0x7F) continue;
                const std::string two = one + static_cast<char>(t);
                ASSERT_EQ(platform::SjisToUtf8("a" + two + "z"), "a" + IconvOne(two) + "z")
                    << c << " " << t;
            }
        } else {
            ASSERT_EQ(platform::SjisToUtf8("a" + one + "z"), "a" + IconvOne(one) + "z") << c;
        }
    }
}

// The code page's own conversion of one UTF-8 character to Shift-JIS, kept only when it
// converts back to the same character; empty otherwise.
std::string IconvExact(const std::string& utf8) {
    const auto convert = [](const char* to, const char* from, const std::string& in) {
        iconv_t cd = iconv_open(to, from);
        char out[16];
        char* src = const_cast<char*>(in.data());
        char* dst = out;
        std::size_t srcLeft = in.size(), dstLeft = sizeof out;
        const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        iconv_close(cd);
        if (rc == static_cast<std::size_t>(-1) || srcLeft != 0) return std::string();
        return std::string(out, dst);
    };
    const std::string sjis = convert("CP932", "UTF-8", utf8);
    return !sjis.empty() && convert("UTF-8", "CP932", sjis) == utf8 ? sjis : std::string();
}

std::string Utf8Of(char32_t c) {
    std::string s;
    if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    s += static_cast<char>(0x80 | (c & 0x3F));
    return s;
}

// Every character beyond ASCII, between ASCII letters, both ways in: exact exactly when the
// code page converts it to a code that comes back as the same character, and then as that
// code; otherwise one '?'. The conversion itself needs nothing of the system.
// The JIS X 0208 code of each of the six symbols that Japanese input gives as characters the
// code page has no exact code for; empty for every other character.
std::string JisSymbolCode(char32_t c) {
    switch (c) {
        case 0x301C:
            return "\x81\x60";
        case 0x2212:
            return "\x81\x7C";
        case 0x2016:
            return "\x81\x61";
        case 0x00A2:
            return "\x81\x91";
        case 0x00A3:
            return "\x81\x92";
        case 0x00AC:
            return "\x81\xCA";
        default:
            return "";
    }
}

// Every character as the code page converts it exactly, but for the six JIS symbols: those
// take their codes, exactly as typed text and inexactly in a host name.
TEST(Utf8ToSjis, EveryCharacterAsTheCodePageConvertsItExactly) {
    int exact = 0;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string ch = Utf8Of(c);
        const std::string code = IconvExact(ch);
        const std::string symbol = JisSymbolCode(c);
        ASSERT_TRUE(code.empty() || symbol.empty()) << static_cast<unsigned>(c);
        const std::string shown = !code.empty() ? code : !symbol.empty() ? symbol : "?";
        const std::string want = "a" + shown + "z";
        std::string host, text;
        ASSERT_EQ(platform::HostNameToSjis("a" + ch + "z", host), !code.empty())
            << static_cast<unsigned>(c);
        ASSERT_EQ(host, want) << static_cast<unsigned>(c);
        ASSERT_EQ(platform::Utf8ToSjis("a" + ch + "z", text), !code.empty() || !symbol.empty())
            << static_cast<unsigned>(c);
        ASSERT_EQ(text, want) << static_cast<unsigned>(c);
        exact += code.empty() ? 0 : 1;
    }
    EXPECT_GT(exact, 7000);  // the code page's characters beyond ASCII, not a handful
}

TEST(SjisRoundTrip, ExactConversionsComeBackUnchanged) {
    const char* names[] = {"README", "\xE8\xA1\xA8\xE7\xA4\xBA.txt", "\xEF\xBD\xB6\xEF\xBE\x85",
                           "\xE2\x85\xA0\xE3\x88\xB1", "\xEF\xBF\xA2"};
    for (const char* n : names) {
        std::string sjis;
        ASSERT_TRUE(platform::HostNameToSjis(n, sjis)) << n;
        EXPECT_EQ(platform::SjisToUtf8(sjis), n);
    }
}

}  // namespace

// The one comparison of names, keys and patterns whatever the case. Each row is checked both
// ways round, and the fold key must give the same sign.
TEST(CompareSjisNoCase, FoldsSingleByteLettersOnlyAndKeepsTrailBytes) {
    const struct {
        std::string a, b;
        int sign;
    } cases[] = {
        {"readme.TXT", "README.txt", 0},
        {"\x83\x41", "\x83\x61", -1},         // ア and ヂ: a trail byte is never folded
        {"\x83\x61x", "\x83\x61X", 0},        // the letter after the character still folds
        {"A\x81", "a\x81", 0},                // a lone lead byte at the end matches itself
        {"A\x81", "A\x81\x40", -1},           // and is the start of the longer text
        {"\x81", "a", 1},                     // unsigned bytes
        {"_", "z", 1},                        // '_' (0x5F) after every letter
        {"\x80\xA0\xFD", "\x80\xA0\xFD", 0},  // bytes without a character are bytes
        {"", "", 0},
        {"", "a", -1},
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(platform::CompareSjisNoCase(c.a, c.b)), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(sign(platform::CompareSjisNoCase(c.b, c.a)), -c.sign) << c.b << " / " << c.a;
        EXPECT_EQ(platform::SameSjisNoCase(c.a, c.b), c.sign == 0);
        const std::string ka = platform::SjisNoCaseKey(c.a), kb = platform::SjisNoCaseKey(c.b);
        EXPECT_EQ(sign(ka.compare(kb)), c.sign) << c.a << " / " << c.b;
    }
}
