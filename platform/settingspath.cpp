#include "platform/settingspath.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/sjis.h"

namespace platform {

namespace {

constexpr std::size_t kDosPathMax = 255;

std::string& TestExecutablePath() {
    static std::string path;
    return path;
}

bool IsSeparator(char c, PathEncoding encoding) {
    return c == '\\' || c == ':' || (encoding == PathEncoding::Utf8 && c == '/');
}

}  // namespace

std::string SettingsPathFor(std::string_view path, PathEncoding encoding) {
    const bool dos = encoding == PathEncoding::ShiftJis;
    if (dos && path.size() > kDosPathMax) path = path.substr(0, kDosPathMax);
    std::size_t dot = std::string_view::npos;  // the last '.' when nothing came after it
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '.') {
            dot = i;
        } else if (IsSeparator(c, encoding)) {
            dot = std::string_view::npos;
        } else if (dos && IsSjisLeadByte(static_cast<unsigned char>(c))) {
            ++i;  // the trail byte belongs to this character
        }
    }
    std::string result(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
    result += ".ini";
    if (dos && result.size() > kDosPathMax) result.resize(kDosPathMax);
    return result;
}

std::string ExecutablePath() {
    if (!TestExecutablePath().empty()) return TestExecutablePath();
    std::unique_ptr<char, decltype(&std::free)> real(realpath("/proc/self/exe", nullptr),
                                                     &std::free);
    return real ? std::string(real.get()) : std::string();
}

std::string SettingsFilePath() {
    return SettingsPathFor(ExecutablePath(), PathEncoding::Utf8);
}

void SetExecutablePathForTesting(std::string path) {
    TestExecutablePath() = std::move(path);
}

}  // namespace platform
