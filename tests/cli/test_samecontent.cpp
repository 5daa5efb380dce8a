// rumoxit-scan -c end to end: the scanner's code in a process of its own, on fixture trees,
// with faults put in through the platform layer where a test needs one; and the real binary
// without the rights to read a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/scan.h"
#include "platform/contentread.h"
#include "tests/support/fixedstamp.h"
#include "tests/support/scanmain.h"
#include "tests/support/tempdir.h"

namespace {

using test_support::ReadAll;
using test_support::Stamp;
using test_support::TempDir;

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs the scanner's main in a child process with LC_ALL=C and TZ=UTC, `reader` put in
// place of the host's content reader.
Result RunScanIn(std::vector<std::string> args, platform::ContentReader* reader = nullptr) {
    TempDir io;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(99);
        setenv("LC_ALL", "C", 1);
        setenv("TZ", "UTC", 1);
        tzset();
        platform::SetContentReaderForTesting(reader);
        test_support::ExitWithScanMain(std::move(args));
    }
    Result r;
    int ws = 0;
    EXPECT_EQ(waitpid(pid, &ws, 0), pid);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = ReadAll(io / "out");
    r.err = ReadAll(io / "err");
    return r;
}

// Two names with copies, one name without, on drives d:, e: and f: (equal names on one
// drive would stand in the order the directory gives them; of equal names on several drives,
// the later drive's stands first).
class ContentTree : public testing::Test {
  protected:
    void SetUp() override {
        for (auto [dir, rel, bytes] :
             std::vector<std::tuple<TempDir*, std::string, std::string>>{{&d_, "x.txt", "copy"},
                                                                         {&e_, "x.txt", "copy"},
                                                                         {&f_, "x.txt", "cop!"},
                                                                         {&d_, "y.dat", "12345678"},
                                                                         {&e_, "y.dat", "12345678"},
                                                                         {&d_, "z.txt", "one"},
                                                                         {&e_, "z.txt", "two"}}) {
            Stamp(dir->Write(rel, bytes));
        }
    }
    std::vector<std::string> Args(std::vector<std::string> more) const {
        more.insert(more.begin(), {"--drive", "d=" + d_.path(), "--drive", "e=" + e_.path(),
                                   "--drive", "f=" + f_.path()});
        more.insert(more.end(), {"d:", "e:", "f:"});
        return more;
    }
    TempDir d_, e_, f_;
};

TEST_F(ContentTree, GroupsAreListedOneAfterAnotherParted) {
    for (const char* option : {"-c", "--same-content"}) {
        const Result r = RunScanIn(Args({option}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  "x.txt                  4   01/02/03  04:05:06   e:\\\n"
                  "x.txt                  4   01/02/03  04:05:06   d:\\\n"
                  "\n"
                  "y.dat                  8   01/02/03  04:05:06   e:\\\n"
                  "y.dat                  8   01/02/03  04:05:06   d:\\\n")
            << option;
        EXPECT_EQ(r.err, "Number 4\nSize 24 bytes\nRedundant 12 bytes\n");
    }
    const Result lines = RunScanIn(Args({"-c", "--paths"}));
    EXPECT_EQ(lines.out, e_ / "x.txt\n" + d_ / "x.txt\n\n" + e_ / "y.dat\n" + d_ / "y.dat\n");
    const Result nul = RunScanIn(Args({"-s", "-c", "--paths", "-0"}));
    EXPECT_EQ(nul.status, 0) << nul.err;
    EXPECT_EQ(nul.out, e_ / "x.txt" + '\0' + d_ / "x.txt" + '\0' + '\0' + e_ / "y.dat" + '\0' +
                           d_ / "y.dat" + '\0');
    // With -e, among the files whose extension matches.
    const Result ext = RunScanIn(Args({"-c", "-e", "dat", "--paths"}));
    EXPECT_EQ(ext.out, e_ / "y.dat\n" + d_ / "y.dat\n");
}

TEST_F(ContentTree, NoCopiesEndWithOne) {
    e_.Write("x.txt", "cOpy");
    const Result none = RunScanIn(Args({"-c", "-e", "txt"}));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "検索条件にあったファイルは見つかりませんでした。\n");
}

