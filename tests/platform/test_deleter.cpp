// The deletion of found files on the real file system: only the file that was found goes,
// whatever happened to its name since, or happens while it is deleted.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/deleter.h"
#include "platform/dirs.h"
#include "tests/support/deleteresult.h"
#include "tests/support/tempdir.h"

namespace {

using test_support::Names;

using platform::Deleter;
using platform::DeleteResult;
using platform::DirIdentity;
using platform::FileIdentity;
using test_support::ReadAll;
using test_support::TempDir;

// The host's file services with what a case needs changed: no birth times (as on file
// systems that keep none, so that the change time is the stamp), no RENAME_NOREPLACE (as on
// NFS and FUSE layers), no hard links (as exFAT), and a step run just before each rename and
// each unlink.
class TestFs : public platform::DirEnumerator {
  public:
    bool hideBirth = false;
    bool noReplaceUnsupported = false;
    bool noLinks = false;
    bool noHandles = false;
    std::function<void(const std::string& from, const std::string& to)> beforeRename;
    std::function<void(const std::string& name)> beforeUnlink;

    int Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) override {
        const int r = DirEnumerator::Statx(dirFd, name, flags, mask, out);
        if (r == 0 && hideBirth) out->stx_mask &= ~STATX_BTIME;
        return r;
    }
    int Rename(int dirFd, const char* from, const char* to, unsigned flags) override {
        if (beforeRename) beforeRename(from, to);
        if (noReplaceUnsupported && flags != 0) {
            errno = EINVAL;
            return -1;
        }
        return DirEnumerator::Rename(dirFd, from, to, flags);
    }
    int HandleStamp(int dirFd, const char* name, int flags, uint32_t* stamp) override {
        if (noHandles) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return DirEnumerator::HandleStamp(dirFd, name, flags, stamp);
    }
    int Link(int dirFd, const char* from, const char* to) override {
        if (noLinks) {
            errno = EPERM;
            return -1;
        }
        return DirEnumerator::Link(dirFd, from, to);
    }
    int Unlink(int dirFd, const char* name) override {
        if (beforeUnlink) beforeUnlink(name);
        return DirEnumerator::Unlink(dirFd, name);
    }
};

}  // namespace

namespace {

struct Mode {
    const char* name;
    bool hideBirth;
    bool noHandles;
    bool noReplaceUnsupported;
    bool noLinks;
};

void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

const Mode kModes[] = {
    {"stamps as the file system gives them", false, false, false, false},
    {"change time and handle", true, false, false, false},
    {"change time alone", true, true, false, false},
    {"no RENAME_NOREPLACE", false, false, true, false},
    {"neither RENAME_NOREPLACE nor hard links nor handles", true, true, true, true}};

// A birth time or a handle tells a file from its successor without holding it.
bool KnownWithoutHolding(const Mode& m) {
    return !m.hideBirth || !m.noHandles;
}

// Without RENAME_NOREPLACE and hard links nothing can go back under its own name without the
// risk of replacing a file made there meanwhile: it goes beside it.
bool GoesBeside(const Mode& m) {
    return m.noReplaceUnsupported && m.noLinks;
}

DirIdentity DirOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

nlink_t LinksOf(int fd) {
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    return st.st_nlink;
}

ino_t InodeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool HasPrivateName(const std::string& dir) {
    for (const std::string& n : Names(dir)) {
        if (n.rfind(".rumoxit-", 0) == 0) return true;
    }
    return false;
}

// Waits until a file made or written from now on gets a later time stamp than `t`: file
// times come from a clock that advances in ticks.
void LetTheClockPass(const platform::Timestamp& t) {
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > t.sec || (now.tv_sec == t.sec && now.tv_nsec > t.nsec)) return;
        sched_yield();
    }
}

