#include "platform/sjis.h"

#include <locale.h>
#include <wchar.h>

#include <cstddef>
#include <cstdint>

namespace platform {
namespace {

// The UTF-8 form of one Shift-JIS character; `len` 0: it has none, and is shown as '?'.
struct Utf8Of {
    uint8_t len = 0;
    char bytes[3] = {};
};

constexpr std::size_t kTrails = 0xFC - 0x40 + 1;
constexpr std::size_t kLeads = (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1);

// kSingle, kDouble, kPageOf and kPages: made by the build from the C library's own
// conversion of code page 932 (platform/sjisgen.cpp), so that converting never needs a
// conversion module, a descriptor or memory: result lines and names are converted by the
// million, each character looked up.
#include "sjistables.inc"

// Characters without a code of their own that are shown by the code of a character like
// them: the characters that Japanese input on this desktop gives for six JIS X 0208 symbols,
// whose codes the code page maps from other characters (U+FFE0 for ¢, U+FFE1 for £, U+FFE2
// for ¬, U+2225 for ‖, U+FF0D for −, U+FF5E for 〜). Typed text takes the code as its own; a
// host name holding one is not converted exactly (its code comes back as the other
// character), so the file is named by its host name. By code point; the last entry, beyond
// every character, ends the list.
struct ShownAs {
    char32_t c;
    uint16_t code;
};
constexpr ShownAs kShownAs[] = {
    {0x00A2, 0x8191},  // CENT SIGN
    {0x00A3, 0x8192},  // POUND SIGN
    {0x00AC, 0x81CA},  // NOT SIGN
    {0x2016, 0x8161},  // DOUBLE VERTICAL LINE
    {0x2212, 0x817C},  // MINUS SIGN
    {0x301C, 0x8160},  // WAVE DASH
    {0x110000, 0},
};

// Each a character beyond ASCII (so that its code takes no more bytes than its UTF-8 form),
// shown by a code of the code page's own bytes, in order.
constexpr bool ShownAsInOrder() {
    for (std::size_t i = 0; i + 1 < sizeof kShownAs / sizeof kShownAs[0]; ++i) {
        const ShownAs& s = kShownAs[i];
        const unsigned lead = s.code >> 8, trail = s.code & 0xFF;
        const bool single = lead == 0 && trail >= 0xA1 && trail <= 0xDF;
        const bool dbcs = ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) &&
                          trail >= 0x40 && trail <= 0xFC && trail != 0x7F;
        if (s.c < 0x80 || s.c >= kShownAs[i + 1].c || !(single || dbcs)) return false;
    }
    return true;
}
static_assert(ShownAsInOrder());

bool IsTrail(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

std::size_t LeadIndex(unsigned char lead) {
    return lead <= 0x9F ? lead - 0x81 : (0x9F - 0x81 + 1) + (lead - 0xE0);
}

const Utf8Of& DoubleForm(unsigned char lead, unsigned char trail) {
    return kDouble[LeadIndex(lead) * kTrails + (trail - 0x40)];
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

// The character of a well-formed sequence of `n` bytes.
char32_t Decode(const unsigned char* p, std::size_t n) {
    switch (n) {
        case 2:
            return (char32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3F);
        case 3:
            return (char32_t{p[0]} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
        default:
            return (char32_t{p[0]} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
                   (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
    }
}

char* Put(char* dst, unsigned code) {
    if (code > 0xFF) *dst++ = static_cast<char>(code >> 8);
    *dst++ = static_cast<char>(code & 0xFF);
    return dst;
}

// How a conversion counts a character shown by another's code: text typed by the user takes
// the code as its own; a host name is then not named by its code.
enum class ShownAsIs { Exact, Inexact };

// Converts one non-ASCII character exactly: it must have a code that converts back to it,
// since code page 932 folds several characters onto one (U+00A5 would become 0x5C, the path
// separator). Writes its code, the code it is shown by, or '?'; true when exact.
bool ConvertChar(char32_t c, char*& dst, ShownAsIs shownAs) {
    if (c <= 0xFFFF) {
        if (const unsigned code = kPages[kPageOf[c >> 8]][c & 0xFF]) {
            dst = Put(dst, code);
            return true;
        }
    }
    const ShownAs* s = kShownAs;
    while (s->c < c) ++s;
    if (s->c == c) {
        dst = Put(dst, s->code);
        return shownAs == ShownAsIs::Exact;
    }
    *dst++ = '?';
    return false;
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The shared conversion of host and terminal text, character by character. `strict`
// refuses control characters and '\\' (a file-name component must not hold them if it is to
// be shown and named exactly in Shift-JIS paths). No character takes more bytes in
// Shift-JIS than in UTF-8, and a byte that starts no sequence becomes one '?'.
bool Utf8ToSjisImpl(std::string_view in, std::string& out, bool strict) {
    out.resize(in.size());
    char* const begin = out.data();
    char* dst = begin;
    bool exact = true;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            const bool refused = strict && (IsControl(c) || c == '\\');
            *dst++ = refused ? '?' : static_cast<char>(c);
            exact = exact && !refused;
            ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(in.substr(i));
        if (n == 0) {
            *dst++ = '?';
            exact = false;
            ++i;
            continue;
        }
        const char32_t ch = Decode(reinterpret_cast<const unsigned char*>(in.data() + i), n);
        exact = ConvertChar(ch, dst, strict ? ShownAsIs::Inexact : ShownAsIs::Exact) && exact;
        i += n;
    }
    out.resize(static_cast<std::size_t>(dst - begin));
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

// A lead byte with a trail byte after it is one character; a lead byte without one, or any
// other byte from 0x80 up, is a character of its own; one '?' stands for each that has no
// Unicode form.
void AppendSjisAsUtf8(std::string_view sjis, std::string& out) {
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
            put(DoubleForm(c, static_cast<unsigned char>(sjis[i + 1])));
            i += 2;
        } else {
            put(IsSjisLeadByte(c) ? Utf8Of{} : kSingle[c - 0x80]);
            ++i;
        }
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
}

int ScreenWidth(char32_t c) {
    // A UTF-8 character type of the thread's own for the call, whatever the program's: the
    // width must not depend on the locale the program was started in.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return 1;
    const locale_t previous = uselocale(utf8);
    const int width = wcwidth(static_cast<wchar_t>(c));
    uselocale(previous);
    return width < 0 ? 1 : width;
}

std::size_t AppendHostNameShown(std::string_view host, std::string& out) {
    std::size_t width = 0;
    char code[2];
    for (std::size_t i = 0; i < host.size();) {
        const auto c = static_cast<unsigned char>(host[i]);
        if (c < 0x80) {
            out += IsControl(c) || c == '\\' ? '?' : static_cast<char>(c);
            ++width;
            ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(host.substr(i));
        if (n == 0) {
            out += '?';
            ++width;
            ++i;
            continue;
        }
        const char32_t ch = Decode(reinterpret_cast<const unsigned char*>(host.data() + i), n);
        char* end = code;
        out.append(host.substr(i, n));
        width += ConvertChar(ch, end, ShownAsIs::Inexact)
                     ? static_cast<std::size_t>(end - code)
                     : static_cast<std::size_t>(ScreenWidth(ch));
        i += n;
    }
    return width;
}

std::string SjisToUtf8(std::string_view sjis) {
    std::string out;
    out.reserve(sjis.size() + sjis.size() / 2);
    AppendSjisAsUtf8(sjis, out);
    return out;
}

}  // namespace platform