// A reader that cannot open one file, or that has something happen at its first read.
class Reader : public platform::ContentReader {
  public:
    enum Fault { kNoOpen, kSigint, kOutOfMemory };
    explicit Reader(Fault f) : fault_(f) {}
    int OpenBeneath(int rootFd, const std::string& path) override {
        if (fault_ == kNoOpen && path == "y.dat" && ++opened_ == 1) {
            errno = EACCES;
            return -1;
        }
        return ContentReader::OpenBeneath(rootFd, path);
    }
    ssize_t ReadAt(int fd, char* buf, std::size_t n, int64_t offset) override {
        // Ctrl+C while the files are read; once, as a second would end the program at once.
        if (fault_ == kSigint && !interrupted_.exchange(true)) kill(getpid(), SIGINT);
        if (fault_ == kOutOfMemory) throw std::bad_alloc();
        return ContentReader::ReadAt(fd, buf, n, offset);
    }

  private:
    Fault fault_;
    std::atomic<int> opened_{0};
    std::atomic<bool> interrupted_{false};
};

TEST_F(ContentTree, AFileThatCannotBeReadIsCountedOnStderr) {
    Reader reader(Reader::kNoOpen);  // one of the two y.dat
    const Result r = RunScanIn(Args({"-c", "--paths"}), &reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, e_ / "x.txt\n" + d_ / "x.txt\n");
    EXPECT_EQ(r.err, "比較できなかったファイル 1\nNumber 2\nSize 8 bytes\nRedundant 4 bytes\n");
}

TEST_F(ContentTree, InterruptAndOutOfMemoryWhileComparing) {
    Reader interrupting(Reader::kSigint);
    const Result i = RunScanIn(Args({"-c"}), &interrupting);
    EXPECT_EQ(i.status, 130);
    EXPECT_EQ(i.err, "検索を中止しました。\n");
    EXPECT_EQ(i.out, "");
    Reader starved(Reader::kOutOfMemory);
    const Result m = RunScanIn(Args({"-c"}), &starved);
    EXPECT_EQ(m.status, 3);
    EXPECT_EQ(m.err, "メモリが足りません。\n");
    EXPECT_EQ(m.out, "");
}

// The real binary as an unprivileged user: a file it may not read is left out and counted.
TEST_F(ContentTree, WithoutTheRightToReadAFile) {
    if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) {
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    }
    for (TempDir* t : {&d_, &e_, &f_}) {
        ASSERT_EQ(chmod(t->path().c_str(), 0755), 0);
        for (const char* f : {"x.txt", "y.dat", "z.txt"}) chmod((*t / f).c_str(), 0644);
    }
    ASSERT_EQ(chmod((e_ / "y.dat").c_str(), 0), 0);
    TempDir io;
    ASSERT_EQ(chmod(io.path().c_str(), 0777), 0);
    const std::string cmd = "LC_ALL=C setpriv --reuid=65534 --regid=65534 --clear-groups " +
                            std::string(RUMOXIT_SCAN) + " --drive d=" + d_.path() +
                            " --drive e=" + e_.path() + " --drive f=" + f_.path() +
                            " -c --paths d: e: f: >" + io / "out" + " 2>" + io / "err";
    const int ws = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(ws), 0) << ReadAll(io / "err");
    EXPECT_EQ(ReadAll(io / "out"), e_ / "x.txt\n" + d_ / "x.txt\n");
    EXPECT_EQ(ReadAll(io / "err"),
              "比較できなかったファイル 1\nNumber 2\nSize 8 bytes\nRedundant 4 bytes\n");
}

}  // namespace
