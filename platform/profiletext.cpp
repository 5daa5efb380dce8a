#include "platform/profiletext.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/sjis.h"

namespace platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t npos = std::string_view::npos;

// The blanks that the profile functions strip around a line, a name and a value: space, tab,
// VT, FF and ^Z (an end-of-file mark of old editors, on a line of its own or at a line's
// end). A line of nothing else is blank.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view CutAtNul(std::string_view s) {
    return s.substr(0, s.find('\0'));
}

bool HasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != npos;
}

// What one line of the text is. Views into the line's text.
struct ParsedLine {
    enum Kind { kOther, kSection, kKey } kind = kOther;
    std::string_view name;   // section name or key
    std::string_view value;  // of a key line
    std::size_t eq = npos;   // offset of the key line's "=" in the raw line, if it has one
};

ParsedLine Parse(std::string_view raw) {
    const std::string_view text = CutAtNul(raw);
    const std::string_view c = Trim(text);
    ParsedLine p;
    if (c.empty() || c.front() == ';') return p;
    if (c.front() == '[') {
        const std::size_t close = c.rfind(']');
        if (close != npos && close > 0) {
            p.kind = ParsedLine::kSection;
            p.name = Trim(c.substr(1, close - 1));
            return p;
        }
    }
    const std::size_t eq = text.find('=');
    p.name = Trim(text.substr(0, eq));
    if (p.name.empty()) return p;
    p.kind = ParsedLine::kKey;
    p.eq = eq;
    p.value = eq == npos ? std::string_view() : Trim(text.substr(eq + 1));
    return p;
}

// A key line of `key` with `value` as it will stand in the text, or false when it would not
// read back as that key and value.
bool KeyLineHolds(std::string_view line, std::string_view key, std::string_view value) {
    if (HasLineBreakOrNul(line)) return false;
    const ParsedLine p = Parse(line);
    return p.kind == ParsedLine::kKey && SameSjisNoCase(p.name, Trim(key)) &&
           p.value == Trim(value);
}

// One line of the text: content [begin, end), its line break [end, next) (empty on a last
// line without one).
struct Line {
    std::size_t begin, end, next;
};

// Lines the edit adds; a std::unique_ptr each, so that a key's slot can point to its line.
using AddedLines = std::vector<std::unique_ptr<std::string>>;

// Where a key of a section stands: a line of the text (`line`, with the part of it up to
// its "=" kept in place) or a line the edit added (`added`).
struct KeySlot {
    std::size_t line = npos;
    std::size_t keep = 0;  // bytes of the text line kept: its key as spelled, up to "="
    std::string* added = nullptr;
};

struct SectionEdit {
    AddedLines* lines;                              // where the section's new keys go
    std::unordered_map<std::string, KeySlot> keys;  // by SjisNoCaseKey
};

// A section that the edit adds at the end of the text.
struct NewSection {
    std::string header;
    AddedLines keys;
};

class ProfileEdit {
  public:
    explicit ProfileEdit(std::string_view text) : text_(text) {
        bodyStart_ = text_.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
        Split();
    }

    std::vector<std::string> SectionNames() const {
        std::vector<std::string> names;
        std::unordered_map<std::string, bool> seen;
        for (const Line& l : lines_) {
            const ParsedLine p = Parse(Raw(l));
            if (p.kind == ParsedLine::kSection &&
                seen.emplace(SjisNoCaseKey(p.name), true).second) {
                names.emplace_back(p.name);
            }
        }
        return names;
    }

    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const {
        std::vector<std::pair<std::string, std::string>> out;
        const std::size_t h = FindSection(section);
        if (h == npos) return out;
        for (std::size_t i = h + 1; i < lines_.size(); ++i) {
            const ParsedLine p = Parse(Raw(lines_[i]));
            if (p.kind == ParsedLine::kSection) break;
            if (p.kind == ParsedLine::kKey) out.emplace_back(p.name, p.value);
        }
        return out;
    }

    bool Set(const ProfileItem& item);
    std::string Result() const;

  private:
    std::string_view Raw(const Line& l) const { return text_.substr(l.begin, l.end - l.begin); }

    void Split() {
        std::size_t at = bodyStart_;
        while (at < text_.size()) {
            const std::size_t brk = text_.find_first_of("\r\n", at);
            if (brk == npos) {
                lines_.push_back({at, text_.size(), text_.size()});
                break;
            }
            const bool crlf =
                text_[brk] == '\r' && brk + 1 < text_.size() && text_[brk + 1] == '\n';
            const std::size_t next = brk + (crlf ? 2 : 1);
            if (newline_.empty()) newline_ = text_.substr(brk, next - brk);
            lines_.push_back({at, brk, next});
            at = next;
        }
        if (newline_.empty()) newline_ = "\r\n";
    }

    std::size_t FindSection(std::string_view section) const {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const ParsedLine p = Parse(Raw(lines_[i]));
            if (p.kind == ParsedLine::kSection && SameSjisNoCase(p.name, section)) return i;
        }
        return npos;
    }

    SectionEdit& Section(std::string_view name);
    bool SetKey(SectionEdit& s, std::string_view key, std::string_view value);

    std::string_view text_;
    std::size_t bodyStart_ = 0;
    std::vector<Line> lines_;
    std::string_view newline_;
    // The edit: lines replaced, lines added after a line, sections added at the end.
    std::unordered_map<std::size_t, std::string> replaced_;
    std::unordered_map<std::size_t, AddedLines> addedAfter_;
    std::vector<std::unique_ptr<NewSection>> newSections_;
    std::unordered_map<std::string, SectionEdit> sections_;  // by SjisNoCaseKey of the name
};

