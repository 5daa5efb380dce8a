// Which same-name files are copies, against a model of its own: the same-name sets of
// regular files, split by `cmp` into sets of equal content, hard links one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/contentread.h"
#include "platform/drives.h"
#include "search/filelist.h"
#include "search/samecontent.h"
#include "search/walker.h"
#include "tests/support/scratchfs.h"
#include "tests/support/tempdir.h"

namespace search {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Groups of paths below the root, each group sorted and the groups sorted.
using Groups = std::set<std::set<std::string>>;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool Cmp(const std::string& a, const std::string& b) {
    const std::string cmd = "cmp -s '" + a + "' '" + b + "'";
    return std::system(cmd.c_str()) == 0;
}

// The model: regular files by name (ASCII letters folded), hard links as one file, each
// file's class found with cmp against the first file of every class so far.
Groups Model(const std::string& root) {
    std::map<std::string, std::vector<fs::path>> byName;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->symlink_status().type() == fs::file_type::regular) {
            byName[Upper(it->path().filename().string())].push_back(it->path());
        }
    }
    Groups groups;
    for (auto& [name, paths] : byName) {
        std::map<std::pair<dev_t, ino_t>, std::set<std::string>> files;
        for (const fs::path& p : paths) {
            struct stat st;
            stat(p.c_str(), &st);
            files[{st.st_dev, st.st_ino}].insert(fs::relative(p, root).string());
        }
        std::vector<std::vector<const std::set<std::string>*>> classes;
        for (const auto& [id, names] : files) {
            const std::string mine = root + "/" + *names.begin();
            auto c = std::find_if(classes.begin(), classes.end(), [&](const auto& cl) {
                const std::string theirs = root + "/" + *cl[0]->begin();
                return fs::file_size(mine) == fs::file_size(theirs) && Cmp(mine, theirs);
            });
            if (c == classes.end()) {
                classes.push_back({&names});
            } else {
                c->push_back(&names);
            }
        }
        for (const auto& cl : classes) {
            if (cl.size() < 2) continue;
            std::set<std::string> g;
            for (const auto* names : cl) g.insert(names->begin(), names->end());
            groups.insert(g);
        }
    }
    return groups;
}

// The model's groups without `gone`.
Groups Without(Groups groups, const std::string& gone) {
    Groups out;
    for (std::set<std::string> g : groups) {
        g.erase(gone);
        if (g.size() >= 2) out.insert(g);
    }
    return out;
}

std::string RelativePath(const TFileNode& n) {
    std::string p;
    for (std::string_view part : HostComponents(n.Path())) {
        p.append(part);
        p += '/';
    }
    return p.append(n.HostName());
}

struct Outcome {
    bool finished = false;
    Groups groups;
    std::vector<std::string> inOrder;  // every listed file, group after group
    uint64_t uncompared = 0;
    double redundant = 0;
};

// A pump that aborts when told to by a reader thread.
class FlagPump final : public MessagePump {
  public:
    void Pump() override {}
    void Idle() override {
        if (abort) SearchAborted = 1;
    }
    std::atomic<bool> abort{false};
};

// The walk of `root` as drive x:, the same-name filter, then the comparison.
Outcome CompareTree(const std::string& root,
                    platform::ContentReader& reader = platform::ContentReaderInUse(),
                    MessagePump* pump = nullptr) {
    EXPECT_TRUE(platform::Drives().Inject('x', root));
    FileList list;
    NullPump quiet;
    SearchAborted = 0;
    AllFileSearchCore(list, *platform::Drives().Find('x'), quiet);
    list.SameFileSearch(quiet);
    ContentGroups g;
    Outcome o;
    o.finished = SameContentSearch(list, pump ? *pump : quiet, g, 4, nullptr, reader);
    std::size_t from = 0;
    for (std::size_t end : g.groupEnds) {
        std::set<std::string> group;
        for (std::size_t i = from; i < end; ++i) {
            group.insert(RelativePath(*g.nodes[i]));
            o.inOrder.push_back(RelativePath(*g.nodes[i]));
        }
        o.groups.insert(group);
        from = end;
    }
    o.uncompared = g.uncompared;
    o.redundant = g.redundant;
    SearchAborted = 0;
    return o;
}

