// Shift-JIS (code page 932) text, and the one place where it meets the host's UTF-8.
//
// Everything the program holds as text -- file names, directory paths, patterns, result
// lines, settings-file contents -- is a std::string of Shift-JIS bytes. Lengths and widths
// count those bytes. Conversion to and from the host's UTF-8 happens only here (and, for
// Qt, in platform/qt/qtext.h, which calls these functions), by tables built into the
// program from the C library's code page 932: it opens nothing, so no limit of descriptors
// or memory can make a name convert otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// True for a byte that starts a double-byte Shift-JIS character (0x81-0x9F, 0xE0-0xFC).
constexpr bool IsSjisLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The one ASCII letter fold of the program: a-z to A-Z, every other byte unchanged. On
// Shift-JIS text the caller decides which bytes it may see: a trail byte is never folded.
constexpr unsigned char FoldAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// The one comparison of Shift-JIS texts without regard to ASCII letter case, used wherever
// two texts are the same name, key or pattern "whatever the case": the name order, the
// settings file's sections and keys, the extension history. A lead byte and its trail byte
// are one unit and the trail byte is never folded (so ア 83 41 and ヂ 83 61 differ); a lead
// byte at the very end stands alone and compares as a byte; single bytes compare folded.
// Unsigned bytes, the first difference decides, a text that is the start of the other
// comes first. <0, 0, >0.
//
// Both texts stand in the same lead/trail state at every position up to the first
// difference (a lead byte folds only to itself), so one state serves both, and the result
// is that of comparing the SjisNoCaseKey of each text byte by byte.
constexpr int CompareSjisNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    bool trail = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        const int d = trail ? ca - cb : FoldAscii(ca) - FoldAscii(cb);
        if (d != 0) return d;
        trail = !trail && IsSjisLeadByte(ca);
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

constexpr bool SameSjisNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareSjisNoCase(a, b) == 0;
}

// The text with every byte folded as CompareSjisNoCase folds it: two texts are the same
// exactly when their keys are equal, and the keys' byte order is the comparison's order.
// For hashing and indexing.
std::string SjisNoCaseKey(std::string_view s);

// Converts one host file-name component (UTF-8 bytes as the file system holds them) to
// Shift-JIS for display and ordering. Writes the result to `out` (replacing its contents).
// Returns true when the conversion is exact: valid UTF-8, every character in CP932, no
// control character (< 0x20, 0x7F) and no '\'. Otherwise every character or byte that did
// not convert becomes one '?', and the caller must keep the host name to name the file. The
// six characters that Japanese input gives for the JIS X 0208 symbols 〜 − ‖ ¢ £ ¬ (U+301C,
// U+2212, U+2016, U+00A2, U+00A3, U+00AC) take those symbols' codes, though the name is
// then not exact: the codes read back as other characters.
bool HostNameToSjis(std::string_view host, std::string& out);

// Converts UTF-8 text (terminal or window input) to Shift-JIS. Unconvertible characters
// become '?'. Returns true when exact. Control characters are kept. The six JIS symbols
// above take their codes, exactly: typed 〜 is the same pattern as typed ～ (U+FF5E).
bool Utf8ToSjis(std::string_view utf8, std::string& out);

// Converts Shift-JIS bytes to UTF-8 for the terminal or a window. A byte sequence that is
// not valid Shift-JIS becomes '?'.
std::string SjisToUtf8(std::string_view sjis);

// The same, appended to `out`: for converting many lines into one buffer. Safe on any
// thread.
void AppendSjisAsUtf8(std::string_view sjis, std::string& out);

// A host file-name component as a line shows it, appended to `out` in UTF-8; returns the
// columns it takes, where a Shift-JIS byte takes one. A character with an exact Shift-JIS
// form is shown as that form, as wide as its bytes; any other character is shown as it is,
// as wide as it shows on screen (two columns for a wide or full-width one, none for a
// combining mark, one otherwise); a byte that starts no character, a control character and
// '\' are shown as '?' (one column). For an exactly converted name this is the text and
// width of its Shift-JIS form.
std::size_t AppendHostNameShown(std::string_view host, std::string& out);

// The columns a character without a Shift-JIS form takes on screen (0, 1 or 2), as the C
// library's UTF-8 character type says; one for a character it does not know as printable.
int ScreenWidth(char32_t c);

}  // namespace platform