void SetWritten(const std::string& path, const platform::Timestamp& t) {
    const struct timespec ts[2] = {{t.sec, t.nsec}, {t.sec, static_cast<long>(t.nsec)}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A marked file "name\nwith\xFF" in "d1/表 x" below the drive's root, deleted through the
// mode's file services.
class DeleterTest : public testing::TestWithParam<Mode> {
  protected:
    void SetUp() override {
        fs_.hideBirth = GetParam().hideBirth;
        fs_.noReplaceUnsupported = GetParam().noReplaceUnsupported;
        fs_.noLinks = GetParam().noLinks;
        fs_.noHandles = GetParam().noHandles;
        dir_ = t_.Mkdir("d1/\xE8\xA1\xA8 x");
        target_ = t_.Write("d1/\xE8\xA1\xA8 x/" + name_, "data");
        found_ = Found(target_);
        steps_ = Steps();
        LetTheClockPass(found_.stamp);
        LetTheClockPass(found_.written);
    }
    void TearDown() override {
        platform::SetUnlinkHookForTesting(nullptr);
        EXPECT_FALSE(HasPrivateName(dir_)) << "a file left under a private name";
    }

    FileIdentity Found(const std::string& path) {
        struct statx stx;
        EXPECT_EQ(
            fs_.Statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, platform::kIdentityMask, &stx),
            0)
            << path;
        platform::FileIdentity id = platform::IdentityOf(stx);
        // As the walk takes it: the handle's stamp where there is no birth time.
        id.hasGeneration =
            !id.born && fs_.HandleStamp(AT_FDCWD, path.c_str(), 0, &id.generation) == 0;
        return id;
    }
    std::vector<platform::DirStep> Steps() const {
        return {{"d1", DirOf(t_ / "d1")}, {"\xE8\xA1\xA8 x", DirOf(dir_)}};
    }
    DeleteResult Delete(const std::string& name, const FileIdentity& found, int* err = nullptr) {
        return deleter_.Delete(t_.path(), root_, steps_, name, found, err);
    }
    DeleteResult Delete() { return Delete(name_, found_); }

    TempDir t_;
    TestFs fs_;
    Deleter deleter_{fs_};
    const std::string name_ = "name\nwith\xFF";
    std::string dir_, target_;
    FileIdentity found_;
    DirIdentity root_ = DirOf(t_.path());
    std::vector<platform::DirStep> steps_;
};

INSTANTIATE_TEST_SUITE_P(Modes, DeleterTest, testing::ValuesIn(kModes));

TEST_P(DeleterTest, DeletesTheFileThatWasFoundOnce) {
    EXPECT_EQ(Delete(), DeleteResult::Deleted);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{});
    EXPECT_EQ(Delete(), DeleteResult::Vanished);
}

