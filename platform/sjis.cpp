#include "platform/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace platform {
namespace {

// One iconv descriptor per direction, opened on first use and kept for the thread's life:
// the walker converts every directory entry, and opening a descriptor costs far more than a
// conversion.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (Ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of `in` as possible, appending to `out`. Returns the number of input
    // bytes consumed; less than in.size() when the next bytes cannot be converted.
    std::size_t Convert(std::string_view in, std::string& out) {
        if (!Ok() || in.empty()) return 0;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        while (srcLeft > 0) {
            char buf[1024];
            char* dst = buf;
            std::size_t dstLeft = sizeof buf;
            std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, static_cast<std::size_t>(dst - buf));
            if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) break;
        }
        return in.size() - srcLeft;
    }

    // True when `in` converts whole; the result replaces `out`.
    bool ConvertAll(std::string_view in, std::string& out) {
        out.clear();
        return Convert(in, out) == in.size();
    }

  private:
    iconv_t cd_;
};

Converter& ToSjis() {
    thread_local Converter c("CP932", "UTF-8");
    return c;
}

Converter& FromSjis() {
    thread_local Converter c("UTF-8", "CP932");
    return c;
}

bool IsTrail(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

// Length of the well-formed UTF-8 sequence at the start of `s` (1-4), or 0 when the first
// byte does not start one: stray continuation bytes, overlong forms, surrogates and values
// beyond U+10FFFF are all refused, as the file system may hold any bytes.
std::size_t Utf8SequenceLength(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

// Converts one character (a well-formed UTF-8 sequence) exactly: it must map to CP932 and
// map back to the same character, since CP932 folds several code points onto one (U+00A5
// becomes 0x5C, the path separator). Appends its Shift-JIS bytes, or '?' and returns false.
bool ConvertChar(std::string_view ch, std::string& out) {
    std::string sjis, back;
    if (ToSjis().ConvertAll(ch, sjis) && FromSjis().ConvertAll(sjis, back) && back == ch) {
        out += sjis;
        return true;
    }
    out += '?';
    return false;
}

// Converts a run of well-formed non-ASCII characters. The whole run goes through iconv at
// once; only when it does not convert and come back unchanged is it redone character by
// character, to place the '?'s.
bool ConvertRun(std::string_view run, std::string& out) {
    std::string sjis, back;
    if (ToSjis().ConvertAll(run, sjis) && FromSjis().ConvertAll(sjis, back) && back == run) {
        out += sjis;
        return true;
    }
    bool exact = true;
    for (std::size_t i = 0; i < run.size();) {
        std::size_t n = Utf8SequenceLength(run.substr(i));
        exact = ConvertChar(run.substr(i, n), out) && exact;
        i += n;
    }
    return exact;
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The shared conversion of host and terminal text. `strict` refuses control characters
// and '\' (a file-name component must not hold them if it is to be shown and named
// exactly in Shift-JIS paths).
bool Utf8ToSjisImpl(std::string_view in, std::string& out, bool strict) {
    out.clear();
    out.reserve(in.size());
    bool exact = true;
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            bool refused = strict && (IsControl(c) || c == '\\');
            out += refused ? '?' : static_cast<char>(c);
            exact = exact && !refused;
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < in.size() && static_cast<unsigned char>(in[i]) >= 0x80) {
            std::size_t n = Utf8SequenceLength(in.substr(i));
            if (n == 0) break;
            i += n;
        }
        if (i > start) {
            exact = ConvertRun(in.substr(start, i - start), out) && exact;
        } else {
            out += '?';  // a byte that starts no UTF-8 sequence
            exact = false;
            ++i;
        }
    }
    return exact;
}

bool PlainAscii(std::string_view s) {
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::string SjisNoCaseKey(std::string_view s) {
    std::string key(s);
    bool trail = false;
    for (char& ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if (!trail) ch = static_cast<char>(FoldAscii(c));
        trail = !trail && IsSjisLeadByte(c);
    }
    return key;
}

bool HostNameToSjis(std::string_view host, std::string& out) {
    if (PlainAscii(host)) {
        out.assign(host);
        return true;
    }
    return Utf8ToSjisImpl(host, out, true);
}

bool Utf8ToSjis(std::string_view utf8, std::string& out) {
    return Utf8ToSjisImpl(utf8, out, false);
}

namespace {

// Every Shift-JIS character's UTF-8 form, looked up rather than converted: result lines are
// converted by the million, and one iconv call per run of double-byte characters costs far
// more than the characters. Made once, by converting each character on its own (code page
// 932 has no state, so a run converts as its characters do). `len` 0: the character has no
// Unicode form, shown as '?'.
struct Utf8Of {
    uint8_t len = 0;
    char bytes[3] = {};
};

class SjisTable {
  public:
    SjisTable() {
        Converter from("UTF-8", "CP932");
        std::string out;
        const auto fill = [&](Utf8Of& slot, std::string_view sjis) {
            out.clear();
            if (from.Convert(sjis, out) != sjis.size() || out.empty() || out.size() > 3) return;
            slot.len = static_cast<uint8_t>(out.size());
            out.copy(slot.bytes, out.size());
        };
        for (unsigned c = 0x80; c <= 0xFF; ++c) {
            if (IsSjisLeadByte(static_cast<unsigned char>(c))) continue;
            const char one = static_cast<char>(c);
            fill(single_[c - 0x80], std::string_view(&one, 1));
        }
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
            if (!IsSjisLeadByte(static_cast<unsigned char>(lead))) continue;
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (!IsTrail(static_cast<unsigned char>(trail))) continue;
                const char two[] = {static_cast<char>(lead), static_cast<char>(trail)};
                fill(Double(lead, trail), std::string_view(two, 2));
            }
        }
    }
    const Utf8Of& Single(unsigned char c) const { return single_[c - 0x80]; }
    const Utf8Of& Double(unsigned char lead, unsigned char trail) const {
        return double_[LeadIndex(lead) * kTrails + (trail - 0x40)];
    }

  private:
    static constexpr std::size_t kTrails = 0xFC - 0x40 + 1;
    static constexpr std::size_t kLeads = (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1);
    static std::size_t LeadIndex(unsigned char lead) {
        return lead <= 0x9F ? lead - 0x81 : (0x9F - 0x81 + 1) + (lead - 0xE0);
    }
    Utf8Of& Double(unsigned char lead, unsigned char trail) {
        return double_[LeadIndex(lead) * kTrails + (trail - 0x40)];
    }

    Utf8Of single_[0x80];
    Utf8Of double_[kLeads * kTrails];
};

const SjisTable& Table() {
    static const SjisTable table;
    return table;
}

}  // namespace

