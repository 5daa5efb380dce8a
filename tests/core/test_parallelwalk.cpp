// The walk, with readers and with the walk's own thread alone, against the sequential walk of
// tests/support/sequentialwalk.h, which is the reference: the same list (order, marks, every
// field), the same pump calls and counters, on hostile trees; and the read-ahead's own
// promises (walk order under any bounds, descriptors, abort, faults).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "search/extcheck.h"
#include "search/filelist.h"
#include "search/readahead.h"
#include "search/walker.h"
#include "tests/support/addresslimit.h"
#include "tests/support/counting_pump.h"
#include "tests/support/sanitized.h"
#include "tests/support/sequentialwalk.h"
#include "tests/support/tempdir.h"

namespace search {
namespace {

using test_support::CountingPump;
using test_support::TempDir;

// What `readers` may hold open at once with the root: two each.
int DescriptorsAtMost(unsigned readers) {
    return static_cast<int>(2 * readers + 1);
}

// The host file system with faults injected by name, safe to call from every reader at
// once. Directories are known by inode, not descriptor.
class HostileFs : public platform::DirEnumerator {
  public:
    std::set<std::string> locked;  // OpenDir of these names fails with EACCES
    std::set<std::string> vanish;  // removed just after their directory was read
    std::set<ino_t> failRead;      // reading these stops after the first entry
    ino_t oomDir = 0;              // reading this one runs out of memory
    std::string emfileName;        // opening this name, by any way: no descriptor left
    std::string oomName;           // a stat of this name runs out of memory
    bool noOpenat2 = false;        // OpenDirBeneath as without the system call
    int budget = 0;                // descriptors open at once at most, as under ulimit -n (0: any)
    // So many directory reads seem to meet the disk; the rest find everything in the cache.
    std::atomic<long> diskReads{0};
    std::atomic<int> open{0};
    std::atomic<int> maxOpen{0};
    std::atomic<uint64_t> blocks{0};
    std::atomic<long> pathBytes{0};  // of the paths opened in one step (OpenDirBeneath)

    int OpenDir(int parentFd, const char* name) override {
        if (locked.count(name) != 0) return Fail(EACCES);
        if (!emfileName.empty() && LastName(name) == emfileName) return Fail(EMFILE);
        if (!Reserve()) return Fail(EMFILE);
        return Opened(DirEnumerator::OpenDir(parentFd, name));
    }
    int OpenDirBeneath(int fd, const char* path) override {
        if (noOpenat2) return Fail(ENOSYS);
        pathBytes += static_cast<long>(std::string_view(path).size());
        if (!emfileName.empty() && LastName(path) == emfileName) return Fail(EMFILE);
        if (!Reserve()) return Fail(EMFILE);
        return Opened(DirEnumerator::OpenDirBeneath(fd, path));
    }
    uint64_t BlocksReadByThread() override { return diskReads-- > 0 ? ++blocks : blocks.load(); }
    bool ReadSomeEntries(int fd, std::vector<platform::RawDirEntry>& out, bool& ended) override {
        struct stat st {};
        fstat(fd, &st);
        if (oomDir != 0 && st.st_ino == oomDir) throw std::bad_alloc();
        const std::size_t before = out.size();
        bool ok = DirEnumerator::ReadSomeEntries(fd, out, ended);
        if (failRead.count(st.st_ino) != 0 && out.size() > before + 1) {
            out.resize(before + 1);
            ok = false;
        }
        for (std::size_t i = before; i < out.size(); ++i) {
            if (vanish.count(out[i].name) == 0) continue;
            if (unlinkat(fd, out[i].name.c_str(), 0) != 0)
                unlinkat(fd, out[i].name.c_str(), AT_REMOVEDIR);
        }
        return ok;
    }
    int Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) override {
        if (!oomName.empty() && oomName == name) throw std::bad_alloc();
        return DirEnumerator::Statx(dirFd, name, flags, mask, out);
    }
    void CloseDir(int fd) override {
        --open;
        DirEnumerator::CloseDir(fd);
    }

  private:
    static std::string_view LastName(std::string_view path) {
        return path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    }
    static int Fail(int err) {
        errno = err;
        return -1;
    }
    // Counts the descriptor about to be opened; false, counting nothing, beyond the budget.
    bool Reserve() {
        const int now = ++open;
        if (budget != 0 && now > budget) {
            --open;
            return false;
        }
        int seen = maxOpen.load();
        while (now > seen && !maxOpen.compare_exchange_weak(seen, now)) {
        }
        return true;
    }
    int Opened(int fd) {
        if (fd < 0) --open;
        return fd;
    }
};

// What one walk left: every field of every node in list order, and its counters.
struct Outcome {
    std::vector<std::string> nodes;
    long pumps = 0;
    uint64_t entries = 0;
    uint64_t found = 0;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.nodes.size() << " nodes, " << o.pumps << " pumps, " << o.entries << " entries";
}

std::string Describe(const TFileNode& n) {
    const platform::FileIdentity id = FoundIdentity(n);
    return DisplayPath(n.Path()) + "|" + std::string(n.Name()) + "|" + std::string(n.HostName()) +
           "|" + std::to_string(n.NameInexact()) + "|" + std::to_string(n.Size) + "|" +
           std::to_string(n.Time()) + "|" + std::to_string(n.Attr) + "|" + std::to_string(id.ino) +
           "|" + std::to_string(id.written.sec) + "." + std::to_string(id.written.nsec) + "|" +
           std::to_string(id.stamp.sec) + "." + std::to_string(id.stamp.nsec) + "|" +
           std::to_string(id.born) + "|" + std::to_string(n.Mark) + "|" +
           std::to_string(n.Path()->Dev) + "|" + std::string(n.Path()->HostName());
}

// A tree made by a test, and a way to make its vanishing entries again between walks.
struct Tree {
    std::function<void(const TempDir&)> make;
    std::function<void(const TempDir&)> restore = [](const TempDir&) {};
};

constexpr unsigned kSequential = 0;

// The walk of `t` with `threads` (kSequential: the sequential walk, the reference).
Outcome Walk(const TempDir& t, HostileFs& fs, unsigned threads, long abortAfter = -1) {
    SearchAborted = 0;
    FileList list;
    CountingPump pump(abortAfter);
    if (threads == 0) {
        test_support::SequentialWalk(list, 'x', t.path(), pump, fs);
    } else {
        AllFileSearchCore(list, 'x', t.path(), pump, fs, threads);
    }
    Outcome o;
    o.pumps = pump.calls;
    o.entries = list.Progress().entries;
    o.found = list.Progress().found;
    list.FinishInsertion();
    for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next)
        o.nodes.push_back(Describe(*n));
    SearchAborted = 0;
    return o;
}