// Every way the name can stop naming the file found, and the file overwritten in place:
// the file at the name is left as it is and not counted.
TEST_P(DeleterTest, AFileChangedOrReplacedSinceTheSearchIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string after;  // what the name holds then ("" for a directory)
    } cases[] = {
        {"rewritten in place, same size",
         [&] {
             const int fd = open(target_.c_str(), O_WRONLY);
             ASSERT_EQ(write(fd, "DATA", 4), 4);
             close(fd);
         },
         "DATA"},
        {"appended to, last write set back",
         [&] {
             const int fd = open(target_.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(write(fd, "+", 1), 1);
             close(fd);
             SetWritten(target_, found_.written);
         },
         "data+"},
        {"replaced by another file",
         [&] {
             const std::string fresh = t_.Write("fresh", "OTHER");
             ASSERT_EQ(rename(fresh.c_str(), target_.c_str()), 0);
         },
         "OTHER"},
        {"replaced by a link to it",
         [&] {
             ASSERT_EQ(rename(target_.c_str(), (t_ / "moved").c_str()), 0);
             ASSERT_EQ(symlink((t_ / "moved").c_str(), target_.c_str()), 0);
         },
         "data"},
        {"replaced by a directory",
         [&] {
             ASSERT_EQ(unlink(target_.c_str()), 0);
             ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(target_);
        t_.Write("d1/\xE8\xA1\xA8 x/" + name_, "data");
        found_ = Found(target_);
        LetTheClockPass(found_.stamp);
        LetTheClockPass(found_.written);
        c.change();
        EXPECT_EQ(Delete(), DeleteResult::Replaced);
        EXPECT_TRUE(Exists(target_));
        if (!c.after.empty()) {
            EXPECT_EQ(ReadAll(target_), c.after);
        }
    }
    EXPECT_EQ(ReadAll(t_ / "moved"), "data");
}

// ext4 hands a freed inode number to the next file made in the same place: a new file of
// the same name, size and last write is still not the one found. (Other programs making
// files at the same time may take the number first: the round is then made again.)
TEST_P(DeleterTest, ANewFileOnTheFreedInodeIsNotTheOneFound) {
    bool reused = false;
    for (int round = 0; round < 100 && !reused; ++round) {
        t_.Write("d1/\xE8\xA1\xA8 x/" + name_, "data");
        found_ = Found(target_);
        LetTheClockPass(found_.stamp);
        LetTheClockPass(found_.written);
        ASSERT_EQ(unlink(target_.c_str()), 0);
        t_.Write("d1/\xE8\xA1\xA8 x/" + name_, "DATA");
        reused = InodeOf(target_) == found_.ino;
    }
    if (!reused) GTEST_SKIP() << "this file system does not hand out a freed inode number again";
    SetWritten(target_, found_.written);
    EXPECT_EQ(Delete(), DeleteResult::Replaced);
    EXPECT_EQ(ReadAll(target_), "DATA");
}

// Unlinking one name of a file moves the change time of its other names: two marked names
// of one file are still both deleted, a third, unmarked one stays, and a name written to
// between the two deletions counts as changed.
TEST_P(DeleterTest, TwoMarkedNamesOfOneFileAreBothDeleted) {
    for (const bool writtenBetween : {false, true}) {
        SCOPED_TRACE(writtenBetween ? "written to between" : "untouched");
        const std::string second = t_ / "d1/second", third = t_ / "d1/third";
        ASSERT_EQ(link(target_.c_str(), second.c_str()), 0);
        ASSERT_EQ(link(target_.c_str(), third.c_str()), 0);
        const FileIdentity a = Found(target_), b = Found(second);
        const std::vector<platform::DirStep> d1 = {steps_[0]};
        LetTheClockPass(a.stamp);
        Deleter deleter(fs_);
        EXPECT_EQ(deleter.Delete(t_.path(), root_, steps_, name_, a), DeleteResult::Deleted);
        if (writtenBetween) {
            const int fd = open(second.c_str(), O_WRONLY | O_APPEND);
            ASSERT_EQ(write(fd, "!", 1), 1);
            close(fd);
        }
        EXPECT_EQ(deleter.Delete(t_.path(), root_, d1, "second", b),
                  writtenBetween ? DeleteResult::Replaced : DeleteResult::Deleted);
        EXPECT_FALSE(Exists(target_));
        EXPECT_EQ(Exists(second), writtenBetween);
        EXPECT_TRUE(Exists(third));
        std::filesystem::remove(second);
        std::filesystem::remove(third);
        t_.Write("d1/\xE8\xA1\xA8 x/" + name_, "data");
    }
}

// The file system refuses the unlink (once: putting the file back may take one).
TEST_P(DeleterTest, ARefusedUnlinkPutsTheFileBackUnderItsName) {
    static bool refused;
    refused = false;
    platform::SetUnlinkHookForTesting([](int dirFd, const char* name) {
        if (!refused) {
            refused = true;
            errno = EACCES;
            return -1;
        }
        return unlinkat(dirFd, name, 0);
    });
    int err = 0;
    if (GoesBeside(GetParam())) {
        const std::string aside = name_ + ".rumoxit-set-aside";
        EXPECT_EQ(Delete(name_, found_, &err), DeleteResult::SetAside);
        EXPECT_EQ(Names(dir_), std::vector<std::string>{aside});
        EXPECT_EQ(ReadAll(dir_ + "/" + aside), "data");
    } else {
        EXPECT_EQ(Delete(name_, found_, &err), DeleteResult::Failed);
        EXPECT_EQ(Names(dir_), std::vector<std::string>{name_});
        EXPECT_EQ(ReadAll(target_), "data");
    }
    EXPECT_EQ(err, EACCES);
}

// The root and every directory on the way must be the directories walked: one made anew
// under the same name, or a link in place of one, leads nowhere.
TEST_P(DeleterTest, NothingIsDeletedThroughAnotherDirectoryOfTheSameName) {
    const std::string moved = t_.path() + ".moved";
    struct Case {
        const char* what;
        std::string from;  // moved away, with everything below it
        bool link;         // a link to the moved directory takes its name, else a copy
    } cases[] = {
        {"the drive's root made anew", t_.path(), false},
        {"a directory on the way made anew", t_ / "d1", false},
        {"a directory on the way swapped for a link", t_ / "d1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(rename(c.from.c_str(), moved.c_str()), 0);
        if (c.link) {
            ASSERT_EQ(symlink(moved.c_str(), c.from.c_str()), 0);
        } else {
            std::filesystem::copy(moved, c.from, std::filesystem::copy_options::recursive);
        }
        EXPECT_EQ(Delete(), DeleteResult::Unreachable);
        std::filesystem::remove_all(c.from);
        ASSERT_EQ(rename(moved.c_str(), c.from.c_str()), 0);
        EXPECT_EQ(ReadAll(target_), "data");
    }
}

TEST_P(DeleterTest, RemovesALinkAndNotItsTarget) {
    const std::string link = t_ / "d1/lnk";
    ASSERT_EQ(symlink(target_.c_str(), link.c_str()), 0);
    EXPECT_EQ(deleter_.Delete(t_.path(), root_, {steps_[0]}, "lnk", Found(link)),
              DeleteResult::Deleted);
    EXPECT_FALSE(Exists(link));
    EXPECT_EQ(ReadAll(target_), "data");
}

TEST_P(DeleterTest, RefusesNamesThatLeaveTheDirectory) {
    EXPECT_EQ(deleter_.Delete(t_ / "d1", DirOf(t_ / "d1"),
                              {{"..", root_}, {"d1", steps_[0].id}, steps_[1]}, name_, found_),
              DeleteResult::Unreachable);
    EXPECT_EQ(deleter_.Delete(t_.path(), root_, {steps_[0]}, "\xE8\xA1\xA8 x/" + name_, found_),
              DeleteResult::Failed);
    EXPECT_TRUE(Exists(target_));
}

// Another program swaps an unmarked file onto the name just as it is moved for the check,
// then takes the name itself: the unmarked file is never lost, it stays beside the name.
TEST_P(DeleterTest, AFileWhoseNameWasTakenMeanwhileStaysBesideIt) {
    struct Case {
        std::string name;
        int asideTaken;  // set-aside names already in use
        std::string aside;
    } cases[] = {
        {"F.TXT", 0, "F.TXT.rumoxit-set-aside"},
        {"F.TXT", 1, "F.TXT.rumoxit-set-aside-2"},
    };
    std::string japanese;  // 84 three-byte characters: 252 bytes, cut on a character boundary
    for (int i = 0; i < 84; ++i) japanese += "\xE8\xA1\xA8";
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({japanese, 0, japanese.substr(0, 237) + ".rumoxit-set-aside"});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name.size());
        TempDir d;
        const std::string marked = d / c.name, unmarked = d / "u";
        d.Write(c.name, "marked");
        d.Write("u", "unmarked");
        for (int i = 1; i <= c.asideTaken; ++i) d.Write(c.name + ".rumoxit-set-aside", "taken");
        const FileIdentity found = Found(marked);
        bool swapped = false, taken = false;
        fs_.beforeRename = [&](const std::string& from, const std::string& to) {
            if (!swapped && from == c.name) {
                swapped = true;  // the marked file goes to "u", the unmarked one to its name
                ASSERT_EQ(renameat2(AT_FDCWD, unmarked.c_str(), AT_FDCWD, marked.c_str(),
                                    RENAME_EXCHANGE),
                          0);
            } else if (!taken && to == c.name) {
                taken = true;
                d.Write(c.name, "newcomer");
            }
        };
        EXPECT_EQ(deleter_.Delete(d.path(), DirOf(d.path()), {}, c.name, found),
                  DeleteResult::SetAside);
        fs_.beforeRename = nullptr;
        EXPECT_LE(c.aside.size(), static_cast<std::size_t>(NAME_MAX));
        EXPECT_EQ(ReadAll(d / c.aside), "unmarked");
        EXPECT_EQ(ReadAll(marked), "newcomer");
        EXPECT_EQ(ReadAll(unmarked), "marked");
        EXPECT_FALSE(HasPrivateName(d.path()));
    }
}

// Another process moves an unmarked file onto the marked file's name and off it again, over
// and over, while the delete command runs: whatever the interleaving, the unmarked file is
// never unlinked and nothing is lost. Many rounds, each a fresh race.
TEST_P(DeleterTest, AnUnmarkedFileMovedInAndOutOfTheNameIsNeverUnlinked) {
    int deleted = 0;
    for (int round = 0; round < 300; ++round) {
        TempDir d;
        const std::string marked = d / "M", unmarked = d / "U";
        d.Write("M", "marked");
        d.Write("U", "unmarked");
        const FileIdentity found = Found(marked);
        const int markedFd = open(marked.c_str(), O_RDONLY);
        const int unmarkedFd = open(unmarked.c_str(), O_RDONLY);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t racer = fork();
        ASSERT_GE(racer, 0);
        if (racer == 0) {
            // Swaps the two names, moves the unmarked file onto a free marked name and off it
            // again; never replaces anything, so that whatever goes is the deleter's doing.
            for (long i = 0;; ++i) {
                renameat2(AT_FDCWD, unmarked.c_str(), AT_FDCWD, marked.c_str(), RENAME_EXCHANGE);
                renameat2(AT_FDCWD, unmarked.c_str(), AT_FDCWD, marked.c_str(), RENAME_NOREPLACE);
                renameat2(AT_FDCWD, marked.c_str(), AT_FDCWD, unmarked.c_str(), RENAME_NOREPLACE);
                if (i == 0 && write(ready[1], "r", 1) != 1) _exit(1);
            }
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        Deleter deleter(fs_);
        const DeleteResult result = deleter.Delete(d.path(), DirOf(d.path()), {}, "M", found);
        kill(racer, SIGKILL);
        waitpid(racer, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
        ASSERT_EQ(LinksOf(unmarkedFd), 1u) << "round " << round << ": the unmarked file went";
        ASSERT_EQ(LinksOf(markedFd), result == DeleteResult::Deleted ? 0u : 1u) << round;
        ASSERT_FALSE(HasPrivateName(d.path())) << round;
        deleted += result == DeleteResult::Deleted;
        close(markedFd);
        close(unmarkedFd);
    }
    RecordProperty("deleted", deleted);
}

// The marked name becomes a directory between the check and the move (where the file system
// has no RENAME_NOREPLACE, whatever stands at the name then is moved): the directory goes back
// under its name with everything in it.
TEST_P(DeleterTest, ADirectoryThatTookTheNameGoesBackUnderIt) {
    bool swapped = false;
    fs_.beforeRename = [&](const std::string& from, const std::string&) {
        if (swapped || from != name_) return;
        swapped = true;
        ASSERT_EQ(unlink(target_.c_str()), 0);
        ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
        t_.Write("d1/\xE8\xA1\xA8 x/" + name_ + "/inside", "kept");
    };
    EXPECT_EQ(Delete(), DeleteResult::Replaced);
    EXPECT_EQ(ReadAll(target_ + "/inside"), "kept");
}

// A deletion cut short after the move is finished from its record alone: the file found is
// deleted where a birth time or a handle tells it is still that file, anything else goes back
// under its name, or beside it when the name was taken since.
TEST_P(DeleterTest, ADeletionCutShortAfterTheMoveIsFinishedOrUndone) {
    struct Case {
        const char* what;
        bool swapped;    // another file stood at the name when it was moved
        bool nameTaken;  // a new file took the name since
        bool moved;      // the move was made at all
        DeleteResult result;
    };
    const DeleteResult back =
        GoesBeside(GetParam()) ? DeleteResult::SetAside : DeleteResult::Replaced;
    const Case cases[] = {
        {"the file found", false, false, true,
         KnownWithoutHolding(GetParam()) ? DeleteResult::Deleted : back},
        {"another file that took the name", true, false, true, back},
        {"another file, and the name taken since", true, true, true, DeleteResult::SetAside},
        {"cut before the move", false, false, false, DeleteResult::Vanished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        d.Write("M", "marked");
        platform::DeleteTarget t;
        t.rootDir = d.path();
        t.root = DirOf(d.path());
        t.name = "M";
        t.found = Found(d / "M");
        t.privateName = Deleter::DrawPrivateName();
        if (c.swapped) {
            ASSERT_EQ(unlink((d / "M").c_str()), 0);
            d.Write("M", "unmarked");
        }
        if (c.moved) {
            ASSERT_EQ(rename((d / "M").c_str(), (d / t.privateName).c_str()), 0);
        }
        if (c.nameTaken) d.Write("M", "newcomer");
        const platform::DeleteOutcome out = deleter_.Finish(t);
        EXPECT_EQ(out.result, c.result);
        EXPECT_FALSE(HasPrivateName(d.path()));
        if (c.result == DeleteResult::Deleted) {
            EXPECT_EQ(Names(d.path()), std::vector<std::string>{});
        } else if (c.moved) {
            // Back under its name, or beside it (where the name was taken, or nothing can go
            // back safely).
            const std::string at = out.result == DeleteResult::SetAside ? out.keptAs : "M";
            EXPECT_EQ(ReadAll(d / at), c.swapped ? "unmarked" : "marked");
            if (c.nameTaken) {
                EXPECT_EQ(ReadAll(d / "M"), "newcomer");
            }
        }
    }
}

}  // namespace