// The section's keys, indexed the first time the edit touches it.
SectionEdit& ProfileEdit::Section(std::string_view name) {
    const std::string folded = SjisNoCaseKey(Trim(name));
    auto found = sections_.find(folded);
    if (found != sections_.end()) return found->second;
    SectionEdit& s = sections_[folded];
    const std::size_t h = FindSection(Trim(name));
    if (h == npos) {
        newSections_.push_back(std::make_unique<NewSection>());
        newSections_.back()->header = "[" + std::string(Trim(name)) + "]";
        s.lines = &newSections_.back()->keys;
        return s;
    }
    std::size_t lastFilled = h;
    for (std::size_t i = h + 1; i < lines_.size(); ++i) {
        const std::string_view raw = Raw(lines_[i]);
        const ParsedLine p = Parse(raw);
        if (p.kind == ParsedLine::kSection) break;
        if (!Trim(raw).empty()) lastFilled = i;
        if (p.kind != ParsedLine::kKey) continue;
        KeySlot slot;
        slot.line = i;
        slot.keep = p.eq == npos ? CutAtNul(raw).size() : p.eq;
        s.keys.emplace(SjisNoCaseKey(p.name), slot);
    }
    s.lines = &addedAfter_[lastFilled];
    return s;
}

bool ProfileEdit::SetKey(SectionEdit& s, std::string_view key, std::string_view value) {
    const std::string folded = SjisNoCaseKey(Trim(key));
    auto found = s.keys.find(folded);
    if (found == s.keys.end()) {
        std::string line = std::string(Trim(key)) + "=" + std::string(value);
        if (!KeyLineHolds(line, key, value)) return false;
        s.lines->push_back(std::make_unique<std::string>(std::move(line)));
        KeySlot slot;
        slot.added = s.lines->back().get();
        slot.keep = Trim(key).size();
        s.keys.emplace(folded, slot);
        return true;
    }
    const KeySlot& slot = found->second;
    const std::string_view kept = slot.added ? std::string_view(*slot.added).substr(0, slot.keep)
                                             : Raw(lines_[slot.line]).substr(0, slot.keep);
    std::string line = std::string(kept) + "=" + std::string(value);
    if (!KeyLineHolds(line, key, value)) return false;
    if (slot.added) {
        *slot.added = std::move(line);
    } else {
        replaced_[slot.line] = std::move(line);
    }
    return true;
}

bool ProfileEdit::Set(const ProfileItem& item) {
    if (Trim(item.key).empty()) return true;
    if (!ProfileCanHoldSection(item.section) || !ProfileCanHoldValue(item.value)) return false;
    return SetKey(Section(item.section), item.key, item.value);
}

std::string ProfileEdit::Result() const {
    std::string out;
    out.reserve(text_.size() + 64);
    out.append(text_.substr(0, bodyStart_));
    // A last line without a break gets one when anything follows it.
    auto breakOf = [&](std::size_t i, bool more) {
        const Line& l = lines_[i];
        if (l.next > l.end) return text_.substr(l.end, l.next - l.end);
        return more ? newline_ : std::string_view();
    };
    const bool tail = !newSections_.empty();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        auto r = replaced_.find(i);
        if (r != replaced_.end()) {
            out += r->second;
        } else {
            out.append(Raw(lines_[i]));
        }
        auto added = addedAfter_.find(i);
        const bool more =
            i + 1 < lines_.size() || tail || (added != addedAfter_.end() && !added->second.empty());
        out.append(breakOf(i, more));
        if (added == addedAfter_.end()) continue;
        for (const auto& line : added->second) {
            out += *line;
            out.append(newline_);
        }
    }
    for (const auto& s : newSections_) {
        out += s->header;
        out.append(newline_);
        for (const auto& line : s->keys) {
            out += *line;
            out.append(newline_);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> ProfileSectionNames(std::string_view text) {
    return ProfileEdit(text).SectionNames();
}

std::vector<std::pair<std::string, std::string>> ProfileEntries(std::string_view text,
                                                                std::string_view section) {
    return ProfileEdit(text).Entries(Trim(section));
}

bool ProfileCanHoldKey(std::string_view key) {
    return !Trim(key).empty() && KeyLineHolds(std::string(Trim(key)) + "=", key, "");
}

bool ProfileCanHoldSection(std::string_view section) {
    if (HasLineBreakOrNul(section)) return false;
    const std::string header = "[" + std::string(Trim(section)) + "]";
    const ParsedLine p = Parse(header);
    return p.kind == ParsedLine::kSection && p.name == Trim(section);
}

bool ProfileCanHoldValue(std::string_view value) {
    return !HasLineBreakOrNul(value);
}

bool SetProfileStrings(std::string& text, std::span<const ProfileItem> items) {
    ProfileEdit edit(text);
    for (const ProfileItem& item : items) {
        if (!edit.Set(item)) return false;
    }
    text = edit.Result();
    return true;
}

}  // namespace platform
