// The delete command's deletions on real file systems made for the test: a full disk, FUSE
// layers without RENAME_NOREPLACE or hard links, a file system remounted read-only halfway,
// and a command killed halfway and finished by the next recovery. Whatever happens, no file
// the user did not mark goes, and none is left under a private name.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/deletejournal.h"
#include "platform/deleter.h"
#include "platform/deletesession.h"
#include "platform/dirs.h"
#include "platform/instanceplace.h"
#include "tests/support/deleteresult.h"
#include "tests/support/scratchfs.h"
#include "tests/support/tempdir.h"

namespace {

using test_support::Names;

using platform::DeleteOutcome;
using platform::DeleteResult;
using platform::DeleteTarget;
using test_support::FsKind;
using test_support::InScratchFs;
using test_support::ReadAll;
using test_support::ScratchFs;

// The host's services, with a step run just before each unlink and a fault put in.
class HookedFs : public platform::DirEnumerator {
  public:
    std::function<void(const std::string& name)> beforeUnlink;
    std::function<void(const std::string& from)> beforeRename;
    int refuseUnlinks = 0;  // of private names, with EACCES

    int Unlink(int dirFd, const char* name) override {
        if (beforeUnlink) beforeUnlink(name);
        if (refuseUnlinks > 0 && platform::Deleter::IsPrivateName(name)) {
            --refuseUnlinks;
            errno = EACCES;
            return -1;
        }
        return DirEnumerator::Unlink(dirFd, name);
    }
    int Rename(int dirFd, const char* from, const char* to, unsigned flags) override {
        if (beforeRename) beforeRename(from);
        return DirEnumerator::Rename(dirFd, from, to, flags);
    }
};

platform::DirIdentity DirOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

std::vector<std::string> PrivateNames(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& n : Names(dir)) {
        if (platform::Deleter::IsPrivateName(n)) found.push_back(n);
    }
    return found;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(close(fd), 0);
}

// The identity a walk that begins well after the file was made takes: on a file system with
// whole-second times a file made by the test just now would be too recent to be told from a
// successor, and never deleted.
platform::FileIdentity FoundLater(platform::DirEnumerator& fs, const std::string& path) {
    struct statx stx;
    EXPECT_EQ(fs.Statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, platform::kIdentityMask, &stx),
              0)
        << path;
    platform::FileIdentity id = platform::IdentityOf(stx);
    const int held = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    id.hasGeneration = !id.born && fs.HandlesLast(held) &&
                       fs.HandleStamp(AT_FDCWD, path.c_str(), 0, &id.generation) == 0;
    close(held);
    id.unsure = platform::IsUnsure(id, time(nullptr) + 60);
    return id;
}

DeleteTarget TargetIn(platform::DirEnumerator& fs, const ScratchFs& scratch, const std::string& dir,
                      const std::string& name) {
    DeleteTarget t;
    t.rootDir = scratch.path();
    t.root = DirOf(scratch.path());
    if (!dir.empty()) t.steps = {{dir, DirOf(scratch / dir)}};
    t.name = name;
    t.found = FoundLater(fs, scratch / (dir.empty() ? name : dir + "/" + name));
    return t;
}

// Runs one delete command over `targets`; the outcomes by target.
std::vector<DeleteOutcome> DeleteAll(platform::DirEnumerator& fs, std::vector<DeleteTarget> targets,
                                     const std::string& journalDir) {
    std::vector<DeleteOutcome> outcomes(targets.size());
    platform::DeleteSession session(
        [&](std::size_t tag, const DeleteOutcome& out) { outcomes[tag] = out; }, fs, {journalDir});
    for (std::size_t i = 0; i < targets.size(); ++i) session.Add(std::move(targets[i]), i);
    session.Finish();
    return outcomes;
}

// The journals of one test, on the machine's own disk: never full when the scratch file
// system is.
class Journals {
  public:
    std::string path() const { return dir_ / "journal"; }

  private:
    test_support::TempDir dir_;
};

