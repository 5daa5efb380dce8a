// rumoxit-scan end to end: the real binary on fixture trees.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/scan.h"
#include "platform/dirs.h"
#include "platform/drives.h"
#include "tests/support/fileservices.h"
#include "tests/support/fixedstamp.h"
#include "tests/support/sanitized.h"
#include "tests/support/scanmain.h"
#include "tests/support/scratchfs.h"
#include "tests/support/tempdir.h"

namespace {

using test_support::ReadAll;
using test_support::Stamp;
using test_support::TempDir;

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs the scanner with LC_ALL=C and TZ=UTC (and the sanitizer settings), its stdout and stderr
// caught in files (or stderr on `errFd` when given). `whileRunning` gets the pid before the wait.
// `limits` are ulimit commands for a shell that then runs the scanner ("ulimit -n 20").
Result RunScan(const std::vector<std::string>& args, const std::string& outPath = "",
               int errFd = -1, void (*whileRunning)(pid_t) = nullptr,
               const std::string& limits = "") {
    TempDir io;
    std::string out = outPath.empty() ? io / "out" : outPath, err = io / "err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errFd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // Only the three standard descriptors, as from a terminal: what the test runner was
    // given (a make job server's pipes, in a package build) would count against `limits`.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::vector<std::string> argStore = {RUMOXIT_SCAN};
    if (!limits.empty())
        argStore = {"/bin/sh", "-c", limits + " && exec \"$0\" \"$@\"", RUMOXIT_SCAN};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = {"LC_ALL=C", "TZ=UTC", "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* v = getenv(keep)) envStore.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid;
    Result r;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    if (whileRunning) whileRunning(pid);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    if (outPath.empty()) r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

// A small tree of odd entries (the order of equal names within one drive depends on the
// order the directories deliver their entries, so equal names are on two drives): a
// double-byte name, names that do not convert, a link, a FIFO and a directory named like a
// file.
class ScanTree : public testing::Test {
  protected:
    void SetUp() override {
        for (auto [rel, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"README.TXT", "abc"},
                 {"sub dir/notes.txt", "12345"},
                 {"sub dir/\xE8\xA1\xA8.txt", "x"},  // 表: Shift-JIS 0x95 0x5C
                 {"sub dir/a\nb.txt", ""},
                 {"sub dir/\xFF.dat", "zz"},
                 {"DIR.TXT/inner.bin", "1234567890"},
                 {".hidden", "h"}}) {
            Stamp(t_.Write(rel, bytes));
        }
        ASSERT_EQ(symlink("README.TXT", (t_ / "link.txt").c_str()), 0);
        ASSERT_EQ(mkfifo((t_ / "pipe.txt").c_str(), 0600), 0);
        for (const char* p : {"link.txt", "pipe.txt", "sub dir", "DIR.TXT", ""}) Stamp(t_ / p);
    }
    std::string Drive(char letter = 'd') const { return std::string(1, letter) + "=" + t_.path(); }
    TempDir t_;
};

TEST_F(ScanTree, PrintsTheResultLinesInNameOrder) {
    Result r = RunScan({"--drive", Drive(), "-e", "txt", "d:"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "a?b.txt                0   01/02/03  04:05:06   d:\\sub dir\\\n"
              "link.txt              10   01/02/03  04:05:06   d:\\\n"
              "notes.txt              5   01/02/03  04:05:06   d:\\sub dir\\\n"
              "README.TXT             3   01/02/03  04:05:06   d:\\\n"
              "\xE8\xA1\xA8"
              ".txt                 1   01/02/03  04:05:06   d:\\sub dir\\\n");
    EXPECT_EQ(r.err, "Number 5\nSize 19 bytes\n");
}

// Names with characters that have no exact Shift-JIS form are printed as they are, in a
// name column as wide as they show; the order is the Shift-JIS names' (a '?' stands for
// such a character there), and the scanner's locale does not matter.
TEST(ScanNames, InexactNamesArePrintedAsTheyAreInTheirColumns) {
    TempDir t;
    for (auto [rel, bytes] :
         std::vector<std::pair<std::string, std::string>>{{"caf\xC3\xA9.txt", "1"},
                                                          {"\xF0\x9F\x98\x80.txt", "22"},
                                                          {"\xE3\x80\x9Cmemo.txt", "333"},
                                                          {"\xC3\xA9t\xC3\xA9/x.txt", "4444"}}) {
        Stamp(t.Write(rel, bytes));
    }
    Stamp(t / "\xC3\xA9t\xC3\xA9");
    Stamp(t.path());
    Result r = RunScan({"--drive", "d=" + t.path(), "-e", "txt", "d:"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Filled to 12 columns, then the size right-aligned in 12: the emoji takes two columns,
    // the accented letter one, the wave dash two.
    const auto line = [](const std::string& name, int fill, char size, const std::string& dir) {
        return name + std::string(fill + 11, ' ') + size + "   01/02/03  04:05:06   d:\\" + dir +
               "\n";
    };
    EXPECT_EQ(r.out, line("\xF0\x9F\x98\x80.txt", 6, '2', "") +
                         line("caf\xC3\xA9.txt", 4, '1', "") +
                         line("x.txt", 7, '4', "\xC3\xA9t\xC3\xA9\\") +
                         line("\xE3\x80\x9Cmemo.txt", 2, '3', ""));
}

TEST_F(ScanTree, SameNameAcrossDrivesWalksDrivesInLetterOrder) {
    TempDir other;
    Stamp(other.Write("Readme.txt", "1"));
    // Given e: first: d: is still walked first, so e:'s file, inserted last, stands first.
    Result r = RunScan({"--drive", Drive(), "--drive", "e=" + other.path(), "-s", "e:", "d:"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Readme.txt             1   01/02/03  04:05:06   e:\\\n"
              "README.TXT             3   01/02/03  04:05:06   d:\\\n");
    EXPECT_EQ(r.err, "Number 2\nSize 4 bytes\n");
}

TEST_F(ScanTree, PathsGiveExactHostBytes) {
    Result nl = RunScan({"--drive", Drive(), "-e", "???", "--paths", "d:"});
    EXPECT_EQ(nl.status, 0) << nl.err;
    const std::string root = t_.path();
    // Shift-JIS name order: ".hidden", "?.dat", "a?b.txt", "inner.bin", "link.txt", ...
    std::vector<std::string> expected = {
        root + "/.hidden",          root + "/sub dir/\xFF.dat",
        root + "/sub dir/a\nb.txt", root + "/DIR.TXT/inner.bin",
        root + "/link.txt",         root + "/sub dir/notes.txt",
        root + "/README.TXT",       root + "/sub dir/\xE8\xA1\xA8.txt"};
    std::string lines, nuls;
    for (const auto& p : expected) {
        lines += p + "\n";
        nuls += p + '\0';
    }
    EXPECT_EQ(nl.out, lines);
    Result z = RunScan({"--drive", Drive(), "-e", "???", "--paths", "-0", "d:"});
    EXPECT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(z.out, nuls);
}

TEST_F(ScanTree, NothingFoundEndsWithOne) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-e", "zip"}, std::vector<std::string>{"-s", "-e", "dat"}}) {
        args.insert(args.begin(), {"--drive", Drive()});
        args.push_back("d:");
        Result r = RunScan(args);
        EXPECT_EQ(r.status, 1) << args[3];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "検索条件にあったファイルは見つかりませんでした。\n");
    }
}

char UnusedLetter() {
    auto table = platform::DriveTable::FromSystem();
    for (char c = 'z'; c > 'c'; --c) {
        if (!table.Find(c)) return c;
    }
    return 0;
}

TEST_F(ScanTree, UsageErrorsEndWithTwo) {
    const std::string unused = std::string(1, UnusedLetter()) + ":";
    struct {
        std::vector<std::string> args;
        std::string err;  // the start of stderr
    } cases[] = {
        {{}, "rumoxit-scan: "},
        {{"-s"}, "rumoxit-scan: "},
        {{"--drive", Drive(), "d:"}, "rumoxit-scan: "},  // neither -s nor -e
        {{"-x", "-s", "c:"}, "rumoxit-scan: "},
        {{"-s", "c"}, "rumoxit-scan: "},
        {{"-s", unused}, "rumoxit-scan: " + unused},
        {{"--drive", "d=" + t_ / "missing", "-s", "d:"}, "rumoxit-scan: "},
        {{"--drive", "dd=/", "-s", "c:"}, "rumoxit-scan: "},
        {{"-s", "-0", "c:"}, "rumoxit-scan: "},
        {{"--list-drives", "c:"}, "rumoxit-scan: "},
        // Two drives over one directory, or one inside the other: each file twice.
        {{"--drive", Drive('d'), "--drive", Drive('e'), "-s", "d:", "e:"},
         "rumoxit-scan: d: と e: のディレクトリが重なっています。"},
        {{"--drive", "d=" + t_ / "sub dir", "--drive", Drive('e'), "-s", "d:", "e:"},
         "rumoxit-scan: e: と d: のディレクトリが重なっています。"},
        {{"-e", "TXTX", "c:"}, "拡張子の指定が間違ってます。\n"},
        {{"-e", "\xE8\xA1\xA8\xE7\xA4\xBA", "c:"}, "拡張子の指定が間違ってます。\n"},  // 4 bytes
        {{"-e", "\xF0\x9F\x98\x80", "c:"}, "拡張子の指定が間違ってます。\n"},  // no Shift-JIS
    };
    for (const auto& c : cases) {
        Result r = RunScan(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << joined << "\n" << r.err;
        EXPECT_EQ(r.out, "") << joined;
    }
    // One double-byte character and one single-byte one are three bytes: accepted.
    EXPECT_EQ(RunScan({"--drive", Drive(), "-e", "\xE8\xA1\xA8x", "d:"}).status, 1);
}

// Drives onto one directory by way of bind mounts: the same directory under two names is
// refused as drives that overlap; a drive whose root is a part of another drive's tree adds
// none of that part's files twice, and says so.
TEST(ScanMounts, DrivesThatReachOneDirectoryListEachFileOnce) {
    test_support::InScratchFs(test_support::FsKind::Tmpfs, 8, [](test_support::ScratchFs& s) {
        for (const char* d : {"tree", "tree/sub", "same", "part"}) {
            ASSERT_EQ(mkdir((s / d).c_str(), 0755), 0);
        }
        for (const char* f : {"tree/a.txt", "tree/sub/b.txt"}) {
            ASSERT_EQ(close(creat((s / f).c_str(), 0644)), 0);
        }
        ASSERT_EQ(mount((s / "tree").c_str(), (s / "same").c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(mount((s / "tree/sub").c_str(), (s / "part").c_str(), nullptr, MS_BIND, nullptr),
                  0);
        const Result same = RunScan({"--drive", "y=" + (s / "tree"), "--drive", "z=" + (s / "same"),
                                     "-e", "*", "y:", "z:"});
        EXPECT_EQ(same.status, 2);
        EXPECT_EQ(same.err.substr(0, same.err.find('\n')),
                  "rumoxit-scan: y: と z: のディレクトリが重なっています。");
        // The drives are walked in letter order, whatever the order given.
        const Result part = RunScan({"--drive", "y=" + (s / "tree"), "--drive", "z=" + (s / "part"),
                                     "-e", "*", "--paths", "z:", "y:"});
        EXPECT_EQ(part.status, 0) << part.err;
        EXPECT_EQ(part.out, s / "tree/a.txt\n" + s / "tree/sub/b.txt\n");
        EXPECT_EQ(part.err.substr(0, part.err.find('\n')),
                  "z: の一部は y: と同じディレクトリです。そのファイルは一度だけ書きます。");
    });
}

// --help and --version answer on stdout and end with 0, whatever else is on the line after
// them; they fail like any output when stdout cannot be written.
TEST(ScanInfo, HelpAndVersionGoToStdout) {
    for (const char* help : {"--help", "-h"}) {
        Result r = RunScan({help, "-x"});
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.out.rfind("usage: rumoxit-scan ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("man rumoxit-scan"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    Result v = RunScan({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "rumoxit-scan " RUMOXIT_VERSION "\n");
    EXPECT_EQ(v.err, "");
    Result full = RunScan({"--version"}, "/dev/full");
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err.rfind("rumoxit-scan: ", 0), 0u) << full.err;
}

TEST_F(ScanTree, ListDrivesShowsInjectedDrivesInLetterOrder) {
    Result r = RunScan({"--list-drives", "--drive", "y=" + t_.path(), "--drive", Drive()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end())) << r.out;
    for (const char* entry : {"c: ", "d: [-ﾎﾞﾘｭｰﾑ ﾗﾍﾞﾙ なし-]", "y: [-ﾎﾞﾘｭｰﾑ ﾗﾍﾞﾙ なし-]"}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(entry, 0) == 0; }))
            << entry << "\n"
            << r.out;
    }
}

TEST_F(ScanTree, AFailedWriteIsNotReportedAsSuccess) {
    Result r = RunScan({"--drive", Drive(), "-e", "txt", "d:"}, "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("rumoxit-scan: "), std::string::npos) << r.err;
}

TEST_F(ScanTree, ShowsProgressOnlyOnATerminal) {
    int master, slave;
    // A build root without /dev/pts (a package built in a bare chroot) has no terminal to give.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        GTEST_SKIP() << "no pseudo-terminal to be had here: " << std::strerror(errno);
    }
    Result r = RunScan({"--drive", Drive(), "-e", "txt", "d:"}, "", slave);
    close(slave);
    std::string tty;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) tty.append(buf, static_cast<std::size_t>(n));
    close(master);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(tty.find("dドライブ検索中"), std::string::npos) << tty;
    EXPECT_NE(tty.find("Number 5"), std::string::npos) << tty;
}

// Holds until the scanner catches SIGINT (its handlers are installed), then sends `sig`.
template <int Sig>
void SignalOnceReady(pid_t pid) {
    std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 200000; ++i) {
        std::ifstream in(status);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & 2)) {
                kill(pid, Sig);
                return;
            }
        }
    }
    kill(pid, Sig);
}

