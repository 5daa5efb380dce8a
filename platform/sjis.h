// Shift-JIS (code page 932) text, and the one place where it meets the host's UTF-8.
//
// Everything the program holds as text -- file names, directory paths, patterns, result
// lines, settings-file contents -- is a std::string of Shift-JIS bytes. Lengths and widths
// count those bytes. Conversion to and from the host's UTF-8 happens only here (and, for
// Qt, in platform/qt/qtext.h, which calls these functions).
#pragma once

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

// Converts one host file-name component (UTF-8 bytes as the file system holds them) to
// Shift-JIS for display and ordering. Writes the result to `out` (replacing its contents).
// Returns true when the conversion is exact: valid UTF-8, every character in CP932, no
// control character (< 0x20, 0x7F) and no '\'. Otherwise every character or byte that did
// not convert becomes one '?', and the caller must keep the host name to name the file.
bool HostNameToSjis(std::string_view host, std::string& out);

// Converts UTF-8 text (terminal or window input) to Shift-JIS. Unconvertible characters
// become '?'. Returns true when exact. Control characters are kept.
bool Utf8ToSjis(std::string_view utf8, std::string& out);

// Converts Shift-JIS bytes to UTF-8 for the terminal or a window. A byte sequence that is
// not valid Shift-JIS becomes '?'.
std::string SjisToUtf8(std::string_view sjis);

}  // namespace platform
