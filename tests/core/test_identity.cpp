// The identity a walk records for a file on each kind of file system, and what the deletion
// makes of it: a file made in the found file's place since, or changed in the second it was
// found, is never taken for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/deleter.h"
#include "platform/dirs.h"
#include "search/filelist.h"
#include "search/walker.h"
#include "tests/support/counting_pump.h"
#include "tests/support/deleteresult.h"
#include "tests/support/scratchfs.h"
#include "tests/support/tempdir.h"

namespace search {
namespace {

using test_support::FsKind;
using test_support::ScratchFs;

struct IdentityCase {
    FsKind kind;
    bool born;    // a birth time
    bool handle;  // else a handle's stamp beside the change time
    bool coarse;  // whole-second times: a file just made is unsure, and never deleted
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << test_support::FsName(c.kind);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(close(fd), 0);
}

// The file "F" of a walk over the scratch file system.
platform::FileIdentity Walked(const ScratchFs& s, FileList& list) {
    NullPump pump;
    AllFileSearchCore(list, 'x', s.path(), pump);
    for (PFileNode n = list.Head()->Next; n->Next; n = n->Next) {
        if (n->Name() == "F") return FoundIdentity(*n);
    }
    ADD_FAILURE() << "F not found";
    return {};
}

class IdentityTest : public testing::TestWithParam<IdentityCase> {
  protected:
    void SetUp() override { SetExtPattern("*"); }
};

TEST_P(IdentityTest, AFileMadeInItsPlaceIsNeverTheOneFound) {
    const IdentityCase& c = GetParam();
    test_support::InScratchFs(c.kind, 16, [&](ScratchFs& s) {
        platform::Deleter deleter;
        platform::DeleteTarget t;
        t.rootDir = s.path();
        struct stat st;
        ASSERT_EQ(stat(s.path().c_str(), &st), 0);
        t.root = {st.st_dev, st.st_ino};
        t.name = "F";
        // Twenty rounds: found, removed, made anew with the same size at once, most often in
        // the same second and on the same inode number.
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            WriteFile(s / "F", "same");
            FileList list;
            t.found = Walked(s, list);
            EXPECT_EQ(t.found.born, c.born);
            EXPECT_EQ(t.found.hasGeneration, c.handle);
            EXPECT_EQ(t.found.unsure, c.coarse);
            ASSERT_EQ(unlink((s / "F").c_str()), 0);
            WriteFile(s / "F", "SAME");
            EXPECT_EQ(deleter.Delete(t).result, platform::DeleteResult::Replaced);
            EXPECT_EQ(test_support::ReadAll(s / "F"), "SAME");
        }
    });
}

INSTANTIATE_TEST_SUITE_P(FileSystems, IdentityTest,
                         testing::Values(IdentityCase{FsKind::Ext4, true, false, false},
                                         IdentityCase{FsKind::Tmpfs, true, false, false},
                                         IdentityCase{FsKind::Xfs, true, false, false},
                                         IdentityCase{FsKind::Btrfs, true, false, false},
                                         IdentityCase{FsKind::Ext2Small, false, true, true},
                                         IdentityCase{FsKind::Ext4Small, false, true, true},
                                         IdentityCase{FsKind::Ramfs, false, false, false},
                                         IdentityCase{FsKind::Bindfs, false, false, false},
                                         IdentityCase{FsKind::Exfat, false, false, true}));

}  // namespace
}  // namespace search
