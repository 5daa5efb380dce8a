// rumoxit-sjisgen OUT: writes the Shift-JIS (code page 932) tables of platform/sjis.cpp as C++
// source, made from the C library's own conversion (iconv, "CP932"). Run by the build: the
// program itself converts by these tables and never opens a conversion module, which could
// fail at any moment for want of a descriptor or of memory.
//
// What it writes, each character converted on its own (the code page has no state, so a run
// of characters converts as its characters do):
//   - kSingle: the UTF-8 form of each byte 0x80-0xFF that is no lead byte;
//   - kDouble: the UTF-8 form of each lead byte with each trail byte (0x40-0xFC but 0x7F);
//     a form of length 0: the bytes have none;
//   - kPageOf and kPages: for each Unicode character the Shift-JIS code that converts exactly
//     (to a code that converts back to the same character, since the code page folds several
//     characters onto one), by pages of 256 characters: 0 where there is none.
// It fails, writing nothing, where the C library's tables break what the program assumes of
// them (a character beyond the first plane, one that becomes an ASCII byte).
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsLead(unsigned c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool IsTrail(unsigned c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // The whole of `in` converted, or false.
    bool Convert(std::string_view in, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buf[64];
        char* src = const_cast<char*>(in.data());
        char* dst = buf;
        std::size_t srcLeft = in.size(), dstLeft = sizeof buf;
        const std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
        out.assign(buf, static_cast<std::size_t>(dst - buf));
        return rc != static_cast<std::size_t>(-1) && srcLeft == 0 && !out.empty();
    }

  private:
    iconv_t cd_;
};

std::string Utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// One UTF-8 form as an initializer: {length, {bytes}}.
void PutForm(std::ostream& out, Converter& from, std::string_view sjis) {
    std::string utf8;
    if (!from.Convert(sjis, utf8) || utf8.size() > 3) utf8.clear();
    out << "{" << utf8.size() << ",{";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        out << (i ? "," : "") << "'\\x" << std::hex << (static_cast<unsigned>(utf8[i]) & 0xFF)
            << std::dec << "'";
    }
    out << "}},";
}

bool Fail(const char* what, char32_t c) {
    std::fprintf(stderr, "rumoxit-sjisgen: U+%04X: %s\n", static_cast<unsigned>(c), what);
    return false;
}

// The exact code of every character that has one, by code point.
bool ExactCodes(std::map<char32_t, unsigned>& codes) {
    Converter to("CP932", "UTF-8"), from("UTF-8", "CP932");
    if (!to.ok() || !from.ok()) return Fail("the C library has no CP932 conversion", 0);
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates: no character
        const std::string utf8 = Utf8(c);
        std::string sjis, back;
        if (!to.Convert(utf8, sjis) || !from.Convert(sjis, back) || back != utf8) continue;
        if (c > 0xFFFF) return Fail("beyond the first plane", c);
        const auto lead = static_cast<unsigned char>(sjis[0]);
        if (sjis.size() == 1 && lead >= 0x80 && !IsLead(lead)) {
            codes[c] = lead;
        } else if (sjis.size() == 2 && IsLead(lead) &&
                   IsTrail(static_cast<unsigned char>(sjis[1]))) {
            codes[c] = lead << 8 | static_cast<unsigned char>(sjis[1]);
        } else {
            return Fail("not a character of the code page's own bytes", c);
        }
    }
    return true;
}

bool Write(std::ostream& out) {
    Converter from("UTF-8", "CP932");
    if (!from.ok()) return Fail("the C library has no CP932 conversion", 0);
    out << "// Made by rumoxit-sjisgen (platform/sjisgen.cpp) from the C library's code page 932.\n"
        << "// Not to be edited: the build makes it again.\n\n";
    out << "constexpr Utf8Of kSingle[0x80] = {\n";
    for (unsigned c = 0x80; c <= 0xFF; ++c) {
        const char one = static_cast<char>(c);
        if (IsLead(c)) {
            out << "{0,{}},";
        } else {
            PutForm(out, from, std::string_view(&one, 1));
        }
        if (c % 8 == 7) out << "\n";
    }
    out << "};\n\nconstexpr Utf8Of kDouble[kLeads * kTrails] = {\n";
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        if (!IsLead(lead)) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const char two[] = {static_cast<char>(lead), static_cast<char>(trail)};
            if (IsTrail(trail)) {
                PutForm(out, from, std::string_view(two, 2));
            } else {
                out << "{0,{}},";  // 0x7F: no trail byte, kept so that the index is simple
            }
            if (trail % 8 == 7) out << "\n";
        }
        out << "\n";
    }
    out << "};\n\n";

    std::map<char32_t, unsigned> codes;
    if (!ExactCodes(codes)) return false;
    std::vector<unsigned> pageOf(256, 0);
    std::vector<unsigned> pages;  // first code point of each page written, page 0 the empty one
    for (const auto& [c, code] : codes) {
        if (pageOf[c >> 8] == 0) {
            pages.push_back(c >> 8);
            pageOf[c >> 8] = static_cast<unsigned>(pages.size());
        }
    }
    out << "constexpr uint8_t kPageOf[0x100] = {\n";
    for (unsigned p = 0; p < 256; ++p) out << pageOf[p] << (p % 16 == 15 ? ",\n" : ",");
    out << "};\n\nconstexpr uint16_t kPages[" << pages.size() + 1 << "][0x100] = {\n{},\n";
    for (const unsigned page : pages) {
        out << "{";
        for (unsigned low = 0; low < 256; ++low) {
            const auto it = codes.find(static_cast<char32_t>(page << 8 | low));
            out << "0x" << std::hex << (it == codes.end() ? 0 : it->second) << std::dec << ",";
            if (low % 16 == 15) out << "\n";
        }
        out << "},\n";
    }
    out << "};\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rumoxit-sjisgen OUT\n");
        return 2;
    }
    std::ostringstream text;
    if (!Write(text)) return 1;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text.str();
    out.close();
    if (!out) {
        std::fprintf(stderr, "rumoxit-sjisgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
