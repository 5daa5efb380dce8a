// The drive walker over real temporary trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/sjis.h"
#include "search/filelist.h"
#include "search/formats.h"
#include "search/walker.h"
#include "tests/support/counting_pump.h"
#include "tests/support/mountns.h"
#include "tests/support/sequentialwalk.h"
#include "tests/support/tempdir.h"

namespace search {
namespace {

// Delivers every directory's entries sorted by name, so that the expected insertion order
// is known; optionally fails to open or read chosen directories, refuses "..", hands out
// only so many descriptors at a time, or answers like a kernel whose statx gives no mount
// IDs.
// Every entry of `fd` as the system reads them, sorted by name (so that the tests do not
// depend on the order a file system delivers them in).
bool ReadAllSorted(platform::DirEnumerator& fs, int fd, std::vector<platform::RawDirEntry>& all) {
    bool ok = true;
    for (bool ended = false; ok && !ended;) ok = fs.DirEnumerator::ReadSomeEntries(fd, all, ended);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return ok;
}

class ScriptedFs : public platform::DirEnumerator {
  public:
    std::string lockedName;  // OpenDir of this name fails
    int lockedError = EACCES;
    std::string brokenName;  // reading this directory fails after its first entry
    bool refuseDotDot = false;
    std::size_t budget = SIZE_MAX;  // descriptors open at once; beyond, EMFILE
    bool noMountIds = false;
    std::map<int, std::string> openNames;
    int maxOpen = 0;
    int refusals = 0;  // opens refused for want of descriptors

    int OpenDir(int parentFd, const char* name) override {
        if (name == lockedName || (refuseDotDot && std::string(name) == "..")) {
            errno = name == lockedName ? lockedError : EACCES;
            return -1;
        }
        if (OutOfBudget()) return -1;
        return Opened(DirEnumerator::OpenDir(parentFd, name), name);
    }
    int OpenDirBeneath(int parentFd, const char* path) override {
        if (OutOfBudget()) return -1;
        const char* slash = std::strrchr(path, '/');
        return Opened(DirEnumerator::OpenDirBeneath(parentFd, path), slash ? slash + 1 : path);
    }
    // The whole directory at once, in name order.
    bool ReadSomeEntries(int fd, std::vector<platform::RawDirEntry>& out, bool& ended) override {
        std::vector<platform::RawDirEntry> all;
        const bool ok = ReadAllSorted(*this, fd, all);
        ended = true;
        if (openNames[fd] == brokenName && !all.empty()) {
            out.push_back(all[0]);
            errno = EIO;
            return false;
        }
        out.insert(out.end(), all.begin(), all.end());
        return ok;
    }
    void CloseDir(int fd) override {
        openNames.erase(fd);
        DirEnumerator::CloseDir(fd);
    }
    int Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) override {
        const int r = DirEnumerator::Statx(dirFd, name, flags, mask, out);
        if (r == 0 && noMountIds) {
            out->stx_mask &= ~STATX_MNT_ID;
            out->stx_attributes_mask &= ~static_cast<uint64_t>(STATX_ATTR_MOUNT_ROOT);
            out->stx_attributes &= ~static_cast<uint64_t>(STATX_ATTR_MOUNT_ROOT);
        }
        return r;
    }