void Touch(const std::string& path, off_t size = 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

void TouchAt(int dirFd, const char* name) {
    const int f = openat(dirFd, name, O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0) << name;
    close(f);
}

// A chain of `depth` directories named `name`; `fill` makes the rest of each level (given
// its descriptor) before the next level is made, so that it is met first. Made through
// descriptors: the paths grow beyond PATH_MAX.
void Nest(const std::string& root, int depth, const std::string& name,
          const std::function<void(int)>& fill) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        fill(fd);
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    close(fd);
}

// A chain of directories named `name`, each holding `file`.
void Chain(const std::string& root, int depth, const std::string& name, const std::string& file) {
    Nest(root, depth, name, [&](int fd) { TouchAt(fd, file.c_str()); });
}

// A chain of 60-byte names with a directory "leaf" beside every next level, holding one
// file: the readers hand the levels to one another all the way down.
void Comb(const std::string& root, int depth) {
    Nest(root, depth, std::string(60, 'c'), [](int fd) {
        ASSERT_EQ(mkdirat(fd, "leaf", 0755), 0);
        const int leaf = openat(fd, "leaf", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(leaf, 0);
        TouchAt(leaf, "same.txt");
        close(leaf);
    });
}

// Every kind of entry the walk meets, a few levels deep and a few directories wide, with
// names repeated across directories so that the order among equal names matters.
void Mixed(const TempDir& t) {
    for (const char* d : {"a", "a/b", "a/b/c", "b", "\xff\xfe", "dir.txt", "empty", "wide"})
        t.Mkdir(d);
    for (int i = 0; i < 300; ++i) {
        t.Mkdir("wide/d" + std::to_string(i));
        Touch(t / ("wide/d" + std::to_string(i) + "/readme.txt"), i);
        Touch(t / ("wide/f" + std::to_string(i) + ".TXT"));
    }
    for (const char* f : {"readme.txt", "a/README.TXT", "a/b/readme.txt", "a/b/c/Readme.Txt",
                          "b/x.dat", "\xff\xfe/\xff.bin", "\xff\xfe/\xfe.bin", "a/\xe8\xa1\xa8.txt",
                          "a/new\nline.txt", "a/back\\slash.txt", "dir.txt/inner.dat", ".hidden"}) {
        Touch(t / f, 7);
    }
    for (const auto& [target, link] : {std::pair{"readme.txt", "to-file"},
                                       {"a", "to-dir"},
                                       {"loop", "loop"},
                                       {"..", "a/b/up"},
                                       {"/nowhere/at/all", "dangling"}}) {
        ASSERT_EQ(symlink(target, (t / link).c_str()), 0) << link;
    }
    ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(chmod((t / "b/x.dat").c_str(), 0444), 0);
}

// Directories of more entries than a reader examines alone (ReadAheadLimits::shareEntries):
// the root and "big", each with files whose names recur in the other and in "small", links,
// a FIFO and subdirectories among them.
// "forest": `trees` directories side by side, each with one subdirectory holding a file, so
// that each keeps its reader's descriptor for its own subdirectory.
void Forest(const TempDir& t, int trees) {
    t.Mkdir("forest");
    for (int i = 0; i < trees; ++i) {
        const std::string d = "forest/d" + std::to_string(i);
        t.Mkdir(d);
        t.Mkdir(d + "/sub");
        Touch(t / (d + "/sub/x.txt"));
    }
}

void Large(const TempDir& t) {
    for (const char* d : {"big", "small", "big/in"}) t.Mkdir(d);
    for (int i = 0; i < 5000; ++i) {
        Touch(t / ("big/f" + std::to_string(i % 1500) +
                   (i < 1500   ? ".txt"
                    : i < 3000 ? ".TXT"
                    : i < 4500 ? ".c"
                               : "")),
              i);
        if (i < 4600) Touch(t / ("r" + std::to_string(i % 900) + "." + std::to_string(i / 900)));
        if (i % 700 == 0) {
            t.Mkdir("big/d" + std::to_string(i));
            Touch(t / ("big/d" + std::to_string(i) + "/f" + std::to_string(i) + ".txt"));
            t.Mkdir("d" + std::to_string(i));
            ASSERT_EQ(symlink("big", (t / ("big/l" + std::to_string(i))).c_str()), 0);
        }
    }
    for (int i = 0; i < 50; ++i) Touch(t / ("small/f" + std::to_string(i) + ".txt"));
    ASSERT_EQ(mkfifo((t / "big/fifo").c_str(), 0644), 0);
    ASSERT_EQ(chmod((t / "big/f7.txt").c_str(), 0444), 0);
}

struct EquivalenceCase {
    const char* name;
    Tree tree;
    std::function<void(HostileFs&, const TempDir&)> faults = [](HostileFs&, const TempDir&) {};
};

ino_t InoOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

std::vector<EquivalenceCase> EquivalenceCases() {
    return {
        {"every kind of entry", {Mixed}},
        {"5000 levels", {[](const TempDir& t) { Chain(t.path(), 5000, "d", "a.txt"); }}},
        {"300 levels of 200-byte names, paths beyond PATH_MAX", {[](const TempDir& t) {
             Chain(t.path(), 300, std::string(200, 'n'), "a.txt");
             Chain(t / std::string(200, 'n'), 200, std::string(200, 'm'), "b.txt");
         }}},
        {"a comb: a leaf beside every level", {[](const TempDir& t) { Comb(t.path(), 400); }}},
        {"unreadable, failing and vanishing entries",
         {Mixed,
          [](const TempDir& t) {
              Touch(t / "a/gone.txt");
              t.Mkdir("a/gone-dir");
              Touch(t / "dir.txt/inside.txt");
          }},
         [](HostileFs& fs, const TempDir& t) {
             fs.locked = {"b", "d7"};
             fs.failRead = {InoOf(t / "wide"), InoOf(t / "a")};
             fs.vanish = {"gone.txt", "gone-dir", "inside.txt"};
         }},
        {"a root and a subdirectory of 5,000 entries each", {Large}},
        {"no openat2: every way back up component by component",
         {[](const TempDir& t) {
             Mixed(t);
             Chain(t / "a/b", 200, std::string(100, 'z'), "q.txt");
         }},
         [](HostileFs& fs, const TempDir&) { fs.noOpenat2 = true; }},
    };
}

TEST(ParallelWalk, GivesTheSequentialWalksListOnHostileTrees) {
    for (const EquivalenceCase& c : EquivalenceCases()) {
        SCOPED_TRACE(c.name);
        TempDir t;
        c.tree.make(t);
        c.tree.restore(t);
        HostileFs reference;
        c.faults(reference, t);
        const Outcome expected = Walk(t, reference, kSequential);
        ASSERT_FALSE(expected.nodes.empty());
        // Of 24 readers, those beyond one per core read while the first directories seem to
        // come from the disk.
        for (unsigned threads : {1u, 2u, 3u, 8u, 24u}) {
            SCOPED_TRACE(threads);
            c.tree.restore(t);
            HostileFs fs;
            c.faults(fs, t);
            if (threads == 24) fs.diskReads = 40;
            EXPECT_EQ(Walk(t, fs, threads), expected);
            EXPECT_EQ(fs.open.load(), 0) << "a descriptor left open";
            EXPECT_LE(fs.maxOpen.load(), DescriptorsAtMost(threads));
        }
    }
}

// Mounts inside the tree, in a private mount namespace of a child process: another file
// system, a bind mount of the tree into itself (a loop), and a bind mount of one of its own
// directories elsewhere in it.
TEST(ParallelWalk, GivesTheSequentialWalksListAcrossMounts) {
    TempDir t;
    Mixed(t);
    for (const char* d : {"mnt", "a/loop", "again"}) t.Mkdir(d);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", (t / "mnt").c_str(), "tmpfs", 0, nullptr) != 0 ||
            mount(t.path().c_str(), (t / "a/loop").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount((t / "wide").c_str(), (t / "again").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            _exit(77);
        }
        Touch(t / "mnt/elsewhere.txt");
        HostileFs reference, fs;
        HostileFs alone;
        const Outcome expected = Walk(t, reference, kSequential);
        const bool same = Walk(t, fs, 8) == expected && fs.open.load() == 0 &&
                          Walk(t, alone, 1) == expected && alone.open.load() == 0;
        _exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ParallelWalk, AbortStopsAtTheSameEntryAsTheSequentialWalk) {
    TempDir t;
    Mixed(t);
    Chain(t / "a", 500, "d", "a.txt");
    for (long at : {1L, 40L, 333L, 700L}) {
        SCOPED_TRACE(at);
        HostileFs reference;
        const Outcome expected = Walk(t, reference, kSequential, at);
        for (unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(threads);
            HostileFs fs;
            EXPECT_EQ(Walk(t, fs, threads, at), expected);
            EXPECT_EQ(fs.open.load(), 0);
        }
    }
}

// A pump that counts the calls made while the walk waits (Idle), and presses Abort at the
// first when told.
class IdleCounter final : public MessagePump {
  public:
    explicit IdleCounter(bool abort) : abort_(abort) {}
    void Pump() override {}
    void Idle() override {
        ++idles;
        if (abort_) SearchAborted = 1;
    }
    long idles = 0;

  private:
    bool abort_;
};

// The stat of a file in directory `slowIn` takes a while, as on a slow disk.
class SlowStatFs final : public HostileFs {
  public:
    ino_t slowIn = 0;
    int Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) override {
        struct stat st {};
        if (*name != '\0' && fstat(dirFd, &st) == 0 && st.st_ino == slowIn) usleep(20);
        return HostileFs::Statx(dirFd, name, flags, mask, out);
    }
};

// The walk's own thread (the window's) reads the root itself: with a root of thousands of
// entries whose stat work takes a while, the pump's events are served meanwhile, with reader
// threads (the root shared, read in steps) and without (read and examined alone), and an
// Abort pressed there ends the walk short, with every descriptor closed.
TEST(ParallelWalk, ServesThePumpWhileTheRootIsRead) {
    TempDir t;
    for (int i = 0; i < 6000; ++i) Touch(t / ("f" + std::to_string(i) + ".txt"));
    for (const unsigned threads : {1u, 8u}) {
        for (const bool abort : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (abort ? ", Abort" : ""));
            SearchAborted = 0;
            SlowStatFs fs;
            fs.slowIn = InoOf(t.path());
            FileList list;
            IdleCounter pump(abort);
            AllFileSearchCore(list, 'x', t.path(), pump, fs, threads);
            EXPECT_GT(pump.idles, 0);
            if (abort) {
                EXPECT_LT(list.Length(), 6000u);
            } else {
                EXPECT_EQ(list.Length(), 6000u);
            }
            EXPECT_EQ(fs.open.load(), 0);
        }
    }
    SearchAborted = 0;
}