// A lead byte with a trail byte after it is one character; a lead byte without one, or any
// other byte from 0x80 up, is a character of its own; one '?' stands for each that has no
// Unicode form.
void AppendSjisAsUtf8(std::string_view sjis, std::string& out) {
    const SjisTable& table = Table();
    const std::size_t n = sjis.size();
    const std::size_t base = out.size();
    out.resize(base + 3 * n);  // a byte gives at most three (a half-width katakana)
    char* dst = out.data() + base;
    const auto put = [&dst](const Utf8Of& c) {
        if (c.len == 0) {
            *dst++ = '?';
        } else {
            for (uint8_t k = 0; k < c.len; ++k) *dst++ = c.bytes[k];
        }
    };
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(sjis[i]);
        if (c < 0x80) {
            *dst++ = static_cast<char>(c);
            ++i;
        } else if (IsSjisLeadByte(c) && i + 1 < n &&
                   IsTrail(static_cast<unsigned char>(sjis[i + 1]))) {
            put(table.Double(c, static_cast<unsigned char>(sjis[i + 1])));
            i += 2;
        } else {
            put(IsSjisLeadByte(c) ? Utf8Of{} : table.Single(c));
            ++i;
        }
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
}

std::string SjisToUtf8(std::string_view sjis) {
    std::string out;
    out.reserve(sjis.size() + sjis.size() / 2);
    AppendSjisAsUtf8(sjis, out);
    return out;
}

}  // namespace platform