// A journal record holds any host name as it is, and nothing but a whole record is read back
// as one (a line cut short at its end never reaches the reader: it has no line end).
TEST(DeleteJournalTest, RecordsRoundTripAndAnythingElseIsRefused) {
    DeleteTarget t;
    t.privateName = platform::Deleter::DrawPrivateName();
    t.rootDir = "/media/usb stick/\xE8\xA1\xA8";
    t.root = {2049, 2};
    t.steps = {
        {"with space", {2049, 12}}, {"new\nline%25\xFF", {2049, 13}}, {"\x01\x7F", {2049, 14}}};
    t.name = "name\twith\r\n%";
    t.found.dev = 2049;
    t.found.ino = 77;
    t.found.size = -1;
    t.found.written = {-5, 999999999};
    t.found.stamp = {1700000000, 1};
    t.found.hasGeneration = true;
    t.found.unsure = true;
    t.found.generation = 0xFFFFFFFF;
    t.onlyWhileLinked = true;
    const std::string line = platform::EncodeDeleteRecord(t);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    DeleteTarget back;
    ASSERT_TRUE(platform::DecodeDeleteRecord(line, back));
    EXPECT_EQ(platform::EncodeDeleteRecord(back), line);
    EXPECT_EQ(back.name, t.name);
    EXPECT_EQ(back.steps[1].name, t.steps[1].name);
    EXPECT_EQ(back.rootDir, t.rootDir);
    EXPECT_TRUE(back.onlyWhileLinked && back.found.unsure && back.found.hasGeneration);

    std::string badPrivate = line;
    badPrivate.replace(2, platform::kPrivatePrefix.size(), ".elsewhere");
    for (const std::string& bad : {line.substr(0, line.rfind(' ')), line + " 1", line + " ",
                                   std::string("x") + line.substr(1), badPrivate, std::string(),
                                   std::string("r"), line.substr(0, 40)}) {
        EXPECT_FALSE(platform::DecodeDeleteRecord(bad, back)) << bad;
    }
}

// Where the journals go, by what the environment gives: the state folder, the session's
// runtime folder, and always, last, the user's private folder, so that a delete without a
// home folder or a session is journaled all the same.
TEST(DeleteJournalTest, PlacesFollowTheEnvironmentAndEndInTheUsersPrivateFolder) {
    const std::string folder = platform::InstanceFolder();
    ASSERT_FALSE(folder.empty());
    const std::string own = folder + "/rumoxit";
    struct Case {
        const char* state;
        const char* home;
        const char* runtime;
        std::vector<std::string> dirs;
    };
    const Case cases[] = {
        {"/s", "/h", "/r", {"/s/rumoxit", "/r/rumoxit", own}},
        {"/s", "/h", folder.c_str(), {"/s/rumoxit", own}},
        {nullptr, "/h", "/r", {"/h/.local/state/rumoxit", "/r/rumoxit", own}},
        {"relative", "/h", nullptr, {"/h/.local/state/rumoxit", own}},
        {nullptr, nullptr, "relative", {own}},
    };
    const auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const std::optional<std::string> saved[] = {keep("XDG_STATE_HOME"), keep("HOME"),
                                                keep("XDG_RUNTIME_DIR")};
    const char* names[] = {"XDG_STATE_HOME", "HOME", "XDG_RUNTIME_DIR"};
    const auto put = [](const char* name, const char* value) {
        value ? setenv(name, value, 1) : unsetenv(name);
    };
    for (const Case& c : cases) {
        put(names[0], c.state);
        put(names[1], c.home);
        put(names[2], c.runtime);
        EXPECT_EQ(platform::JournalDirectories(), c.dirs)
            << (c.state ? c.state : "-") << " " << (c.home ? c.home : "-");
    }
    for (int i = 0; i < 3; ++i) put(names[i], saved[i] ? saved[i]->c_str() : nullptr);
}

// A full file system, its marked files' directory full too: every marked file goes, with its
// content, empty, or under a second name that is not marked, and nothing else.
struct FullCase {
    FsKind kind;
    bool withContent;  // some marked files hold data, whose blocks can be given up
};

void PrintTo(const FullCase& c, std::ostream* os) {
    *os << test_support::FsName(c.kind)
        << (c.withContent ? ", files with content" : ", empty files");
}

