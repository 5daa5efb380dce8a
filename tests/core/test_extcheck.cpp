// The extension rule and the pattern test.
#include <gtest/gtest.h>

#include "search/extcheck.h"

namespace search {
namespace {

TEST(ExtensionOf, LastDotAfterTheLastSeparator) {
    const struct {
        const char* name;
        const char* ext;
    } cases[] = {
        {"AUTOEXEC.BAT", ".BAT"},
        {"README", ""},
        {".bashrc", ".bashrc"},  // a dot first: the whole name
        {"a.tar.gz", ".gz"},     // several dots: the last one
        {"name.", "."},
        {"dir.x\\file", ""},  // a '\' after the dot ends it
        {"c:file", ""},
        {"a.b:c", ""},
        {"\x83\x5c.TXT", ".TXT"},     // ソ: its second byte 0x5C is no separator
        {"A.\x95\x5c", ".\x95\x5c"},  // 表 inside the extension
        {"A.\x83\x2e", ".\x83\x2e"},  // a trail byte 0x2E is no dot either
        {"\xb1.\xb2", ".\xb2"},       // half-width katakana are single bytes
    };
    for (const auto& c : cases) EXPECT_EQ(ExtensionOf(c.name), c.ext) << c.name;
}

TEST(ExtCheck, WildcardsLetterCaseAndMissingCharacters) {
    const struct {
        const char* pattern;
        const char* ext;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"*", ".TXT", true},
        {"???", "", true},
        {"???", ".AB", true},
        {"txt", ".TXT", true},
        {"TXT", ".txt", true},
        {"TXT", ".TXX", false},
        {"TXT", ".TX", false},
        {"TXT", "", false},
        {"T*", ".T", true},
        {"T*", ".TXT", true},
        {"T*", ".T1", true},
        {"T*", ".A", false},
        {"T*", "", false},
        {"TX*", ".TXZ", true},
        {"?X?", ".AXB", true},
        {"?X?", ".1X2", true},
        {"?X?", ".AYB", false},
        {"ABCD", ".ABC", true},
        {"ABCD", ".ABX", false},
        // positions beyond the pattern match only a missing character
        {"TX", ".TX", true},
        {"TX", ".TXT", false},
        {"TX", ".T", false},
        {"?", ".A", true},
        {"?", "", true},
        {"?", ".AB", false},
        {"", "", true},
        {"", ".", true},
        {"", ".A", false},
        // only three positions are examined
        {"TXT", ".TXTX", true},
        // double-byte characters: bytes compared one by one, trail bytes never folded
        {"\x95\x5c", ".\x95\x5c", true},
        {"\x83\x41", ".\x83\x61", false},
        {"\x83\x61", ".\x83\x41", false},
        {"?A", ".\x83\x61", false},  // a letter does not match a trail byte of the other case
        {"\x83*", ".\x83\x41Z", true},
    };
    for (const auto& c : cases) {
        SetExtPattern(c.pattern);
        EXPECT_EQ(ExtCheck(c.ext), c.match)
            << "pattern '" << c.pattern << "' ext '" << c.ext << "'";
    }
    SetExtPattern("*");
}

TEST(ExtCheck, PatternKeepsFourBytes) {
    SetExtPattern("ABCDEF");
    EXPECT_EQ(ExtPattern, "ABCD");
    SetExtPattern("*");
}

}  // namespace
}  // namespace search
