// The folder of the one-instance mark and the identity of a settings file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/instanceplace.h"
#include "tests/support/tempdir.h"

namespace {

using test_support::TempDir;

// What stands at <run>/<uid> and at <tmp>/rumoxit-<uid> before the call, and the folder
// the mark then goes to; the environment never counts.
TEST(InstanceFolderTest, TheLoginRuntimeFolderElseAPrivateFolderOfTheUsersOwn) {
    // What gets put at a candidate path before the call. kPrivate and kOpen are both folders of
    // the current user and differ only in mode, 0700 against 0755.
    enum Stands { kNothing, kPrivate, kOpen, kLink, kFile };
    enum Answer { kSession, kOwn, kNone };
    const struct {
        const char* what;
        Stands session, own;
        Answer answer;
    } cases[] = {
        {"the login manager's folder", kPrivate, kNothing, kSession},
        {"no login folder: made private", kNothing, kNothing, kOwn},
        {"no login folder: the one made before", kNothing, kPrivate, kOwn},
        {"a login folder others may enter", kOpen, kNothing, kOwn},
        {"a link in place of the login folder", kLink, kNothing, kOwn},
        {"a file in place of the login folder", kFile, kNothing, kOwn},
        {"an own folder others may enter", kNothing, kOpen, kNone},
        {"a link in place of the own folder", kNothing, kLink, kNone},
        {"a file in place of the own folder", kNothing, kFile, kNone},
    };
    const std::string uid = std::to_string(geteuid());
    for (const auto& c : cases) {
        TempDir t;
        const std::string run = t.Mkdir("run"), tmp = t.Mkdir("tmp"), elsewhere = t.Mkdir("x");
        // The link cases point here, so the target is itself a private folder of the user. A
        // refusal then comes from the link, not from what it leads to.
        ASSERT_EQ(chmod(elsewhere.c_str(), 0700), 0);
        // Returns void because the ASSERT macros need that; a failed one leaves only this lambda,
        // and the test runs on.
        const auto make = [&](Stands s, const std::string& at) {
            switch (s) {
                case kNothing:
                    return;
                case kPrivate:
                    ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
                    return;
                case kOpen:
                    ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
                    return;
                case kLink:
                    ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
                    return;
                case kFile:
                    // Write takes a path relative to the temporary folder, so the prefix and its
                    // slash are cut off: run/<uid> remains.
                    t.Write(at.substr(t.path().size() + 1), "");
                    return;
            }
        };
        make(c.session, run + "/" + uid);
        make(c.own, tmp + "/rumoxit-" + uid);
        const std::string want = c.answer == kSession ? run + "/" + uid
                                 : c.answer == kOwn   ? tmp + "/rumoxit-" + uid
                                                      : std::string();
        // Points at a folder that would pass as private, so a lookup that heeded the variable
        // would answer with it and miss the expected path.
        setenv("XDG_RUNTIME_DIR", elsewhere.c_str(), 1);
        EXPECT_EQ(platform::InstanceFolderIn(run, tmp), want) << c.what;
        unsetenv("XDG_RUNTIME_DIR");
        // The first call may have made the own folder. This one finds it standing and must accept
        // it, with the variable now unset.
        EXPECT_EQ(platform::InstanceFolderIn(run, tmp), want) << c.what << ", asked again";
        if (c.answer == kOwn) {
            struct stat st;
            // lstat looks at the entry itself, so a link to a 0700 folder would not pass for the
            // folder.
            ASSERT_EQ(lstat(want.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
        }
    }
}

// Root may make a folder another user's: the own folder is then not used.
TEST(InstanceFolderTest, AnotherUsersFolderIsNotUsed) {
    // GTEST_SUCCEED does not end the test, so the return is needed; without root the chown calls
    // below would fail.
    if (geteuid() != 0) {
        GTEST_SUCCEED() << "only root can give a folder to another user";
        return;
    }
    TempDir t;
    const std::string run = t.Mkdir("run"), tmp = t.Mkdir("tmp");
    // Both names end in 0 because the effective user id is 0 from here on.
    const std::string theirs = tmp + "/rumoxit-0", session = run + "/0";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(session.c_str(), 0700), 0);
    // Mode 0700 stays as it was, so the owner is all that sets these folders apart from accepted
    // ones.
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(session.c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::InstanceFolderIn(run, tmp), "");
}

// One file, however it is reached: through a link to its folder, or before it exists.
TEST(SettingsFileIdentityTest, TheRealPathOfTheFileOrOfItsFolder) {
    TempDir t;
    t.Mkdir("real");
    ASSERT_EQ(symlink((t / "real").c_str(), (t / "link").c_str()), 0);
    const std::string real = t / "real/RUMOXIT.ini";
    EXPECT_EQ(platform::SettingsFileIdentity(t / "link/RUMOXIT.ini"), real) << "not made yet";
    t.Write("real/RUMOXIT.ini", "");
    EXPECT_EQ(platform::SettingsFileIdentity(t / "link/RUMOXIT.ini"), real);
    // link/.. is the parent of real, which is the temporary folder, so the second link leads to
    // the same file.
    EXPECT_EQ(platform::SettingsFileIdentity(t / "link/../link/RUMOXIT.ini"), real);
    // With no folder to resolve, the path comes back as given.
    EXPECT_EQ(platform::SettingsFileIdentity(t / "gone/RUMOXIT.ini"), t / "gone/RUMOXIT.ini");
}

}  // namespace
