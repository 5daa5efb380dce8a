#include "platform/regional.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/sjis.h"

namespace platform {

namespace {

Regional g_regional;

// The thousands separator in Shift-JIS. Separators the code page lacks are mostly spaces
// (fr_FR's narrow no-break space, U+202F); those become a plain blank, anything else the
// default.
std::string ThousandFrom(std::string_view utf8) {
    if (utf8.empty()) return ",";
    std::string sjis;
    if (Utf8ToSjis(utf8, sjis)) return sjis;
    if (utf8 == "\u00a0" || utf8 == "\u202f" || utf8 == "\u2009") return " ";
    return ",";
}

// Skips one conversion specification ("%d", "%-m", "%Ey") starting at fmt[i] == '%' and
// returns its conversion character, leaving i behind it.
char SkipConversion(std::string_view fmt, std::size_t& i) {
    ++i;
    const auto isFlag = [](char c) {
        return (c != '\0' && std::strchr("-_0^#", c) != nullptr) || (c >= '0' && c <= '9');
    };
    while (i < fmt.size() && isFlag(fmt[i])) ++i;
    if (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O')) ++i;
    return i < fmt.size() ? fmt[i++] : '\0';
}

// The separator of a date or time format: the one punctuation character between its first
// two fields ("%d.%m.%Y" gives "."), or what a composite field stands for (%D, %F, %T, %R,
// %r). Formats whose fields are joined by words (ja_JP's "%Y年%m月%d日") give `fallback`.
std::string SeparatorOf(std::string_view fmt, const std::string& fallback) {
    std::size_t i = fmt.find('%');
    if (i == std::string_view::npos) return fallback;
    switch (SkipConversion(fmt, i)) {
        case 'D':
            return "/";
        case 'F':
            return "-";
        case 'T':
        case 'R':
        case 'r':
            return ":";
        default:
            break;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
        const auto c = static_cast<unsigned char>(fmt[i]);
        if (c < 0x80 && std::ispunct(c) && c != '%') return std::string(1, fmt[i]);
    }
    return fallback;
}

}  // namespace

const Regional& CurrentRegional() {
    return g_regional;
}

void SetRegional(const Regional& r) {
    g_regional = r;
}

void LoadRegionalFromLocale() {
    // A locale object of its own, so that the program's global locale (and with it printf's
    // decimal point) stays as it is.
    locale_t loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) {
        g_regional = Regional{};
        return;
    }
    g_regional = RegionalFromLangInfo(nl_langinfo_l(THOUSEP, loc), nl_langinfo_l(D_FMT, loc),
                                      nl_langinfo_l(T_FMT, loc));
    freelocale(loc);
}

Regional RegionalFromLangInfo(const char* thousep, const char* dateFmt, const char* timeFmt) {
    Regional r;
    r.thousand = ThousandFrom(thousep);
    r.date = SeparatorOf(dateFmt, "/");
    r.time = SeparatorOf(timeFmt, ":");
    return r;
}

}  // namespace platform
