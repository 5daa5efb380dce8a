#include "search/extcheck.h"

#include <string>
#include <string_view>

#include "platform/sjis.h"

namespace search {

std::string ExtPattern = "*";

void SetExtPattern(std::string_view text) {
    ExtPattern.assign(text.substr(0, 4));
}

std::string_view ExtensionOf(std::string_view sjisName) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < sjisName.size(); ++i) {
        const auto c = static_cast<unsigned char>(sjisName[i]);
        if (platform::IsSjisLeadByte(c)) {
            ++i;  // the trail byte (0x5C included) is part of the character, never a separator
        } else if (c == '.' || c == ':' || c == '\\') {
            last = i;
        }
    }
    if (last == std::string_view::npos || sjisName[last] != '.') return {};
    return sjisName.substr(last);
}

namespace {

// Which bytes of `text` from `from` on are second bytes of a double-byte character, for the
// first three positions; bit i-1 stands for position i.
unsigned TrailMask(std::string_view text, std::size_t from) {
    unsigned mask = 0;
    bool trail = false;
    for (std::size_t i = from; i < text.size() && i < from + 3; ++i) {
        if (trail) mask |= 1u << (i - from);
        trail = !trail && platform::IsSjisLeadByte(static_cast<unsigned char>(text[i]));
    }
    return mask;
}

// Equal under the name order: a single-byte letter matches its other case; the second byte
// of a double-byte character only matches itself.
bool SameChar(unsigned char p, bool pTrail, unsigned char e, bool eTrail) {
    if (p == e) return true;
    if (pTrail || eTrail) return false;
    return platform::FoldAscii(p) == platform::FoldAscii(e);
}

}  // namespace

// Like a DOS wildcard: a position beyond the pattern's end matches only a missing extension
// character, and a literal never matches a missing one.
bool ExtCheck(std::string_view ext) {
    const std::string_view pattern = ExtPattern;
    const unsigned pTrail = TrailMask(pattern, 0);
    const unsigned eTrail = TrailMask(ext, 1);
    for (std::size_t i = 1; i <= 3; ++i) {
        const bool hasExt = ext.size() > i;
        if (pattern.size() < i) {
            if (hasExt) return false;
            continue;
        }
        const auto p = static_cast<unsigned char>(pattern[i - 1]);
        if (p == '*') return true;
        if (p == '?') continue;
        if (!hasExt) return false;
        const unsigned bit = 1u << (i - 1);
        if (!SameChar(p, pTrail & bit, static_cast<unsigned char>(ext[i]), eTrail & bit)) {
            return false;
        }
    }
    return true;
}

}  // namespace search