class FullDiskTest : public testing::TestWithParam<FullCase> {};

TEST_P(FullDiskTest, TheMarkedFilesAreDeletedAndNothingElse) {
    InScratchFs(GetParam().kind, 24, [&](ScratchFs& scratch) {
        HookedFs fs;
        Journals journals;
        ASSERT_EQ(mkdir((scratch / "d").c_str(), 0755), 0);
        const std::string data(GetParam().withContent ? 20000 : 0, 'x');
        std::vector<std::string> marked, unmarked;
        for (int i = 0; i < 12; ++i) {
            marked.push_back("marked-" + std::to_string(i));
            WriteFile(scratch / ("d/" + marked.back()), i % 3 == 0 ? std::string() : data);
            unmarked.push_back("unmarked-" + std::to_string(i));
            WriteFile(scratch / ("d/" + unmarked.back()), "keep " + std::to_string(i));
        }
        // A marked name whose file has another, unmarked name: that name stays.
        ASSERT_EQ(link((scratch / "d/marked-1").c_str(), (scratch / "d/second-name").c_str()), 0);
        scratch.Fill("d");
        ASSERT_NE(close(open((scratch / "d/a-name-that-does-not-fit-any-more").c_str(),
                             O_CREAT | O_WRONLY, 0644)),
                  0)
            << "the directory still takes a name";
        std::vector<DeleteTarget> targets;
        for (const std::string& n : marked) targets.push_back(TargetIn(fs, scratch, "d", n));
        targets[1].onlyWhileLinked = true;
        const std::vector<DeleteOutcome> out = DeleteAll(fs, targets, journals.path());
        for (std::size_t i = 0; i < marked.size(); ++i) {
            EXPECT_EQ(out[i].result, DeleteResult::Deleted) << marked[i] << ": " << out[i].error;
        }
        const std::vector<std::string> left = Names(scratch / "d");
        for (const std::string& n : marked) {
            EXPECT_FALSE(std::binary_search(left.begin(), left.end(), n)) << n;
        }
        for (std::size_t i = 0; i < unmarked.size(); ++i) {
            EXPECT_EQ(ReadAll(scratch / ("d/" + unmarked[i])), "keep " + std::to_string(i));
        }
        EXPECT_EQ(ReadAll(scratch / "d/second-name"), data);
        EXPECT_EQ(PrivateNames(scratch / "d"), std::vector<std::string>{});
    });
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, FullDiskTest,
    testing::Values(FullCase{FsKind::Ext4, true}, FullCase{FsKind::Ext4, false},
                    FullCase{FsKind::Ext2Small, true}, FullCase{FsKind::Ext2Small, false},
                    FullCase{FsKind::Ext4Small, true}, FullCase{FsKind::BindfsExt4, true},
                    FullCase{FsKind::Btrfs, true}, FullCase{FsKind::Xfs, true}));

// On FUSE layers without RENAME_NOREPLACE (bindfs) and also without hard links (exFAT through
// FUSE), whatever stood at the marked name when it was moved goes back under its name where
// that cannot replace a file made there meanwhile, and else beside it under a name the user
// is told; a marked file whose unlink is refused too.
struct FuseCase {
    const char* what;
    FsKind kind;
    std::function<void(ScratchFs&)> swap;  // run just before the move; null: none
    int refusedUnlinks;
    DeleteResult result;
    const char* at;       // where the file that stood at the name is then
    const char* content;  // and what it holds ("" for a directory)
};

void PrintTo(const FuseCase& c, std::ostream* os) {
    *os << c.what << " on " << test_support::FsName(c.kind);
}

void SwapInDirectory(ScratchFs& s) {
    ASSERT_EQ(unlink((s / "M").c_str()), 0);
    ASSERT_EQ(mkdir((s / "M").c_str(), 0755), 0);
    WriteFile(s / "M/inside", "kept");
}

void SwapInFile(ScratchFs& s) {
    ASSERT_EQ(rename((s / "U").c_str(), (s / "M").c_str()), 0);
}

class FuseTest : public testing::TestWithParam<FuseCase> {};

