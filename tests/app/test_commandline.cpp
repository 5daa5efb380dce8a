// The command line of RUMOXIT.EXE: what HandleCommandLine decides for each kind of argument,
// and the real program answering --help and --version without any display.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/commandline.h"
#include "tests/support/tempdir.h"

namespace {

using test_support::ReadAll;
using test_support::TempDir;

struct Outcome {
    std::optional<int> status;
    std::string out, err;
};

std::string Drain(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

Outcome Handle(std::vector<std::string> args) {
    args.insert(args.begin(), "rumoxit");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Outcome o;
    o.status = app::HandleCommandLine(static_cast<int>(args.size()), argv.data(), out, err);
    o.out = Drain(out);
    o.err = Drain(err);
    return o;
}

const std::string kVersion = "rumoxit " RUMOXIT_VERSION "\n";

TEST(CommandLine, DecidesForEachKindOfArgument) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> status;  // nothing: the program starts
        std::string out;            // the whole of stdout
        std::string err;            // a part of stderr ("" for none at all)
    };
    const Case cases[] = {
        {{}, std::nullopt, "", ""},
        {{"--version"}, 0, kVersion, ""},
        {{"-h"}, 0, "usage: rumoxit [Qt のオプション]", ""},
        {{"--help"}, 0, "usage: rumoxit [Qt のオプション]", ""},
        // The first of the two that comes decides, as getopt has it.
        {{"--version", "--help"}, 0, kVersion, ""},
        // Qt's own options, with their values, and in Qt's "--" and "=" forms.
        {{"-display", ":7", "-platform", "xcb", "-session", "1a2b3c"}, std::nullopt, "", ""},
        {{"--platform", "offscreen", "-reverse", "-style=Fusion"}, std::nullopt, "", ""},
        {{"-display", ":7", "--version"}, 0, kVersion, ""},
        // A value that looks like an option is a value.
        {{"-qwindowtitle", "--version"}, std::nullopt, "", ""},
        // Refused: a mistyped option, a value missing, an argument the program has no use
        // for, a Qt option given a value it does not take that way.
        {{"--verison"}, 2, "", "rumoxit: 不明なオプションです: --verison\nusage: rumoxit "},
        {{"-v"}, 2, "", "不明なオプションです: -v"},
        {{"-display"}, 2, "", "rumoxit: 引数が必要です: -display"},
        {{"/home/user/file.txt"}, 2, "", "rumoxit: 余分な引数です: /home/user/file.txt"},
        {{"-"}, 2, "", "余分な引数です: -"},
        {{"-platform=xcb"}, 2, "", "不明なオプションです: -platform=xcb"},
        {{"--bogus", "--version"}, 2, "", "不明なオプションです: --bogus"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE("rumoxit" + line);
        const Outcome o = Handle(c.args);
        EXPECT_EQ(o.status, c.status);
        if (c.status == 0 && c.out != kVersion) {
            EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << o.out;
            EXPECT_NE(o.out.find("man rumoxit"), std::string::npos) << o.out;
        } else {
            EXPECT_EQ(o.out, c.out);
        }
        if (c.err.empty()) {
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
        }
    }
}

struct Ran {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// The real program in an environment with no display at all: neither DISPLAY nor
// WAYLAND_DISPLAY nor a Qt platform is set. stdout goes to `outPath` when given.
Ran RunProgram(const std::vector<std::string>& args, const std::string& outPath = "") {
    TempDir io;
    const std::string out = outPath.empty() ? io / "out" : outPath, err = io / "err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argStore = {RUMOXIT_EXE};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = {"PATH=/usr/bin:/bin", "HOME=" + io.path(),
                                         "XDG_RUNTIME_DIR=" + io.path()};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = getenv(keep)) envStore.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    Ran r;
    if (posix_spawn(&pid, RUMOXIT_EXE, &fa, nullptr, argv.data(), envp.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (outPath.empty()) r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

TEST(ProgramCommandLine, AnswersWithoutADisplay) {
    Ran r = RunProgram({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kVersion);
    EXPECT_EQ(r.err, "");

    r = RunProgram({"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("usage: rumoxit ", 0), 0u) << r.out;

    // Qt's options are passed over, even with no display to name.
    r = RunProgram({"-display", ":9999", "--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kVersion);

    r = RunProgram({"--no-such-option"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("不明なオプションです: --no-such-option"), std::string::npos) << r.err;
}

TEST(ProgramCommandLine, AFailedWriteIsAnError) {
    const Ran r = RunProgram({"--version"}, "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("標準出力に書き込めません"), std::string::npos) << r.err;
}

}  // namespace