TEST(ParallelWalk, ReaderFaultsReachTheWalk) {
    TempDir t;
    Mixed(t);
    {
        HostileFs fs;
        fs.oomDir = InoOf(t / "a/b");
        FileList list;
        NullPump pump;
        EXPECT_THROW(AllFileSearchCore(list, 'x', t.path(), pump, fs, 4), std::bad_alloc);
        EXPECT_EQ(fs.open.load(), 0);
    }
    // Out of memory in the stat of one file of a large directory, whichever reader has it:
    // of the root, read before the walk starts, and of a subdirectory.
    TempDir large;
    Large(large);
    for (const char* name : {"r5.3", "f1400.c"}) {
        SCOPED_TRACE(name);
        HostileFs fs;
        fs.oomName = name;
        FileList list;
        NullPump pump;
        EXPECT_THROW(AllFileSearchCore(list, 'x', large.path(), pump, fs, 8), std::bad_alloc);
        EXPECT_EQ(fs.open.load(), 0);
    }
    {
        HostileFs fs;
        fs.emfileName = "c";
        FileList list;
        NullPump pump;
        EXPECT_THROW(AllFileSearchCore(list, 'x', t.path(), pump, fs, 4), WalkFailure);
        EXPECT_EQ(fs.open.load(), 0);
    }
}