  private:
    // Beyond the budget an open is refused as the kernel refuses it without descriptors.
    bool OutOfBudget() {
        if (openNames.size() < budget) return false;
        ++refusals;
        errno = EMFILE;
        return true;
    }
    int Opened(int fd, const char* name) {
        if (fd >= 0) {
            openNames[fd] = name;
            maxOpen = std::max(maxOpen, static_cast<int>(openNames.size()));
        }
        return fd;
    }
};

using test_support::CountingPump;
using test_support::TempDir;

class WalkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(root_.empty());
        SearchAborted = 0;
        SetExtPattern("*");
    }
    void TearDown() override {
        SearchAborted = 0;
        SetExtPattern("*");
    }

    // One walk of the tree into the test's list, as drive `drive`.
    void Walk(char drive, MessagePump& pump, platform::DirEnumerator& fs) {
        AllFileSearchCore(list_, drive, root_, pump, fs);
    }

    std::string P(const std::string& rel) const { return root_ + "/" + rel; }
    void File(const std::string& rel, const std::string& text = "") const {
        const int fd = open(P(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    void Dir(const std::string& rel) const { ASSERT_EQ(mkdir(P(rel).c_str(), 0755), 0) << rel; }
    void Link(const std::string& target, const std::string& rel) const {
        ASSERT_EQ(symlink(target.c_str(), P(rel).c_str()), 0) << rel;
    }

    // Every data node as "PATH|NAME", in list order.
    std::vector<std::string> Listing() const {
        std::vector<std::string> out;
        for (PFileNode n = list_.Head()->Next; n->Next != nullptr; n = n->Next) {
            out.push_back(DisplayPath(n->Path()) + "|" + std::string(n->Name()));
        }
        return out;
    }
    const TFileNode* Find(const std::string& name) const {
        for (PFileNode n = list_.Head()->Next; n->Next != nullptr; n = n->Next) {
            if (n->Name() == name) return n;
        }
        return nullptr;
    }

    test_support::TempDir tree_;
    const std::string root_ = tree_.path();
    FileList list_;
};

using V = std::vector<std::string>;

TEST_F(WalkerTest, CandidatesOfEveryKind) {
    File("a.txt", "hello");
    File(".hidden");
    Dir("empty");
    Dir("dir.txt");
    File("dir.txt/inner.dat", "x");
    Link("a.txt", "to-file");
    Link("empty", "to-dir");
    Link("loop", "loop");
    Link("nowhere/at/all", "dangling");
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
    File("sparse.bin");
    ASSERT_EQ(truncate(P("sparse.bin").c_str(), int64_t{5} << 30), 0);
    File("old.txt");
    File("future.txt");
    const struct timespec t1970[2] = {{0, 0}, {86400, 0}};
    const struct timespec t2200[2] = {{0, 0}, {7258118400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, P("old.txt").c_str(), t1970, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, P("future.txt").c_str(), t2200, 0), 0);

    NullPump pump;
    ScriptedFs fs;
    Walk('x', pump, fs);
    EXPECT_EQ(Listing(), (V{"x:\\|.hidden", "x:\\|a.txt", "x:\\|dangling", "x:\\|future.txt",
                            "x:\\dir.txt\\|inner.dat", "x:\\|loop", "x:\\|old.txt",
                            "x:\\|sparse.bin", "x:\\|to-dir", "x:\\|to-file"}));
    EXPECT_EQ(Find("a.txt")->Size, 5);
    EXPECT_EQ(Find("to-file")->Size, 5);  // the link's own size: "a.txt"
    EXPECT_EQ(Find("dangling")->Size, 14);
    EXPECT_EQ(Find("sparse.bin")->Size, int64_t{5} << 30);
    EXPECT_EQ(Find(".hidden")->Attr & 0x02, 0x02);
    EXPECT_EQ(Find("a.txt")->Attr & 0x02, 0);
    EXPECT_EQ(Find("old.txt")->Time(), kInvalidDosTime);
    EXPECT_EQ(Find("future.txt")->Time(), kInvalidDosTime);
    EXPECT_NE(Find("a.txt")->Time(), kInvalidDosTime);
    EXPECT_EQ(fs.openNames.size(), 0u);  // every descriptor closed
}

TEST_F(WalkerTest, UndecodableNamesKeepTheirHostBytes) {
    const std::string names[] = {"\xff.bin",        "\xfe.bin",      "\xf0\x9f\x98\x80.txt",
                                 "back\\slash.txt", "new\nline.txt", "\xe8\xa1\xa8\xe7\xa4\xba.txt",
                                 "plain.txt"};
    for (const auto& n : names) File(n);
    Dir("\xff\xfe");
    File("\xff\xfe/inner.txt");
    NullPump pump;
    ScriptedFs fs;
    Walk('x', pump, fs);
    std::map<std::string, std::string> hostOf;  // host bytes by Shift-JIS name (the last)
    for (PFileNode n = list_.Head()->Next; n->Next != nullptr; n = n->Next) {
        hostOf[std::string(n->Name())] = std::string(n->HostName());
    }
    // Both shown as ?.bin, yet two different names: neither is marked.
    std::size_t bins = 0;
    for (PFileNode n = list_.Head()->Next; n->Next != nullptr; n = n->Next) {
        if (n->Name() == "?.bin") {
            ++bins;
            EXPECT_EQ(n->Mark, 0);
        }
    }
    EXPECT_EQ(bins, 2u);
    EXPECT_EQ(hostOf["?.txt"], "\xf0\x9f\x98\x80.txt");
    EXPECT_EQ(hostOf["back?slash.txt"], "back\\slash.txt");
    EXPECT_EQ(hostOf["new?line.txt"], "new\nline.txt");
    EXPECT_EQ(hostOf["\x95\x5c\x8e\xa6.txt"], "\xe8\xa1\xa8\xe7\xa4\xba.txt");
    EXPECT_EQ(hostOf["plain.txt"], "plain.txt");
    const TFileNode* inner = Find("inner.txt");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(DisplayPath(inner->Path()), "x:\\??\\");
    EXPECT_EQ(inner->Path()->HostName(), "\xff\xfe");
    EXPECT_EQ(inner->Path()->Parent()->Parent(), nullptr);
}

TEST_F(WalkerTest, InsertionFollowsTheRecursiveOrderAndPumpsPerEntry) {
    for (const char* d : {"A", "A/B", "C", "E"}) Dir(d);
    for (const char* f : {"dup", "A/dup", "A/B/dup", "C/dup", "A/x.TXT", "C/y.txt", "E/z.doc"}) {
        File(f);
    }
    SetExtPattern("");  // names without an extension: the dups
    CountingPump pump;
    ScriptedFs fs;
    Walk('x', pump, fs);
    // Entries met: A, A/B, A/B/dup, A/dup, A/x.TXT, C, C/dup, C/y.txt, E, E/z.doc, dup.
    EXPECT_EQ(pump.calls, 11);
    EXPECT_EQ(list_.Progress().entries, 11u);
    EXPECT_EQ(Listing(), (V{"x:\\|dup", "x:\\C\\|dup", "x:\\A\\|dup", "x:\\A\\B\\|dup"}));

    // A copy of the tree, now for TXT, on top of what is there: a second drive.
    TempDir copy;
    std::filesystem::copy(root_, copy / "tree", std::filesystem::copy_options::recursive);
    SetExtPattern("txt");
    AllFileSearchCore(list_, 'y', copy / "tree", pump, fs);
    EXPECT_EQ(Listing(), (V{"x:\\|dup", "x:\\C\\|dup", "x:\\A\\|dup", "x:\\A\\B\\|dup",
                            "y:\\A\\|x.TXT", "y:\\C\\|y.txt"}));
    EXPECT_EQ(list_.Progress().found, 6u);
}

// Within one search no directory is walked twice: a drive whose root, or a directory below
// it, a drive before it walked already adds none of their files, and the list knows which
// drive it met. Both walks.
TEST_F(WalkerTest, ADirectoryReachedByTwoDrivesIsWalkedOnce) {
    Dir("A");
    File("A/a.txt");
    File("top.txt");
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        FileList list;
        NullPump pump;
        ScriptedFs fs;
        AllFileSearchCore(list, 'x', root_ + "/A", pump, fs, threads);
        AllFileSearchCore(list, 'y', root_, pump, fs, threads);  // reaches x:'s root as y:\A
        AllFileSearchCore(list, 'z', root_, pump, fs, threads);  // y:'s root itself
        std::vector<std::string> lines;
        for (PFileNode n = list.Head()->Next; n->Next; n = n->Next) {
            lines.push_back(DisplayPath(n->Path()) + "|" + std::string(n->Name()));
        }
        EXPECT_EQ(lines, (V{"x:\\|a.txt", "y:\\|top.txt"}));
        EXPECT_EQ(list.DrivesMetBy('y'), "x");
        EXPECT_EQ(list.DrivesMetBy('z'), "y");
        EXPECT_EQ(list.DrivesMetBy('x'), "");
    }
}

// Another program moves a directory the walk has been through to a place the walk has not
// reached yet, at the worst moment: just before the walk opens that place. The directory is
// walked once, where the walk met it first, so its files are not their own duplicates; a file
// with two names (hard links) is still listed under both. Both walks.
class MovingFs : public platform::DirEnumerator {
  public:
    MovingFs(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}

    int OpenDir(int parentFd, const char* name) override {
        if (std::string(name) == "B") {
            std::unique_lock<std::mutex> lock(mutex_);
            // The directory is read where it was first (the readers may claim B before it),
            // however long that takes; past a generous limit the move is made all the same.
            read_.wait_for(lock, std::chrono::seconds(10), [&] { return dRead_; });
            if (!moved_) moved_ = rename(from_.c_str(), to_.c_str()) == 0;
        }
        return DirEnumerator::OpenDir(parentFd, name);
    }
    bool ReadSomeEntries(int fd, std::vector<platform::RawDirEntry>& out, bool& ended) override {
        std::vector<platform::RawDirEntry> all;
        const bool ok = ReadAllSorted(*this, fd, all);
        ended = true;
        out.insert(out.end(), all.begin(), all.end());
        const bool isD =
            std::any_of(all.begin(), all.end(), [](const auto& e) { return e.name == "d1.txt"; });
        if (isD) {
            std::lock_guard<std::mutex> lock(mutex_);
            dRead_ = true;
            read_.notify_all();
        }
        return ok;
    }
    bool moved() {
        std::lock_guard<std::mutex> lock(mutex_);
        return moved_;
    }

  private:
    const std::string from_, to_;
    std::mutex mutex_;
    std::condition_variable read_;
    bool dRead_ = false;
    bool moved_ = false;
};

TEST_F(WalkerTest, ADirectoryMovedDuringTheWalkIsWalkedOnce) {
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::filesystem::remove_all(P("A"));
        std::filesystem::remove_all(P("B"));
        for (const char* d : {"A", "A/D", "B"}) Dir(d);
        for (const char* f : {"A/D/d1.txt", "A/D/d2.txt", "A/h.txt", "B/b.txt"}) File(f);
        ASSERT_EQ(link(P("A/h.txt").c_str(), P("B/h.txt").c_str()), 0);
        FileList list;
        NullPump pump;
        MovingFs fs(P("A/D"), P("B/D"));
        AllFileSearchCore(list, 'x', root_, pump, fs, threads);
        ASSERT_TRUE(fs.moved());
        std::vector<std::string> lines;
        for (PFileNode n = list.Head()->Next; n->Next; n = n->Next) {
            lines.push_back(DisplayPath(n->Path()) + "|" + std::string(n->Name()));
        }
        EXPECT_EQ(lines, (V{"x:\\B\\|b.txt", "x:\\A\\D\\|d1.txt", "x:\\A\\D\\|d2.txt",
                            "x:\\B\\|h.txt", "x:\\A\\|h.txt"}));
    }
}