TEST_P(FuseTest, WhatStoodAtTheNameIsNeverHidden) {
    const FuseCase& c = GetParam();
    InScratchFs(c.kind, 24, [&](ScratchFs& scratch) {
        HookedFs fs;
        Journals journals;
        WriteFile(scratch / "M", "marked");
        WriteFile(scratch / "U", "unmarked");
        DeleteTarget t = TargetIn(fs, scratch, "", "M");
        bool swapped = false;
        fs.beforeRename = [&](const std::string& from) {
            if (c.swap && !swapped && from == "M") {
                swapped = true;
                c.swap(scratch);
            }
        };
        fs.refuseUnlinks = c.refusedUnlinks;
        const std::vector<DeleteOutcome> out = DeleteAll(fs, {t}, journals.path());
        EXPECT_EQ(out[0].result, c.result);
        if (c.result == DeleteResult::SetAside) {
            EXPECT_EQ(out[0].keptAs, c.at);
        }
        if (c.content[0] != '\0') {
            EXPECT_EQ(ReadAll(scratch / c.at), c.content);
        } else {
            EXPECT_EQ(ReadAll(scratch / (std::string(c.at) + "/inside")), "kept");
        }
        EXPECT_EQ(PrivateNames(scratch.path()), std::vector<std::string>{});
    });
}

INSTANTIATE_TEST_SUITE_P(
    Layers, FuseTest,
    testing::Values(FuseCase{"a directory took the name", FsKind::Bindfs, SwapInDirectory, 0,
                             DeleteResult::Replaced, "M", ""},
                    FuseCase{"a directory took the name", FsKind::Exfat, SwapInDirectory, 0,
                             DeleteResult::Replaced, "M", ""},
                    FuseCase{"an unmarked file took the name", FsKind::Bindfs, SwapInFile, 0,
                             DeleteResult::Replaced, "M", "unmarked"},
                    FuseCase{"an unmarked file took the name", FsKind::Exfat, SwapInFile, 0,
                             DeleteResult::SetAside, "M.rumoxit-set-aside", "unmarked"},
                    FuseCase{"the unlink refused", FsKind::Bindfs, nullptr, 1, DeleteResult::Failed,
                             "M", "marked"},
                    FuseCase{"the unlink refused", FsKind::Exfat, nullptr, 1,
                             DeleteResult::SetAside, "M.rumoxit-set-aside", "marked"}));

// Where times are whole seconds and there is no birth time (ext2, ext4 with 128-byte
// inodes), the handle's stamp (the inode's generation) tells a file made anew on the same
// inode number, in the same second and with the same size, from the one found; the file found
// itself, untouched, is deleted.
TEST(CoarseTimesTest, TheHandleTellsASuccessorFromTheFileFound) {
    for (FsKind kind : {FsKind::Ext2Small, FsKind::Ext4Small}) {
        SCOPED_TRACE(test_support::FsName(kind));
        InScratchFs(kind, 16, [&](ScratchFs& scratch) {
            HookedFs fs;
            platform::Deleter deleter(fs);
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE(round);
                WriteFile(scratch / "F", "same");
                DeleteTarget t = TargetIn(fs, scratch, "", "F");
                ASSERT_TRUE(t.found.hasGeneration);
                ASSERT_EQ(unlink((scratch / "F").c_str()), 0);
                WriteFile(scratch / "F", "SAME");
                EXPECT_EQ(deleter.Delete(t).result, DeleteResult::Replaced);
                EXPECT_EQ(ReadAll(scratch / "F"), "SAME");
                t = TargetIn(fs, scratch, "", "F");
                EXPECT_EQ(deleter.Delete(t).result, DeleteResult::Deleted);
            }
        });
    }
}