// The read-ahead alone: a consumer that takes every directory and records the walk order.
struct Visit {
    std::vector<std::string> order;  // host paths, in the order taken
    // Host path, inode and size of every file, and the length of every run of other entries,
    // in walk order.
    std::vector<std::string> files;
    std::size_t maxAhead = 0;  // most directories read and not yet taken at once
    ReadAhead::WaitCounts waits;
};

class AheadCounter : public HostileFs {
  public:
    std::atomic<long> reads{0};
    std::atomic<long> taken{0};
    std::atomic<long> maxAhead{0};
    std::mutex readersMutex;
    std::set<pid_t> readers;  // the threads that read a directory, the consumer's too
    std::set<int> readFds;    // the descriptors read from, until closed
    ino_t slowDir = 0;        // reading this one takes a while (a slow disk)
    // A reader thread reading one of these keeps it open until some reader has waited for a
    // descriptor (of `watched`, the walk VisitAll runs): the budget is used up by readers
    // busy at a directory, whatever the scheduler does. (At most ten seconds: a walk that
    // never waits fails its test rather than hanging.)
    std::set<ino_t> holdIn;
    const ReadAhead* watched = nullptr;
    pid_t consumer = gettid();
    bool ReadSomeEntries(int fd, std::vector<platform::RawDirEntry>& out, bool& ended) override {
        bool first = false;  // the directory's first read (a large one takes several)
        {
            std::lock_guard<std::mutex> lock(readersMutex);
            readers.insert(gettid());
            first = readFds.insert(fd).second;
        }
        struct stat st {};
        if ((slowDir != 0 || slowHelpersIn != 0 || !holdIn.empty()) && fstat(fd, &st) == 0) {
            if (st.st_ino == slowDir && first) usleep(100 * 1000);
            if (st.st_ino == slowHelpersIn) slowReader = gettid();
            if (holdIn.count(st.st_ino) != 0 && first && gettid() != consumer) {
                HoldUntilADescriptorWait();
            }
        }
        if (first) {
            const long ahead = ++reads - taken;
            long seen = maxAhead.load();
            while (ahead > seen && !maxAhead.compare_exchange_weak(seen, ahead)) {
            }
        }
        return HostileFs::ReadSomeEntries(fd, out, ended);
    }
    void CloseDir(int fd) override {
        {
            std::lock_guard<std::mutex> lock(readersMutex);
            readFds.erase(fd);
        }
        HostileFs::CloseDir(fd);
    }
    // The first stat in this directory by a thread other than its reader takes a while: its
    // reader is through with its own part by then.
    ino_t slowHelpersIn = 0;
    std::atomic<pid_t> slowReader{0};
    std::atomic<bool> helperSlowed{false};
    int Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) override {
        struct stat st {};
        if (slowHelpersIn != 0 && *name != '\0' && fstat(dirFd, &st) == 0 &&
            st.st_ino == slowHelpersIn && gettid() != slowReader && !helperSlowed.exchange(true)) {
            usleep(100 * 1000);
        }
        return HostileFs::Statx(dirFd, name, flags, mask, out);
    }

  private:
    void HoldUntilADescriptorWait() const {
        for (int ms = 0; ms < 10000; ++ms) {
            if (watched != nullptr && watched->Waits().readerForDescriptor > 0) return;
            usleep(1000);
        }
    }
};

Visit VisitAll(const std::string& root, const ReadAheadLimits& limits, AheadCounter& fs) {
    Visit v;
    ReadAhead ra(fs, limits);
    fs.watched = &ra;
    struct Frame {
        ReadAhead::Dir* dir;
        std::string path;
        std::size_t next;
    };
    std::vector<Frame> frames;
    if (ReadAhead::Dir* r = ra.Start('x', root, nullptr)) frames.push_back({r, "", 0});
    ++fs.taken;  // the root, read by the consumer itself
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next == f.dir->entries().size()) {
            ra.Done(f.dir);
            frames.pop_back();
            continue;
        }
        const ReadAhead::Entry& e = f.dir->entries()[f.next++];
        if (e.kind == EntryKind::File) {
            v.files.push_back(f.path + "/" + std::string(f.dir->HostName(e)) + "|" +
                              std::to_string(e.kept.ino) + "|" + std::to_string(e.kept.size));
        } else if (e.kind == EntryKind::Other) {
            v.files.push_back("other " + std::to_string(e.run));
        }
        if (e.kind != EntryKind::Subdir) continue;
        NullPump none;
        ReadAhead::Dir* child = ra.Take(e, none);
        ++fs.taken;
        const std::string path = f.path + "/" + std::string(f.dir->HostName(e));
        v.order.push_back(path);
        if (child != nullptr) frames.push_back({child, path, 0});
    }
    v.maxAhead = static_cast<std::size_t>(fs.maxAhead.load());
    ra.Stop();
    v.waits = ra.Waits();
    return v;
}