// A file of `size` bytes, holes but for `bytes` at `at` (sparse where the file system can).
void Sparse(const std::string& path, int64_t size, int64_t at, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

class SameContent : public testing::Test {
  protected:
    Outcome Run(platform::ContentReader& reader = platform::ContentReaderInUse(),
                MessagePump* pump = nullptr) {
        return CompareTree(t_.path(), reader, pump);
    }

    void Bytes(const std::string& rel, const std::string& bytes) { t_.Write(rel, bytes); }
    void Sparse(const std::string& rel, int64_t size, int64_t at, const std::string& bytes) {
        search::Sparse(t_ / rel, size, at, bytes);
    }
    void HardLink(const std::string& from, const std::string& to) {
        t_.Mkdir(fs::path(to).parent_path().string());
        ASSERT_EQ(link((t_ / from).c_str(), (t_ / to).c_str()), 0);
    }

    // Copies, near-copies, hard links, empty files, links, sparse files, a crowd of one name.
    void HostileTree() {
        std::string random;
        for (uint32_t i = 0; i < 3 * (1u << 20) + 7; ++i)
            random += static_cast<char>((i * 7919u) >> 3);
        const std::string small = random.substr(0, 40000);
        for (const char* d : {"a", "b", "c"}) Bytes(std::string(d) + "/copy.txt", "same\n");
        Bytes("d/copy.txt", "Same\n");
        Bytes("a/Readme", "fold\n");
        Bytes("b/README", "fold\n");
        // Same size, the last byte differs; the first byte differs.
        Bytes("a/last.bin", small);
        Bytes("b/last.bin", small.substr(0, small.size() - 1) + "!");
        Bytes("c/last.bin", small);
        Bytes("a/first.bin", small);
        Bytes("b/first.bin", "!" + small.substr(1));
        // Past the first block and across pieces.
        Bytes("a/mid.bin", random);
        Bytes("b/mid.bin", random);
        std::string mid = random;
        mid[(2 << 20) + 3] ^= 1;
        Bytes("c/mid.bin", mid);
        // One file under two equal names is no copy; with a copy beside, all three names.
        Bytes("a/linked.txt", "one file\n");
        HardLink("a/linked.txt", "b/linked.txt");
        Bytes("a/linkcopy.txt", "two files\n");
        HardLink("a/linkcopy.txt", "b/linkcopy.txt");
        Bytes("c/linkcopy.txt", "two files\n");
        Bytes("a/empty", "");
        Bytes("b/empty", "");
        ASSERT_EQ(symlink("target", (t_ / "a/sym").c_str()), 0);
        ASSERT_EQ(symlink("target", (t_ / "b/sym").c_str()), 0);
        Sparse("a/sparse.img", 64 << 20, 32 << 20, "x");
        Sparse("b/sparse.img", 64 << 20, 32 << 20, "x");
        Sparse("c/sparse.img", 64 << 20, (64 << 20) - 1, "x");
        // Holes and written zeros read alike.
        Sparse("a/zeros.img", 1 << 20, 0, "");
        Bytes("b/zeros.img", std::string(1 << 20, '\0'));
        // More files of one name and size than one side-by-side read takes; first blocks too
        // many to keep, equal in all, the rest in two kinds.
        for (int i = 0; i < 40; ++i) {
            std::string content = small.substr(0, 20000);
            content[18000] = static_cast<char>(i % 2);
            Bytes("many/" + std::to_string(i) + "/crowd.dat", content);
        }
    }

    TempDir t_;
};

TEST_F(SameContent, GroupsExactlyTheSameNameSetsOfEqualContent) {
    HostileTree();
    const Outcome o = Run();
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.groups, Model(t_.path()));
    EXPECT_EQ(o.uncompared, 0u);
    // Some cases spelled out, so that the model is checked too.
    EXPECT_TRUE(o.groups.count({"a/copy.txt", "b/copy.txt", "c/copy.txt"}));
    EXPECT_TRUE(o.groups.count({"a/linkcopy.txt", "b/linkcopy.txt", "c/linkcopy.txt"}));
    EXPECT_TRUE(o.groups.count({"a/empty", "b/empty"}));
    EXPECT_TRUE(o.groups.count({"a/mid.bin", "b/mid.bin"}));
    for (const auto& g : o.groups) {
        for (const char* never : {"a/linked.txt", "a/sym", "a/first.bin", "b/last.bin"}) {
            EXPECT_FALSE(g.count(never)) << never;
        }
    }
    // A byte count per group: its size times its files less one (hard links one file).
    const double expected = 5 * 2 + 5 + 40000 + (3 * (1 << 20) + 7) + 10 + 0 + (64 << 20) +
                            (1 << 20) + 2 * 19 * 20000.0;
    EXPECT_EQ(o.redundant, expected);
}

