// The extension pattern of the running search and the test of a name's extension against
// it, which the walk applies to every file it meets.
#pragma once

#include <string>
#include <string_view>

namespace search {

// The extension pattern of the running search, Shift-JIS, at most 4 bytes kept (only the
// first three are looked at). "*" when no extension is given.
extern std::string ExtPattern;
void SetExtPattern(std::string_view text);  // keeps the first four bytes

// The extension of a name: from its last '.' to the end, when that '.' is the last of
// '.', ':', '\' met stepping over double-byte characters; else empty.
std::string_view ExtensionOf(std::string_view sjisName);

// True when `ext` (as ExtensionOf gives it) matches ExtPattern.
bool ExtCheck(std::string_view ext);

}  // namespace search