// The directories below `root` in the sequential walk's order: depth first, in the order
// the directories deliver their entries, links never followed.
void Preorder(int fd, const std::string& path, std::vector<std::string>& out) {
    std::vector<platform::RawDirEntry> entries;
    platform::HostDirEnumerator().ReadEntries(fd, entries);
    for (const auto& e : entries) {
        struct stat st {};
        if (fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        out.push_back(path + "/" + e.name);
        const int sub = openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        Preorder(sub, path + "/" + e.name, out);
        close(sub);
    }
}

// Readers the system will not start are no fault: under a limit of the address space that
// leaves room for no helper thread, or for a few, the walk (its ordering included) gives the
// sequential walk's list, read by as many threads as there was room for -- with none, by the
// walk's own thread alone.
TEST(ParallelWalk, GivesTheSameListWithTheReadersThereIsRoomFor) {
#if defined(RUMOXIT_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator does not work under ulimit -v";
#endif
    TempDir t;
    Mixed(t);
    Chain(t / "a", 300, "d", "a.txt");
    for (int i = 0; i < 3000; ++i) Touch(t / ("wide/many" + std::to_string(i) + ".txt"));
    test_support::InChildProcess([&] {
        HostileFs reference;
        const Outcome expected = Walk(t, reference, kSequential);
        constexpr std::size_t kMiB = std::size_t{1} << 20;
        for (const std::size_t room : {48 * kMiB, 640 * kMiB}) {
            SCOPED_TRACE(std::to_string(room / kMiB) + " MiB of room");
            AheadCounter fs;
            ASSERT_TRUE(test_support::LimitAddressSpace(room));
            const Outcome got = Walk(t, fs, 16);
            test_support::UnlimitAddressSpace();
            EXPECT_EQ(got, expected);
            EXPECT_EQ(fs.open.load(), 0);
            if (room < 100 * kMiB) {
                EXPECT_EQ(fs.readers.size(), 1u) << "a reader thread started";
            } else {
                EXPECT_GT(fs.readers.size(), 1u);
                EXPECT_LT(fs.readers.size(), 17u);
            }
        }
    });
}

TEST(ReadAhead, TakesDirectoriesInWalkOrderWithinItsBounds) {
    TempDir t;
    Mixed(t);
    Chain(t / "a", 300, "deep", "f.txt");
    // Side by side, directories that each keep their reader's descriptor for their own
    // subdirectory: the descriptors held at once pile up here.
    Forest(t, 200);
    std::vector<std::string> expected;
    const int fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    Preorder(fd, "", expected);
    close(fd);
    // Spare readers (beyond coreReaders) read only while the disk is met: never from the
    // cache alone, and in the same order when they do; and when the disk is no longer met,
    // the walk goes on without them.
    constexpr long kAlways = 1L << 40;
    const struct {
        std::size_t maxDirs, maxBytes;
        unsigned readers, coreReaders;
        long diskReads;
    } bounds[] = {{1, 1, 4, 0, 0},
                  {2, std::size_t{1} << 20, 3, 0, 0},
                  {512, std::size_t{8} << 20, 8, 0, 0},
                  {64, 2048, 16, 0, 0},
                  {64, 2048, 31, 0, 0},
                  {4096, std::size_t{4} << 20, 31, 0, 0},
                  {512, std::size_t{8} << 20, 12, 3, 0},
                  {64, 2048, 31, 4, kAlways},
                  {2, std::size_t{1} << 20, 8, 2, kAlways},
                  {1, 1, 24, 2, 120},
                  {16, 4096, 24, 4, 120}};
    for (const auto& b : bounds) {
        for (const std::size_t near : {std::size_t{0}, ReadAheadLimits{}.nearDirs}) {
            SCOPED_TRACE(std::to_string(b.maxDirs) + " dirs, " + std::to_string(b.maxBytes) +
                         " bytes, " + std::to_string(b.readers) + " readers, " +
                         std::to_string(b.coreReaders) + " always, " + std::to_string(b.diskReads) +
                         " reads from disk, " + std::to_string(near) + " near");
            AheadCounter fs;
            fs.diskReads = b.diskReads;
            ReadAheadLimits limits;
            limits.readers = b.readers;
            limits.coreReaders = b.coreReaders;
            limits.maxDirs = b.maxDirs;
            limits.maxBytes = b.maxBytes;
            limits.nearDirs = near;
            const Visit v = VisitAll(t.path(), limits, fs);
            EXPECT_EQ(v.order, expected);
            // Read ahead: within the bound and its near reserve, and one more for the directory
            // the consumer awaits.
            EXPECT_LE(v.maxAhead, b.maxDirs + near + 1);
            EXPECT_EQ(fs.open.load(), 0);
            EXPECT_LE(fs.maxOpen.load(), DescriptorsAtMost(b.readers));
            if (b.coreReaders != 0 && b.diskReads == 0) {
                EXPECT_LE(fs.readers.size(), b.coreReaders + 1) << "a spare read from the cache";
            }
        }
    }
}

// Deep trees with room for one directory ahead, and with the process's descriptors running
// out (as under ulimit -n: a reader then gives its own back, waits for another's, and goes
// on): walked whole and in order, never beyond the descriptors there are. A chain too deep to
// open in one step goes down from the level above, held open by the reader that read it:
// opened from the root instead, the ways opened add up with the square of the depth. In a
// comb, the leaves beside the levels come before the next level, and the walk waits for them.
TEST(ReadAhead, WalksDeepTreesInOrderWhateverDescriptorsThereAre) {
    const std::string name(200, 'n');
    constexpr int kDepth = 120;
    const long chainPath = kDepth * static_cast<long>(name.size() + 1);
    const struct {
        const char* tree;
        std::function<void(const TempDir&)> make;
        long pathBytesAtMost;  // with descriptors to spare; 0: any
    } trees[] = {
        {"chain", [&](const TempDir& t) { Chain(t.path(), kDepth, name, "f.txt"); }, chainPath},
        {"comb of three",
         [&](const TempDir& t) {
             Nest(t.path(), 60, name, [](int fd) {
                 for (const char* leaf : {"a", "m", "z"}) ASSERT_EQ(mkdirat(fd, leaf, 0755), 0);
             });
         },
         0},
    };
    for (const auto& tree : trees) {
        TempDir t;
        tree.make(t);
        std::vector<std::string> expected;
        const int fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
        Preorder(fd, "", expected);
        close(fd);
        // The budget counts the root's descriptor: 3 leaves one reader its two.
        const struct {
            unsigned readers, maxDirs;
            int budget;
            // With the budget of one reader and room to read ahead, several readers go down the
            // tree at once, and one that cannot open its directory without the parent another
            // holds leaves the root's place to that one.
        } cases[] = {{4, 1, 0},  {24, 1, 0},  {4, 4, 0},  {24, 4, 0},  {4, 1, 3},    {24, 1, 3},
                     {24, 4, 4}, {8, 512, 6}, {4, 64, 3}, {24, 64, 3}, {24, 4096, 3}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(tree.tree) + ", " + std::to_string(c.readers) + " readers, " +
                         std::to_string(c.maxDirs) + " ahead, " + std::to_string(c.budget) +
                         " descriptors");
            AheadCounter fs;
            fs.budget = c.budget;
            ReadAheadLimits limits;
            limits.readers = c.readers;
            limits.maxDirs = c.maxDirs;
            const Visit v = VisitAll(t.path(), limits, fs);
            EXPECT_EQ(v.order, expected);
            EXPECT_EQ(fs.open.load(), 0);
            EXPECT_LE(fs.maxOpen.load(), c.budget != 0 ? c.budget : DescriptorsAtMost(c.readers));
            if (tree.pathBytesAtMost != 0 && c.budget == 0) {
                EXPECT_LE(fs.pathBytes.load(), tree.pathBytesAtMost);
            }
        }
    }
}