TEST_F(SameContent, GroupsStandInListOrderTheirFilesToo) {
    Bytes("a/b.txt", "1");
    Bytes("b/b.txt", "2");
    Bytes("c/b.txt", "1");
    Bytes("d/b.txt", "2");
    Bytes("a/a.txt", "x");
    Bytes("b/a.txt", "x");
    const Outcome o = Run();
    ASSERT_EQ(o.inOrder.size(), 6u);
    // a.txt before b.txt; of b.txt the group whose first file comes first in the list.
    EXPECT_EQ(o.inOrder[0].substr(1), "/a.txt");
    EXPECT_EQ(o.inOrder[1].substr(1), "/a.txt");
    std::vector<std::string> listed;
    for (const std::string& p : o.inOrder) {
        if (p.substr(1) == "/b.txt") listed.push_back(p);
    }
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(Model(t_.path()), o.groups);
}

// On tmpfs, whose holes read fast: the model reads every byte.
TEST(SameContentLarge, FilesOfTwoGibibytes) {
    test_support::InScratchFs(test_support::FsKind::Tmpfs, 8, [](test_support::ScratchFs& fs) {
        constexpr int64_t kBig = (int64_t{2} << 30) + 4096;
        Sparse(fs / "a/huge.img", kBig, kBig - 2, "ab");
        Sparse(fs / "b/huge.img", kBig, kBig - 2, "ab");
        Sparse(fs / "c/huge.img", kBig, kBig - 2, "ac");
        Sparse(fs / "d/huge.img", kBig, kBig / 2, "a");
        const Outcome o = CompareTree(fs.path());
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.groups, Groups({{"a/huge.img", "b/huge.img"}}));
        EXPECT_EQ(o.groups, Model(fs.path()));
        EXPECT_EQ(o.redundant, static_cast<double>(kBig));
    });
}

// Faults put in through the reader: a file that cannot be opened or read, or that changes
// while it is read.
class FaultyReader : public platform::ContentReader {
  public:
    enum Fault { kNoOpen, kReadError, kChangesOnRead, kOutOfMemory, kAbortOnRead };
    FaultyReader(Fault fault, std::string target, std::string root)
        : fault_(fault), target_(std::move(target)), root_(std::move(root)) {}

    int OpenBeneath(int rootFd, const std::string& path) override {
        if (path == target_ && fault_ == kNoOpen) {
            errno = EACCES;
            return -1;
        }
        const int fd = ContentReader::OpenBeneath(rootFd, path);
        if (path == target_) targetFd_ = fd;
        return fd;
    }
    ssize_t ReadAt(int fd, char* buf, std::size_t n, int64_t offset) override {
        if (fault_ == kAbortOnRead) pump->abort = true;
        if (fd == targetFd_ && fd >= 0) {
            if (fault_ == kReadError) {
                errno = EIO;
                return -1;
            }
            if (fault_ == kOutOfMemory) throw std::bad_alloc();
            if (fault_ == kChangesOnRead && offset >= offsetToChange_) Change();
        }
        return ContentReader::ReadAt(fd, buf, n, offset);
    }
    void Close(int fd) override {
        if (fd == targetFd_) targetFd_ = -1;
        ContentReader::Close(fd);
    }
    void ChangeAt(int64_t offset) { offsetToChange_ = offset; }
    FlagPump* pump = nullptr;

