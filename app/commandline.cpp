/*
 * Walks the arguments from left to right and stops at the first one that settles the run: help,
 * version or a mistake. Arguments meant for Qt are matched against three name tables and passed
 * over, with argv itself left unchanged. Print and UsageError write their text and return the exit
 * status, which the loop hands straight back. Since the first decisive argument wins, "foo --help"
 * is a usage error while "--help foo" prints the help.
 */
#include "app/commandline.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace app {

namespace {

constexpr int kDone = 0;
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: rumoxit [Qt のオプション]\n"
    "       rumoxit --help | --version\n";
// --help: the usage, then what the program and its options do (the manual page tells the
// rest).
constexpr char kHelpText[] =
    "\n"
    "選んだドライブの中で名前が二つ以上あるファイルと、指定した拡張子のファイルを探して\n"
    "全画面に表示し、選んだファイルを一度確かめてから削除します。\n"
    "\n"
    "  -h, --help     この説明を書いて終わる\n"
    "      --version  版を書いて終わる\n"
    "\n"
    "Qt のオプション (-display DISPLAY, -platform NAME, -style STYLE など) は Qt に渡します。\n"
    "終了ステータス: 0 終わった (すでに動いていたときも), 2 指定の誤りか書き込みの失敗。\n"
    "詳しくは man rumoxit を見てください。\n";

// The options Qt reads from the command line of a widget program on X11 or Wayland, without
// their leading "-" (Qt takes "--name" for "-name" too): those followed by a value, then
// those that stand alone.
constexpr std::string_view kQtWithValue[] = {"platform",
                                             "platformpluginpath",
                                             "platformtheme",
                                             "plugin",
                                             "qwindowgeometry",
                                             "geometry",
                                             "qwindowtitle",
                                             "title",
                                             "qwindowicon",
                                             "icon",
                                             "session",
                                             "display",
                                             "name",
                                             "visual",
                                             "style",
                                             "stylesheet"};
constexpr std::string_view kQtAlone[] = {"reverse", "widgetcount", "nograb",
                                         "dograb",  "sync",        "testability"};
// Those that Qt also takes as "-name=value".
constexpr std::string_view kQtJoined[] = {"style", "stylesheet", "qmljsdebugger"};

template <size_t N>
bool OneOf(std::string_view name, const std::string_view (&names)[N]) {
    for (std::string_view n : names) {
        if (n == name) return true;
    }
    return false;
}

int UsageError(std::FILE* err, const std::string& what) {
    std::fputs(("rumoxit: " + what + "\n").c_str(), err);
    std::fputs(kUsageText, err);
    return kUsage;
}

// Flushing is part of the test because buffered text may fail only when it reaches its
// destination, as on a full disk.
int Print(std::FILE* out, std::FILE* err, const std::string& text) {
    if (std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0) return kDone;
    // Kept before the write to err below, which may change errno.
    const int error = errno;
    std::fputs(
        ("rumoxit: 標準出力に書き込めません: " + std::string(std::strerror(error)) + "\n").c_str(),
        err);
    return kUsage;
}

}  // namespace

std::optional<int> HandleCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return Print(out, err, std::string(kUsageText) + kHelpText);
        if (arg == "--version") return Print(out, err, "rumoxit " RUMOXIT_VERSION "\n");
        // The length test comes first so that an empty argument is refused without looking at its
        // first character. A lone "-" ends here too, while "--" goes on with an empty name and is
        // refused as unknown.
        if (arg.size() < 2 || arg[0] != '-')
            return UsageError(err, "余分な引数です: " + std::string(arg));
        std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
        // A name with "=" is looked up only among the joined ones: "--style=x" gives "style" and
        // passes, "-display=:0" is refused.
        if (const size_t eq = name.find('='); eq != std::string_view::npos) {
            if (OneOf(name.substr(0, eq), kQtJoined)) continue;
        } else if (OneOf(name, kQtAlone)) {
            continue;
        } else if (OneOf(name, kQtWithValue)) {
            if (i + 1 >= argc) return UsageError(err, "引数が必要です: " + std::string(arg));
            // Steps over the value unread, so ":0" after "-display" is not taken for an extra
            // argument, and "--help" after "-title" is a title.
            ++i;
            continue;
        }
        return UsageError(err, "不明なオプションです: " + std::string(arg));
    }
    return std::nullopt;
}

}  // namespace app