// Stats in the directories of more entries than a reader examines alone, by the threads that
// make them. When told, each waits until a second thread has made one in the same directory
// (so that the directory is examined by more than its own reader, or the test fails), those
// beyond `holdAfter` wait until released, and thread `stallTid` pauses at its `stallAt`-th
// (for half a second at most, or until a directory is opened by its whole path: the root's
// descriptor lent, which must not happen while the root's entries are examined from it).
class ShareWatch : public AheadCounter {
  public:
    std::set<ino_t> large;
    bool awaitSecond = false;
    long holdAfter = -1;  // none when negative
    pid_t stallTid = 0;
    long stallAt = 0;

    int OpenDir(int parentFd, const char* name) override {
        if (parentFd == AT_FDCWD) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++byPath_;
            changed_.notify_all();
        }
        return AheadCounter::OpenDir(parentFd, name);
    }

    int Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) override {
        struct stat st {};
        if (*name != '\0' && fstat(dirFd, &st) == 0 && large.count(st.st_ino) != 0) {
            Watch(st.st_ino);
        }
        return AheadCounter::Statx(dirFd, name, flags, mask, out);
    }
    std::size_t Statters(ino_t dir) {
        std::lock_guard<std::mutex> lock(mutex_);
        return statters_[dir].size();
    }
    long Stats() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stats_;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    void Watch(ino_t dir) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::set<pid_t>& tids = statters_[dir];
        tids.insert(gettid());
        ++stats_;
        changed_.notify_all();
        if (gettid() == stallTid && ++stalled_ == stallAt) {
            const long before = byPath_;
            changed_.wait_for(lock, std::chrono::milliseconds(500),
                              [&] { return byPath_ != before; });
        }
        // Bounded, so that a directory left to its own reader fails the test instead of
        // hanging it.
        if (awaitSecond)
            changed_.wait_for(lock, std::chrono::seconds(60), [&] { return tids.size() >= 2; });
        if (holdAfter >= 0 && stats_ > holdAfter) changed_.wait(lock, [&] { return released_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<ino_t, std::set<pid_t>> statters_;
    long stats_ = 0;
    bool released_ = false;
    long stalled_ = 0;
    long byPath_ = 0;
};

// A large directory's stat work is shared by the readers waiting for work: the root's, read
// before the walk starts, and a subdirectory's, with other directories to read beside it and
// with the descriptors nearly exhausted (the owner keeps its directory open for the helpers
// while others wait for one). Every directory and every file comes as the consumer reading
// alone finds them, and so does every run of entries the walk does nothing with, also when
// the pattern refuses most files, so that such runs cross chunks or fill them.
TEST(ReadAhead, SharesTheStatOfALargeDirectoryWithTheReadersWaitingForWork) {
    TempDir t;
    Large(t);
    Chain(t / "small", 60, "deep", "f.txt");
    const struct {
        const char* pattern;
        unsigned readers;
        std::size_t maxDirs;
        int budget;
        std::size_t chunk;
    } cases[] = {{"*", 2, 4096, 0, 512},   {"*", 8, 4096, 0, 512},   {"*", 24, 1, 0, 512},
                 {"*", 24, 4, 3, 512},     {"*", 8, 512, 4, 512},    {"*", 4, 1, 3, 512},
                 {"TXT", 8, 4096, 0, 512}, {"TXT", 8, 4096, 0, 7},   {"TXT", 24, 4, 3, 100},
                 {"c", 3, 4096, 0, 64},    {"???", 16, 64, 0, 1000}, {"*", 8, 4096, 1, 512},
                 {"*", 24, 1, 2, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + ", " + std::to_string(c.readers) + " readers, " +
                     std::to_string(c.maxDirs) + " ahead, " + std::to_string(c.budget) +
                     " descriptors, chunks of " + std::to_string(c.chunk));
        SetExtPattern(c.pattern);
        AheadCounter alone;
        ReadAheadLimits one;
        one.readers = 0;
        const Visit expected = VisitAll(t.path(), one, alone);
        ASSERT_GT(expected.files.size(), 1000u);
        ShareWatch fs;
        // The root's files have no extension of letters: only "*" and "???" keep them.
        const bool rootKept = c.pattern == std::string("*") || c.pattern == std::string("???");
        fs.large = {InoOf(t / "big")};
        if (rootKept) fs.large.insert(InoOf(t.path()));
        // With descriptors short, the readers may all be waiting for one rather than for work.
        fs.awaitSecond = c.budget == 0;
        fs.budget = c.budget;
        if (c.budget == 1) {  // the readers share the root while none can open a directory
            fs.stallTid = gettid();
            fs.stallAt = 100;
        }
        ReadAheadLimits limits;
        limits.readers = c.readers;
        limits.maxDirs = c.maxDirs;
        limits.shareChunk = c.chunk;
        const Visit v = VisitAll(t.path(), limits, fs);
        EXPECT_EQ(v.order, expected.order);
        EXPECT_EQ(v.files, expected.files);
        EXPECT_EQ(fs.open.load(), 0);
        EXPECT_LE(fs.maxOpen.load(), c.budget != 0 ? c.budget : DescriptorsAtMost(c.readers));
        if (fs.awaitSecond) {
            for (const ino_t dir : fs.large) EXPECT_GE(fs.Statters(dir), 2u);
        }
    }
    SetExtPattern("*");
}

// Reads the directory `big` in steps of `step` entries, as a slow or a remote file system
// gives them; once `holdFrom` are read (enough to be shared), each next step waits (ten
// seconds at most) until another thread has stat'ed a file read there. Its size, as statx tells it,
// is `size` when not 0 (a size that promises fewer entries than there are, as btrfs's may).
// `failAt`: the step at which reading fails (EIO), or runs out of memory with `oom`.
class SteppedFs : public AheadCounter {
  public:
    ino_t big = 0;
    std::size_t step = 100;
    std::size_t holdFrom = 4096;
    uint64_t size = 0;
    int failAt = -1;
    bool oom = false;
    std::atomic<bool> overlapped{false};  // a file stat'ed while the directory was read

    bool ReadSomeEntries(int fd, std::vector<platform::RawDirEntry>& out, bool& ended) override {
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_ino != big) {
            return AheadCounter::ReadSomeEntries(fd, out, ended);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        Stepping& d = steps_[fd];
        if (d.steps == 0) {
            lock.unlock();
            std::vector<platform::RawDirEntry> all;
            for (bool end = false; !end;) AheadCounter::ReadSomeEntries(fd, all, end);
            lock.lock();
            d.left = std::move(all);
            reader_ = gettid();
        }
        if (d.at >= holdFrom) {
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return overlapped.load(); });
        }
        if (d.steps++ == failAt) {
            if (oom) throw std::bad_alloc();
            errno = EIO;
            return false;
        }
        const std::size_t n = std::min(step, d.left.size() - d.at);
        out.insert(out.end(), d.left.begin() + d.at, d.left.begin() + d.at + n);
        d.at += n;
        ended = d.at == d.left.size();
        if (ended) reading_ = false;
        return true;
    }
    int Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) override {
        const int r = AheadCounter::Statx(dirFd, name, flags, mask, out);
        struct stat st {};
        if (r != 0 || fstat(dirFd, &st) != 0) return r;
        if (*name == '\0' && st.st_ino == big && size != 0) out->stx_size = size;
        if (*name != '\0' && st.st_ino == big) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (reading_ && gettid() != reader_) {
                overlapped = true;
                changed_.notify_all();
            }
        }
        return r;
    }
    void CloseDir(int fd) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            steps_.erase(fd);
        }
        AheadCounter::CloseDir(fd);
    }

  private:
    struct Stepping {
        std::vector<platform::RawDirEntry> left;
        std::size_t at = 0;
        int steps = 0;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Stepping> steps_;
    pid_t reader_ = 0;
    bool reading_ = true;
};