TEST(ScanAbort, SigintAndSigtermAbortTheSearch) {
    TempDir big;
    for (int d = 0; d < 200; ++d) {
        std::string dir = big.Mkdir("d" + std::to_string(d));
        for (int f = 0; f < 200; ++f) {
            int fd =
                open((dir + "/f" + std::to_string(f) + ".txt").c_str(), O_CREAT | O_WRONLY, 0600);
            close(fd);
        }
    }
    void (*signals[])(pid_t) = {SignalOnceReady<SIGINT>, SignalOnceReady<SIGTERM>};
    for (auto signal : signals) {
        Result r = RunScan({"--drive", "d=" + big.path(), "-s", "d:"}, "", -1, signal);
        EXPECT_EQ(r.status, 130);
        EXPECT_EQ(r.err, "検索を中止しました。\n");
        EXPECT_EQ(r.out, "");
    }
}

// Another process changes a part of the tree all the while: directories made, renamed and
// removed, files made and unlinked. Every walk ends with its result, and every file of the
// part left alone is in it, with the readers as with the walk alone.
TEST(ScanWhileChanging, ThePartLeftAloneIsListedWhole) {
    TempDir t;
    for (int d = 0; d < 60; ++d) t.Write("keep/d" + std::to_string(d) + "/same.txt", "x");
    t.Mkdir("churn");
    const pid_t changer = fork();
    ASSERT_GE(changer, 0);
    if (changer == 0) {
        const std::string c = t / "churn";
        for (unsigned i = 0;; ++i) {
            const std::string a = c + "/a" + std::to_string(i % 50);
            const std::string b = c + "/b" + std::to_string(i % 50);
            mkdir(a.c_str(), 0755);
            close(open((a + "/same.txt").c_str(), O_WRONLY | O_CREAT, 0644));
            mkdir((a + "/sub").c_str(), 0755);
            rename(a.c_str(), b.c_str());
            if (i % 3 == 0) {
                unlink((b + "/same.txt").c_str());
                rmdir((b + "/sub").c_str());
                rmdir(b.c_str());
            }
        }
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop{changer};
    const std::vector<std::string> args = {"--drive", "d=" + t.path(), "-s", "d:"};
    for (const char* threads : {"8", "1", "31"}) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string("RUMOXIT_THREADS=") + threads);
            const Result r =
                RunScan(args, "", -1, nullptr, std::string("export RUMOXIT_THREADS=") + threads);
            ASSERT_EQ(r.status, 0) << r.err;
            for (int d = 0; d < 60; ++d) {
                const std::string line = "d:\\keep\\d" + std::to_string(d) + "\\\n";
                EXPECT_NE(r.out.find(line), std::string::npos) << line;
            }
            EXPECT_EQ(r.err.rfind("Number ", 0), 0u) << r.err;
        }
    }
}