TEST_F(WalkerTest, UnreadableDirectoriesEndSilently) {
    for (const char* d : {"locked", "broken", "ok"}) Dir(d);
    for (const char* f : {"locked/f1", "broken/f2", "broken/f3", "ok/f4", "f5"}) File(f);
    NullPump pump;
    ScriptedFs fs;
    fs.lockedName = "locked";
    fs.brokenName = "broken";
    Walk('x', pump, fs);
    EXPECT_EQ(Listing(), (V{"x:\\broken\\|f2", "x:\\ok\\|f4", "x:\\|f5"}));

    fs.lockedName = root_;  // a drive whose root cannot be read adds nothing
    Walk('y', pump, fs);
    EXPECT_EQ(list_.Length(), 3u);
}

// A chain of `depth` directories "d", each holding "a.txt" (met before "d").
void MakeDeepTree(const std::string& root, int depth) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        ASSERT_GE(fd, 0);
        const int f = openat(fd, "a.txt", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(f, 0);
        close(f);
        if (i + 1 < depth) {
            ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
            const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
    }
    close(fd);
}

struct DeepCase {
    int depth;
    bool refuseDotDot;  // then every way back up goes down again from a kept ancestor
};

void PrintTo(const DeepCase& c, std::ostream* os) {
    *os << c.depth << " levels" << (c.refuseDotDot ? ", \"..\" refused" : "");
}