// A large directory is examined while its reader still reads it: by helpers taking each
// chunk as its entries come, also when the directory holds more entries than its size
// promised (its reader makes room, with no helper at the entries meanwhile), in chunks
// smaller or larger than a step. The walk is the one a reader alone makes, a failure
// part-way keeps what was read, and running out of memory there ends the walk as anywhere,
// with every descriptor closed.
TEST(ReadAhead, ExaminesALargeDirectoryWhileItIsRead) {
    TempDir t;
    Large(t);
    Chain(t / "small", 30, "deep", "f.txt");
    const ino_t big = InoOf(t / "big");
    const struct {
        const char* pattern;
        unsigned readers;
        std::size_t step, chunk;
        uint64_t size;  // as statx tells it; 0: as it is
        int failAt;
        bool oom;
    } cases[] = {
        {"*", 8, 100, 512, 0, -1, false},
        {"*", 24, 700, 64, 0, -1, false},
        {"TXT", 4, 100, 512, 0, -1, false},
        // room for exactly what the first steps bring: the next one needs more
        {"*", 8, 64, 512, 4096 * 16, -1, false},
        {"*", 3, 50, 1000, 4100 * 16, -1, false},
        {"???", 8, 64, 100, 4096 * 16, -1, false},
        {"*", 8, 100, 512, 0, 45, false},  // after 4,500 entries, of which 4,100 shared
        {"*", 8, 100, 512, 0, 45, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + ", " + std::to_string(c.readers) +
                     " readers, steps of " + std::to_string(c.step) + ", chunks of " +
                     std::to_string(c.chunk) + ", size " + std::to_string(c.size) +
                     ", failing at " + std::to_string(c.failAt) +
                     (c.oom ? " (out of memory)" : ""));
        SetExtPattern(c.pattern);
        const auto configure = [&](SteppedFs& fs) {
            fs.big = big;
            fs.step = c.step;
            fs.size = c.size;
            fs.failAt = c.failAt;
            fs.oom = c.oom;
        };
        ReadAheadLimits limits;
        limits.readers = c.readers;
        limits.shareChunk = c.chunk;
        SteppedFs fs;
        configure(fs);
        if (c.oom) {
            EXPECT_THROW(VisitAll(t.path(), limits, fs), std::bad_alloc);
            EXPECT_EQ(fs.open.load(), 0);
            continue;
        }
        SteppedFs alone;
        configure(alone);
        alone.holdFrom = SIZE_MAX;
        ReadAheadLimits one;
        one.readers = 0;
        const Visit expected = VisitAll(t.path(), one, alone);
        ASSERT_GT(expected.files.size(), c.failAt < 0 ? 1000u : 100u);
        const Visit v = VisitAll(t.path(), limits, fs);
        EXPECT_EQ(v.order, expected.order);
        EXPECT_EQ(v.files, expected.files);
        EXPECT_EQ(fs.open.load(), 0);
        EXPECT_TRUE(fs.overlapped.load());
    }
    SetExtPattern("*");
}