// A chain of `depth` directories "d", each holding "a.txt" (met before "d").
void MakeDeepTree(const std::string& root, int depth) {
    std::string dir = root;
    for (int i = 0; i < depth; ++i) {
        close(open((dir + "/a.txt").c_str(), O_WRONLY | O_CREAT, 0644));
        dir += "/d";
        if (i + 1 < depth) {
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        }
    }
}

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// With few descriptors the walk of a deep tree is still complete: the low soft limit is
// raised at start, and where the hard limit is as low, the walk gives its cached levels back.
TEST(ScanResources, ADeepTreeUnderFewDescriptorsIsWalkedWhole) {
    TempDir t;
    constexpr int kDepth = 120;
    MakeDeepTree(t.path(), kDepth);
    for (const char* limits : {"ulimit -S -n 20", "ulimit -n 20"}) {
        Result r =
            RunScan({"--drive", "d=" + t.path(), "-s", "--paths", "d:"}, "", -1, nullptr, limits);
        EXPECT_EQ(r.status, 0) << limits << "\n" << r.err;
        EXPECT_EQ(Lines(r.out), static_cast<std::size_t>(kDepth)) << limits;
        EXPECT_EQ(r.err, "Number 120\nSize 0 byte\n") << limits;
    }
}

// With the readers as without them, and with no more than one descriptor beside the
// standard streams and the root's (the readers then wait for each other's, and one reads
// in the root's place): the same complete list.
TEST(ScanResources, ReadersUnderFewDescriptorsListTheSameFiles) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour sanitizer checks a virtual call through a pipe of its own (two
    // descriptors); a walk under a limit of descriptors takes every one there is, and the
    // check then fails where the program does not. The thread sanitizer's build runs it.
    GTEST_SKIP() << "the sanitizer's checks need descriptors the limit leaves the walk";
#endif
    TempDir t;
    for (int d = 0; d < 40; ++d) {
        for (const char* f : {"/a.txt", "/b.txt", "/sub/a.txt"})
            t.Write("d" + std::to_string(d) + f, "x");
    }
    const std::vector<std::string> args = {"--drive", "d=" + t.path(), "-s", "--paths", "d:"};
    const Result whole = RunScan(args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(Lines(whole.out), 120u);
#if defined(RUMOXIT_SANITIZED)
    const std::string few = "ulimit -n 8";  // the sanitizers' run time needs a few of its own
#else
    const std::string few = "ulimit -n 5";
#endif
    for (const std::string& limits :
         {few + " && export RUMOXIT_THREADS=16", few + " && export RUMOXIT_THREADS=1",
          std::string("ulimit -n 20 && export RUMOXIT_THREADS=16")}) {
        const Result r = RunScan(args, "", -1, nullptr, limits);
        EXPECT_EQ(r.status, 0) << limits << "\n" << r.err;
        EXPECT_EQ(r.out, whole.out) << limits;
    }
}

// Japanese names under any limit of descriptors, with readers and with the walk alone: each
// name exactly as without a limit (never a '?' for a character the conversion could not
// look up), or, where the walk cannot go on at all, the reason and status 4 with nothing on
// stdout. The root holds no Japanese name, so that the first one is met by a reader already
// holding the last descriptors.
TEST(ScanResources, JapaneseNamesUnderAnyLimitOfDescriptorsAreExactOrTheWalkSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour sanitizer checks a virtual call through a pipe of its own (two
    // descriptors); a walk under a limit of descriptors takes every one there is, and the
    // check then fails where the program does not. The thread sanitizer's build runs it.
    GTEST_SKIP() << "the sanitizer's checks need descriptors the limit leaves the walk";
#endif
    TempDir t;
    for (const char* d : {"a", "b", "c"}) {
        for (const char* f : {"\xE8\xA1\xA8", "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF",
                              "\xEF\xBD\xB6\xEF\xBE\x85", "\xE2\x91\xA0"}) {  // 表 データ ｶﾅ ①
            t.Write(std::string(d) + "/sub/" + f + ".txt", "x");
            t.Write(std::string(d) + "/" + f + d + ".txt", "yy");
        }
    }
    const std::vector<std::string> args = {"--drive", "d=" + t.path(), "-e", "txt", "d:"};
    const Result whole = RunScan(args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(Lines(whole.out), 24u);
    ASSERT_EQ(whole.out.find('?'), std::string::npos);
#if defined(RUMOXIT_SANITIZED)
    // The sanitizers' run time needs a few descriptors of its own (its checks of an object's
    // type read memory through a pipe); below that it reports faults of its own making, so the
    // smallest limits are left to the build without sanitizers.
    constexpr int kWholeFrom = 8;
    constexpr bool kSmallLimits = false;
#else
    constexpr int kWholeFrom = 5;
    constexpr bool kSmallLimits = true;
#endif
    for (const int n : {3, 4, 5, 6, 8, 16, 64}) {
        if (n < kWholeFrom && !kSmallLimits) continue;
        for (const char* threads : {"16", "1"}) {
            const std::string limits =
                "ulimit -n " + std::to_string(n) + " && export RUMOXIT_THREADS=" + threads;
            SCOPED_TRACE(limits);
            const Result r = RunScan(args, "", -1, nullptr, limits);
            if (r.status == 127 && n < kWholeFrom) continue;  // the loader found no descriptor
            if (n >= kWholeFrom) {
                EXPECT_EQ(r.status, 0) << r.err;
            }
            if (r.status == 4) {
                EXPECT_EQ(r.err,
                          "dドライブを最後まで検索できません\n開いているファイルが多すぎます。\n");
                EXPECT_EQ(r.out, "");
            } else {
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, whole.out);
                EXPECT_EQ(r.err, whole.err);
            }
        }
    }
}

// Out of memory: a message of its own and status 3, no result and no abort. The address
// space is cut ever closer to the scanner's start; the first limit it starts under at all
// leaves too little for the walk.
TEST(ScanResources, OutOfMemoryEndsWithThree) {
#if defined(RUMOXIT_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
#endif
    TempDir t;
    for (int d = 0; d < 10; ++d) {
        const std::string dir = t.Mkdir("d" + std::to_string(d));
        for (int f = 0; f < 1000; ++f) {
            const std::string name = std::string(140, 'f') + std::to_string(f) + ".txt";
            close(open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644));
        }
    }
    const std::vector<std::string> args = {"--drive", "d=" + t.path(), "-e", "txt", "d:"};
    int started = 0;
    for (int kb = 2048; kb <= 256 * 1024 && started == 0; kb += 2048) {
        Result r = RunScan(args, "", -1, nullptr, "ulimit -v " + std::to_string(kb));
        if (r.status == 127) continue;  // the loader could not map the libraries
        started = kb;
        EXPECT_EQ(r.status, 3) << kb << " KiB\n" << r.err;
        EXPECT_EQ(r.err, "メモリが足りません。\n") << kb << " KiB";
        EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(started, 0) << "never started";
    EXPECT_EQ(RunScan(args).status, 0) << "without the limit";
}

// Under any limit of the address space, from the least the scanner starts under to more than
// it could ever use: the whole result, or out of memory (status 3, its message, nothing on
// stdout), never an abort -- with every reader it may start, and with the walk alone, for
// the same-name list and for its copies. Given a few hundred megabytes the result is whole:
// the list's memory grows as the files come, and threads that would leave it no room are
// not started.
TEST(ScanResources, UnderAnyAddressSpaceLimitTheResultOrThree) {
#if defined(RUMOXIT_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
#endif
    TempDir t;
    for (int d = 0; d < 40; ++d) {
        const std::string dir = "\xE8\xA1\xA8" + std::to_string(d) + "/sub";  // 表N/sub
        for (int f = 0; f < 50; ++f) {
            t.Write(dir + "/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF" + std::to_string(f) + ".txt",
                    std::string(static_cast<std::size_t>(f), 'x'));  // データN.txt
        }
    }
    constexpr long kMiB = 1024;              // ulimit -v counts KiB
    for (const char* mode : {"-s", "-c"}) {  // every file is a copy of its namesakes
        SCOPED_TRACE(mode);
        const std::vector<std::string> args = {"--drive", "d=" + t.path(), mode, "d:"};
        const Result whole = RunScan(args);
        ASSERT_EQ(whole.status, 0) << whole.err;
        ASSERT_GE(Lines(whole.out), 2000u);
        for (const long kb : {30 * kMiB, 60 * kMiB, 120 * kMiB, 250 * kMiB, 1024 * kMiB,
                              4096 * kMiB, 38 * 1024 * kMiB, 64 * 1024 * kMiB}) {
            for (const char* threads : {"31", "1"}) {
                const std::string limits =
                    "ulimit -v " + std::to_string(kb) + " && export RUMOXIT_THREADS=" + threads;
                SCOPED_TRACE(limits);
                const Result r = RunScan(args, "", -1, nullptr, limits);
                if (r.status == 127) continue;  // the loader could not map the libraries
                if (kb >= 120 * kMiB) {
                    EXPECT_EQ(r.status, 0) << r.err;
                }
                if (r.status == 3) {
                    EXPECT_EQ(r.err, "メモリが足りません。\n");
                    EXPECT_EQ(r.out, "");
                } else {
                    ASSERT_EQ(r.status, 0) << r.err;
                    EXPECT_EQ(r.out, whole.out);
                    EXPECT_EQ(r.err, whole.err);
                }
            }
        }
    }
}

// Not even one descriptor for the walk below the root: status 4 and the reason, never the
// files found before as if they were all.
TEST(ScanResources, AWalkThatCannotGoOnEndsWithFour) {
    TempDir t, io;
    t.Write("a.txt", "1");
    t.Write("sub/b.txt", "2");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(99);
        test_support::RootDescriptorOnly services;
        platform::SetFileServicesForTesting(&services);
        test_support::ExitWithScanMain({"--drive", "d=" + t.path(), "-e", "txt", "d:"});
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 4);
    EXPECT_EQ(ReadAll(io / "err"),
              "dドライブを最後まで検索できません\n開いているファイルが多すぎます。\n");
    EXPECT_EQ(ReadAll(io / "out"), "");
}

}  // namespace