class DeepWalkTest : public WalkerTest, public ::testing::WithParamInterface<DeepCase> {};

TEST_P(DeepWalkTest, DeepTreesWithFewDescriptors) {
    const int kDepth = GetParam().depth;
    MakeDeepTree(root_, kDepth);
    ScriptedFs fs;
    fs.refuseDotDot = GetParam().refuseDotDot;
    struct rlimit old {};
    getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit low = old;
    low.rlim_cur = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    NullPump pump;
    Walk('x', pump, fs);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_LE(fs.maxOpen, 40);
    ASSERT_EQ(list_.Length(), static_cast<std::size_t>(kDepth));
    // Equal names: the deepest was inserted last (on the way down), so it stands first.
    const TFileNode* first = list_.Head()->Next;
    EXPECT_EQ(DisplayPath(first->Path()).size(), 3u + 2u * (kDepth - 1));
    EXPECT_EQ(first->Mark, 1);
    EXPECT_EQ(fs.openNames.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(WayBack, DeepWalkTest,
                         ::testing::Values(DeepCase{5000, false}, DeepCase{700, true}));

TEST_F(WalkerTest, AbortInADeepWalkUnwindsEveryLevel) {
    MakeDeepTree(root_, 200);
    constexpr long kAbortAt = 150;
    CountingPump pump(kAbortAt);  // pressed while the 150th a.txt is in hand
    ScriptedFs fs;
    Walk('x', pump, fs);
    EXPECT_EQ(list_.Length(), static_cast<std::size_t>(kAbortAt));
    // Each of the 149 enclosing levels finishes its descent step with one more dispatch.
    EXPECT_EQ(pump.calls, kAbortAt + (kAbortAt - 1));
    EXPECT_EQ(fs.openNames.size(), 0u);
}

// No mount point of any kind is entered or listed, a bind mount of the walked file system
// itself included: otherwise its files would be listed twice, each the other's duplicate.
// Mount IDs come from statx, or on kernels without them from mountinfo.
class MountWalkTest : public WalkerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MountWalkTest, NoMountPointIsEntered) {
    File("here.txt", "h");
    Dir("a");
    File("a/inner.txt", "i");
    for (const char* d : {"tmpfs", "bound", "outside"}) Dir(d);
    File("hosts.txt", "x");
    const std::string outside = root_ + ".outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    const int status = test_support::InMountNamespace([&] {
        const bool mounted =
            mount("tmpfs", P("tmpfs").c_str(), "tmpfs", 0, nullptr) == 0 &&
            mount(P("a").c_str(), P("bound").c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            mount(outside.c_str(), P("outside").c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            mount(P("here.txt").c_str(), P("hosts.txt").c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted) return 78;
        for (const char* f : {"tmpfs/there.txt", "outside/outside.txt"})
            close(creat(P(f).c_str(), 0644));
        ScriptedFs fs;
        fs.noMountIds = GetParam();
        NullPump pump;
        Walk('x', pump, fs);
        std::string listing;
        for (const std::string& line : Listing()) listing += line + "\n";
        const int fd = open((outside + ".listing").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool written =
            write(fd, listing.data(), listing.size()) == static_cast<ssize_t>(listing.size());
        close(fd);
        return written && fs.openNames.empty() ? 0 : 1;
    });
    const std::string listing = test_support::ReadAll(outside + ".listing");
    std::remove((outside + ".listing").c_str());
    rmdir(outside.c_str());
    if (status == test_support::kNoMountNamespace)
        GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(listing, "x:\\|here.txt\nx:\\a\\|inner.txt\n");
}

INSTANTIATE_TEST_SUITE_P(MountIds, MountWalkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FromMountinfo" : "FromStatx";
                         });

// With descriptors short the walk gives back the ones it keeps for the levels above and
// reopens them later, down to a single descriptor (the way to a directory then goes by its
// path); with none, or one and a path longer than the system takes, it cannot go on and
// says so, never returning a short list.
struct ShortCase {
    std::size_t budget;
    bool refuseDotDot;
    int depth;
    bool completes;
};

void PrintTo(const ShortCase& c, std::ostream* os) {
    *os << c.budget << " descriptors, " << c.depth << " levels"
        << (c.refuseDotDot ? ", \"..\" refused" : "");
}

class DescriptorShortageTest : public WalkerTest,
                               public ::testing::WithParamInterface<ShortCase> {};

TEST_P(DescriptorShortageTest, TheWalkCompletesOrSaysItCannot) {
    const ShortCase& c = GetParam();
    MakeDeepTree(root_, c.depth);
    ScriptedFs fs;
    fs.budget = c.budget;
    fs.refuseDotDot = c.refuseDotDot;
    NullPump pump;
    if (c.completes) {
        Walk('x', pump, fs);
        EXPECT_EQ(list_.Length(), static_cast<std::size_t>(c.depth));
    } else {
        try {
            Walk('x', pump, fs);
            ADD_FAILURE() << "the walk ended as if complete, with " << list_.Length() << " files";
        } catch (const WalkFailure& failure) {
            EXPECT_EQ(failure.drive(), 'x');
            EXPECT_EQ(failure.error(), EMFILE);
            EXPECT_EQ(platform::SjisToUtf8(WalkFailureText(failure)),
                      "xドライブを最後まで検索できません\r開いているファイルが多すぎます");
        }
    }
    EXPECT_LE(static_cast<std::size_t>(fs.maxOpen), c.budget);
    EXPECT_EQ(fs.openNames.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, DescriptorShortageTest,
    ::testing::Values(ShortCase{1, false, 300, true}, ShortCase{1, true, 300, true},
                      ShortCase{2, false, 2100, true}, ShortCase{2, true, 300, true},
                      ShortCase{5, true, 1000, true}, ShortCase{0, false, 3, false},
                      ShortCase{1, false, 2100, false}));

// The code the pump runs (the windows, the run time) finds a few descriptors free at every
// call: the walk holds a few of its own whatever the depth; the sequential walk, which keeps
// one for each of its deepest levels, gives them back once it meets the end of them and never
// takes the last ones again.
TEST_F(WalkerTest, ThePumpAlwaysFindsDescriptorsFree) {
    constexpr std::size_t kBudget = 12;
    MakeDeepTree(root_, 200);
    for (const bool sequential : {false, true}) {
        SCOPED_TRACE(sequential ? "the sequential walk" : "the walk");
        ScriptedFs fs;
        fs.budget = kBudget;
        struct WatchingPump final : MessagePump {
            const ScriptedFs* fs;
            bool afterAShortage;  // count only once the walk has met the end
            std::size_t fewestFree = kBudget;
            void Pump() override {
                if (!afterAShortage || fs->refusals > 0)
                    fewestFree = std::min(fewestFree, kBudget - fs->openNames.size());
            }
        } pump;
        pump.fs = &fs;
        pump.afterAShortage = sequential;
        FileList list;
        if (sequential) {
            test_support::SequentialWalk(list, 'x', root_, pump, fs);
            ASSERT_GT(fs.refusals, 0) << "the tree was not deep enough to run short";
        } else {
            AllFileSearchCore(list, 'x', root_, pump, fs);
        }
        EXPECT_EQ(list.Length(), 200u);
        EXPECT_GE(pump.fewestFree, 4u);
    }
}

// The kernel out of memory is no unreadable directory: the search ends as when the program
// runs out of memory itself.
TEST_F(WalkerTest, TheKernelOutOfMemoryIsAShortageOfMemory) {
    Dir("a");
    File("a/f.txt");
    ScriptedFs fs;
    fs.lockedName = "a";
    fs.lockedError = ENOMEM;
    NullPump pump;
    EXPECT_THROW(Walk('x', pump, fs), std::bad_alloc);
    EXPECT_EQ(fs.openNames.size(), 0u);
}

// What the walk records is what the deletion checks: the file as found, and the directories
// on the way as entered.
TEST_F(WalkerTest, FilesAndDirectoriesCarryTheirIdentityAsFound) {
    Dir("sub");
    File("sub/f.txt", "abc");
    NullPump pump;
    AllFileSearchCore(list_, 'x', root_, pump);
    const TFileNode* f = Find("f.txt");
    ASSERT_NE(f, nullptr);
    struct statx stx;
    ASSERT_EQ(
        statx(AT_FDCWD, P("sub/f.txt").c_str(), AT_SYMLINK_NOFOLLOW, platform::kIdentityMask, &stx),
        0);
    EXPECT_TRUE(platform::IsFoundFile(FoundIdentity(*f), stx, nullptr));
    for (const auto& [dir, path] :
         {std::pair{f->Path(), P("sub")}, std::pair{f->Path()->Parent(), root_}}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(dir->Dev, st.st_dev) << path;
        EXPECT_EQ(dir->Ino, st.st_ino) << path;
    }
}

// A drive whose root is no longer the directory the drive table found there (unmounted,
// another file system mounted in its place) adds nothing: that directory belongs to another
// drive, which would show its files a second time.
TEST_F(WalkerTest, ADriveWhoseRootIsNoLongerTheOneListedAddsNothing) {
    File("a.txt");
    struct stat here, elsewhere;
    ASSERT_EQ(stat(root_.c_str(), &here), 0);
    ASSERT_EQ(stat("/", &elsewhere), 0);
    struct {
        const char* what;
        dev_t dev;
        ino_t ino;
        std::size_t files;
    } cases[] = {
        {"as listed", here.st_dev, here.st_ino, 1},
        {"another directory now", elsewhere.st_dev, elsewhere.st_ino, 0},
        {"another inode now", here.st_dev, here.st_ino + 1, 0},
        {"listed without its identity", 0, 0, 1},
    };
    NullPump pump;
    for (const auto& c : cases) {
        FileList list;
        const platform::Drive drive{'x', root_, "x:", c.dev, c.ino};
        AllFileSearchCore(list, drive, pump);
        EXPECT_EQ(list.Length(), c.files) << c.what;
    }
}

}  // namespace
}  // namespace search