// Presses Abort, while the walk waits, once the watched directories had so many stats.
class AbortAtStats final : public MessagePump {
  public:
    AbortAtStats(ShareWatch& fs, long at) : fs_(fs), at_(at) {}
    void Pump() override {}
    void Idle() override {
        if (fs_.Stats() >= at_) SearchAborted = 1;
    }
    bool ServesEvents() const override { return true; }

  private:
    ShareWatch& fs_;
    long at_;
};

// Abort while the readers share a large directory: the walk waiting for it gives up without
// waiting for its stat work, and Stop ends the readers in the middle of it, each between two
// entries, with every descriptor closed.
TEST(ReadAhead, StopsTheReadersSharingALargeDirectory) {
    TempDir t;
    Large(t);
    for (const unsigned readers : {2u, 8u, 24u}) {
        SCOPED_TRACE(readers);
        ShareWatch fs;
        fs.large = {InoOf(t / "big")};
        fs.holdAfter = 1000;
        ReadAheadLimits limits;
        limits.readers = readers;
        {
            ReadAhead ra(fs, limits);
            ReadAhead::Dir* root = ra.Start('x', t.path(), nullptr);
            ASSERT_NE(root, nullptr);
            const auto entries = root->entries();
            const auto big = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
                return e.kind == EntryKind::Subdir && root->HostName(e) == "big";
            });
            ASSERT_NE(big, entries.end());
            AbortAtStats pump(fs, 1000);
            EXPECT_EQ(ra.Take(*big, pump), nullptr);
            EXPECT_EQ(SearchAborted, 1);
            EXPECT_LE(fs.Stats(), 1000 + static_cast<long>(readers));  // held there
            fs.Release();
            ra.Stop();
            ra.Done(root);
        }
        SearchAborted = 0;
        EXPECT_EQ(fs.open.load(), 0);
    }
}

// Every wait the read-ahead has, forced by the tree, the bounds, the disk and the descriptors
// it is given: each is entered, each ends, and the walk is whole and in order. (Under the race
// detector too: these are the waits its signals must end.)
TEST(ReadAhead, EveryWaitIsEnteredAndEnds) {
    TempDir t;
    t.Mkdir("slow");  // the first directory the consumer takes: a reader is still at it
    Chain(t / "slow", 40, "c", "f.txt");
    Forest(t, 120);
    t.Mkdir("many");  // its stat work shared
    for (int i = 0; i < 6000; ++i) Touch(t / ("many/f" + std::to_string(i) + ".txt"));
    struct stat slow {
    }, many{};
    ASSERT_EQ(stat((t / "slow").c_str(), &slow), 0);
    ASSERT_EQ(stat((t / "many").c_str(), &many), 0);
    std::set<ino_t> forest;
    for (int i = 0; i < 120; ++i) forest.insert(InoOf(t / ("forest/d" + std::to_string(i))));
    std::vector<std::string> expected;
    const int fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    Preorder(fd, "", expected);
    close(fd);
    using W = ReadAhead::WaitCounts;
    const struct {
        const char* wait;
        uint64_t W::*count;
        unsigned readers, coreReaders;
        std::size_t maxDirs;
        int budget;
    } cases[] = {
        {"a reader for work", &W::readerForWork, 8, 0, 4096, 0},
        {"a reader for room within the bounds", &W::readerForRoom, 8, 0, 1, 0},
        {"a spare for the disk", &W::spareForDisk, 8, 2, 4096, 0},
        {"the consumer for a directory", &W::consumerForDir, 4, 0, 4096, 0},
        {"a reader for a descriptor", &W::readerForDescriptor, 24, 0, 4096, 6},
        {"a reader in the root's place", &W::readInRootsPlace, 24, 0, 4096, 1},
        {"a directory's reader for its helpers", &W::ownerForHelpers, 8, 0, 4096, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wait);
        AheadCounter fs;
        fs.slowDir = slow.st_ino;
        fs.slowHelpersIn = many.st_ino;
        fs.budget = c.budget;
        // Readers keep the forest's directories open: there are more of them than the budget.
        if (c.count == &W::readerForDescriptor) fs.holdIn = forest;
        ReadAheadLimits limits;
        limits.readers = c.readers;
        limits.coreReaders = c.coreReaders;
        limits.maxDirs = c.maxDirs;
        const Visit v = VisitAll(t.path(), limits, fs);
        EXPECT_EQ(v.order, expected);
        EXPECT_EQ(fs.open.load(), 0);
        EXPECT_GT(v.waits.*c.count, 0u);
    }
}

}  // namespace
}  // namespace search
