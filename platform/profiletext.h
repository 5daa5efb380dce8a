// The text of a profile (INI) file, read and edited in memory; platform/profile.h puts it on
// disk.
//
// The text is bytes (Shift-JIS, but any bytes are taken). A line ends at CR LF, LF or a lone
// CR; a UTF-8 byte order mark at the start is skipped and kept. A NUL ends the text of its
// line: what follows it on that line is never read, and never becomes a key of its own.
// A line, blanks (space, tab, VT, FF, ^Z) around it ignored, is
//   - a section header: "[" name "]", the name running to the last "]" of the line;
//   - a comment: ";" first; or blank;
//   - otherwise a key line: the key up to the first "=" (the whole line without one), the
//     value after it; key and value without their surrounding blanks. An empty key is no key.
// Keys before the first section belong to none. Sections and keys match under
// platform::CompareSjisNoCase; of two sections of one name, only the first is read and
// written, and so is the first of two equal keys in it.
//
// Editing keeps every other byte as it was: a key is updated in place (its spelling and
// everything up to its "=" kept, the rest of the line replaced by "=" and the value), a new
// key goes after the last non-blank line of its section, and a missing section is added at
// the end of the text. New lines end like the text's first line (CR LF when it has none).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct ProfileItem {
    std::string section;
    std::string key;
    std::string value;
};

// The names of the sections in text order (of two of one name, the first).
std::vector<std::string> ProfileSectionNames(std::string_view text);

// The key lines of `section`, in text order: key and value.
std::vector<std::pair<std::string, std::string>> ProfileEntries(std::string_view text,
                                                                std::string_view section);

// Whether a key, a section name or a value written to the text reads back as written (the
// surrounding blanks aside): no CR, LF or NUL; a key not empty, without "=", not read as a
// comment or a section header.
bool ProfileCanHoldKey(std::string_view key);
bool ProfileCanHoldSection(std::string_view section);
bool ProfileCanHoldValue(std::string_view value);

// Applies the items in order to `text`, each as one write of a key (the same key twice: the
// later value holds). An item with an empty key changes nothing. False, with `text`
// unchanged, when an item cannot be held (above, or a key line that would no longer read as
// that key).
bool SetProfileStrings(std::string& text, std::span<const ProfileItem> items);

}  // namespace platform