  private:
    // Another program writes to the file: one byte of it, the same as was there.
    void Change() {
        if (changed_.exchange(true)) return;
        const int fd = open((root_ + "/" + target_).c_str(), O_RDWR);
        char c;
        if (fd < 0 || pread(fd, &c, 1, 0) != 1 || pwrite(fd, &c, 1, 0) != 1) ADD_FAILURE();
        struct timespec later[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        futimens(fd, later);
        close(fd);
    }
    // The reader is called by every thread of the crew.
    Fault fault_;
    std::string target_, root_;
    std::atomic<int> targetFd_{-1};
    int64_t offsetToChange_ = 0;
    std::atomic<bool> changed_{false};
};

TEST_F(SameContent, AFileThatCannotBeComparedIsLeftOutAndCounted) {
    HostileTree();
    const Groups whole = Model(t_.path());
    struct {
        FaultyReader::Fault fault;
        const char* target;
        int64_t changeAt;
    } cases[] = {
        {FaultyReader::kNoOpen, "a/copy.txt", 0},
        {FaultyReader::kNoOpen, "a/mid.bin", 0},
        {FaultyReader::kReadError, "b/copy.txt", 0},
        {FaultyReader::kReadError, "b/mid.bin", 0},
        {FaultyReader::kChangesOnRead, "c/copy.txt", 0},       // read whole with its first block
        {FaultyReader::kChangesOnRead, "a/mid.bin", 1 << 20},  // while read side by side
        {FaultyReader::kChangesOnRead, "b/mid.bin", 1 << 20},
        {FaultyReader::kChangesOnRead, "many/3/crowd.dat", 0},
    };
    for (const auto& c : cases) {
        FaultyReader reader(c.fault, c.target, t_.path());
        reader.ChangeAt(c.changeAt);
        const Outcome o = Run(reader);
        ASSERT_TRUE(o.finished) << c.target;
        EXPECT_EQ(o.groups, Without(whole, c.target)) << c.fault << " " << c.target;
        EXPECT_EQ(o.uncompared, 1u) << c.fault << " " << c.target;
    }
}

TEST_F(SameContent, AFileChangedOrGoneSinceTheWalkIsLeftOut) {
    for (const char* d : {"a", "b", "c"}) Bytes(std::string(d) + "/f.txt", "same\n");
    Bytes("a/g.txt", "1");
    Bytes("b/g.txt", "1");
    Bytes("a/u.txt", "1");
    Bytes("b/u.txt", "1");
    // Walked first, then changed: the reader sees the files as the walk did not.
    class AfterWalk : public platform::ContentReader {
      public:
        explicit AfterWalk(const TempDir& t) : t_(t) {}
        int OpenRoot(const std::string& root) override {
            if (!done_) {
                done_ = true;
                unlink((t_ / "b/f.txt").c_str());
                t_.Write("a/g.txt", "2");
                chmod((t_ / "b/u.txt").c_str(), 0);
            }
            return ContentReader::OpenRoot(root);
        }

      private:
        const TempDir& t_;
        bool done_ = false;
    } reader(t_);
    const Outcome o = Run(reader);
    ASSERT_TRUE(o.finished);
    // Root reads a file whatever its permissions: b/u.txt is read as any other.
    const bool root = geteuid() == 0;
    Groups expected = {{"a/f.txt", "c/f.txt"}};
    if (root) expected.insert({"a/u.txt", "b/u.txt"});
    EXPECT_EQ(o.groups, expected);
    EXPECT_EQ(o.uncompared, root ? 2u : 3u);
}

TEST_F(SameContent, AbortStopsTheReadersAndOutOfMemoryIsThrown) {
    HostileTree();
    FlagPump pump;
    FaultyReader aborting(FaultyReader::kAbortOnRead, "", t_.path());
    aborting.pump = &pump;
    const Outcome stopped = Run(aborting, &pump);
    EXPECT_FALSE(stopped.finished);
    EXPECT_TRUE(stopped.groups.empty());
    FaultyReader starved(FaultyReader::kOutOfMemory, "b/mid.bin", t_.path());
    EXPECT_THROW(Run(starved), std::bad_alloc);
}

}  // namespace
}  // namespace search