// The file system goes read-only between the move and the unlink: the file stays under its
// private name, the command says so, and its journal lets a recovery finish the deletion once
// the file system is writable again.
TEST(InterruptedDeleteTest, AReadOnlyRemountIsFinishedByTheNextRecovery) {
    for (FsKind kind : {FsKind::Ext4, FsKind::Ext2Small}) {
        SCOPED_TRACE(test_support::FsName(kind));
        InScratchFs(kind, 16, [&](ScratchFs& scratch) {
            HookedFs fs;
            Journals journals;
            WriteFile(scratch / "M", "marked");
            WriteFile(scratch / "U", "unmarked");
            fs.beforeUnlink = [&](const std::string& name) {
                if (platform::Deleter::IsPrivateName(name)) {
                    ASSERT_TRUE(scratch.SetReadOnly(true));
                }
            };
            const std::string journal = journals.path();
            const std::vector<DeleteOutcome> out =
                DeleteAll(fs, {TargetIn(fs, scratch, "", "M")}, journal);
            ASSERT_EQ(out[0].result, DeleteResult::Stranded);
            EXPECT_EQ(out[0].error, EROFS);
            EXPECT_EQ(PrivateNames(scratch.path()), std::vector<std::string>{out[0].keptAs});
            EXPECT_EQ(Names(journal).size(), 1u) << "the journal stays for the recovery";

            fs.beforeUnlink = nullptr;
            EXPECT_EQ(platform::RecoverDeletions(fs, {journal}).pending, 1u) << "still read-only";
            ASSERT_TRUE(scratch.SetReadOnly(false));
            const platform::Recovery r = platform::RecoverDeletions(fs, {journal});
            EXPECT_EQ(r.deleted, 1u);
            EXPECT_EQ(Names(scratch.path()), (std::vector<std::string>{"U", "lost+found"}));
            EXPECT_EQ(Names(journal), std::vector<std::string>{});
        });
    }
}

// A delete command killed at the worst moment, its file moved and not yet unlinked: the next
// recovery finishes it. The file found is deleted where its birth time or its handle tells it
// is still that file, and otherwise goes back under its name; every file after it is as it
// was, and no private name is left.
struct KillCase {
    FsKind kind;
    bool finished;  // the moved file is deleted by the recovery (else put back)
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << test_support::FsName(c.kind);
}

class KilledDeleteTest : public testing::TestWithParam<KillCase> {};

TEST_P(KilledDeleteTest, NoPrivateNameIsLeftAfterTheNextRecovery) {
    constexpr int kFiles = 300, kKilledAt = 150;
    InScratchFs(GetParam().kind, 32, [&](ScratchFs& scratch) {
        HookedFs fs;
        Journals journals;
        ASSERT_EQ(mkdir((scratch / "d").c_str(), 0755), 0);
        std::vector<DeleteTarget> targets;
        for (int i = 0; i < kFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "m%03d", i);
            WriteFile(scratch / ("d/" + std::string(name)), name);
            WriteFile(scratch / ("d/u" + std::string(name + 1)), "unmarked");
            targets.push_back(TargetIn(fs, scratch, "d", name));
        }
        const std::string journal = journals.path();
        const pid_t pid = fork();
        if (pid == 0) {
            int unlinks = 0;
            fs.beforeUnlink = [&](const std::string& name) {
                if (platform::Deleter::IsPrivateName(name) && ++unlinks == kKilledAt) {
                    raise(SIGKILL);
                }
            };
            DeleteAll(fs, targets, journal);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the command was to be killed halfway";
        ASSERT_EQ(PrivateNames(scratch / "d").size(), 1u);

        const platform::Recovery r = platform::RecoverDeletions(fs, {journal});
        EXPECT_EQ(r.deleted + r.putBack, 1u);
        EXPECT_EQ(r.pending, 0u);
        EXPECT_EQ(PrivateNames(scratch / "d"), std::vector<std::string>{});
        EXPECT_EQ(Names(journal), std::vector<std::string>{});
        const std::vector<std::string> left = Names(scratch / "d");
        for (int i = 0; i < kFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "m%03d", i);
            const bool gone = i < kKilledAt - 1 || (i == kKilledAt - 1 && GetParam().finished);
            EXPECT_EQ(std::binary_search(left.begin(), left.end(), name), !gone) << name;
            EXPECT_EQ(ReadAll(scratch / ("d/u" + std::string(name + 1))), "unmarked");
        }
    });
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KilledDeleteTest,
                         testing::Values(KillCase{FsKind::Tmpfs, true},
                                         KillCase{FsKind::Ext2Small, true},
                                         KillCase{FsKind::Bindfs, false}));

}  // namespace
