// The settings-file path: the executable's path with its extension replaced by ".ini".

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/settingspath.h"
#include "tests/support/asuser.h"
#include "tests/support/mountns.h"
#include "tests/support/tempdir.h"

namespace {

using platform::PathEncoding;
using platform::SettingsPathFor;

struct PathCase {
    const char* name;
    PathEncoding encoding;
    std::string path;
    std::string expected;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsPathTest, ReplacesOnlyTheFileNamesExtension) {
    const PathCase& c = GetParam();
    EXPECT_EQ(SettingsPathFor(c.path, c.encoding), c.expected);
}

// 0x95 0x5C is "表": its trail byte is '\'. 0x83 0x2E cannot occur, but 0x83 0x5C ("ソ") can.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPathTest,
    ::testing::Values(
        PathCase{"dos_exe", PathEncoding::ShiftJis, "C:\\TOOLS\\RUMOXIT.EXE",
                 "C:\\TOOLS\\RUMOXIT.ini"},
        PathCase{"dos_dot_in_directory_only", PathEncoding::ShiftJis, "C:\\TOOLS.V1\\RUMOXIT",
                 "C:\\TOOLS.V1\\RUMOXIT.ini"},
        PathCase{"dos_drive_colon_ends_name", PathEncoding::ShiftJis, "A:RUMOXIT.EXE",
                 "A:RUMOXIT.ini"},
        PathCase{"dos_dot_before_colon", PathEncoding::ShiftJis, "X.Y:RUMOXIT", "X.Y:RUMOXIT.ini"},
        PathCase{"dos_several_dots", PathEncoding::ShiftJis, "C:\\A\\RUMOXIT.OLD.EXE",
                 "C:\\A\\RUMOXIT.OLD.ini"},
        PathCase{"dos_trail_byte_backslash_in_directory", PathEncoding::ShiftJis,
                 "C:\\\x95\x5C.V1\\RUMOXIT.EXE", "C:\\\x95\x5C.V1\\RUMOXIT.ini"},
        PathCase{"dos_trail_byte_backslash_in_extension", PathEncoding::ShiftJis,
                 "C:\\TOOLS\\RUMOXIT.\x83\x5C", "C:\\TOOLS\\RUMOXIT.ini"},
        PathCase{"dos_no_separator", PathEncoding::ShiftJis, "RUMOXIT", "RUMOXIT.ini"},
        PathCase{"host_exe", PathEncoding::Utf8, "/home/u/.local/lib/rumoxit/RUMOXIT.EXE",
                 "/home/u/.local/lib/rumoxit/RUMOXIT.ini"},
        PathCase{"host_dot_in_directory_only", PathEncoding::Utf8, "/opt/rumoxit.v2/RUMOXIT",
                 "/opt/rumoxit.v2/RUMOXIT.ini"},
        // "あ" is E3 81 82 in UTF-8; 0x82 would be a Shift-JIS lead byte swallowing the '.'.
        PathCase{"host_utf8_not_stepped_as_shift_jis", PathEncoding::Utf8, "/d/\xE3\x81\x82.EXE",
                 "/d/\xE3\x81\x82.ini"},
        PathCase{"host_backslash_in_name_is_a_separator", PathEncoding::Utf8, "/d/a.b\\RUMOXIT",
                 "/d/a.b\\RUMOXIT.ini"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsPathLengthTest, DosPathsAreCutAt255HostPathsNever) {
    const std::string dir = "C:\\" + std::string(240, 'D') + "\\";
    const std::string dos = SettingsPathFor(dir + "RUMOXIT.EXE", PathEncoding::ShiftJis);
    EXPECT_EQ(dos.size(), 255u);
    EXPECT_EQ(dos, (dir + "RUMOXIT.ini").substr(0, 255));

    const std::string host = "/" + std::string(300, 'd') + "/RUMOXIT.EXE";
    EXPECT_EQ(SettingsPathFor(host, PathEncoding::Utf8),
              "/" + std::string(300, 'd') + "/RUMOXIT.ini");
}

TEST(ExecutablePathTest, IsTheRealPathOfTheRunningProgram) {
    const std::string exe = platform::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_NE(exe.find("rumoxit_platform_tests"), std::string::npos);
    EXPECT_EQ(platform::SettingsFilePath(), exe + ".ini");  // the test binary has no extension
    test_support::TempDir t;
    platform::SetExecutablePathForTesting(t / "RUMOXIT.EXE");
    EXPECT_EQ(platform::SettingsFilePath(), t / "RUMOXIT.ini");
    platform::SetExecutablePathForTesting("");
    EXPECT_EQ(platform::ExecutablePath(), exe);
}

// Sets or unsets environment variables for one test and puts them back afterwards.
class EnvGuard {
  public:
    void Set(const char* name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

struct ConfigHomeCase {
    const char* name;
    std::optional<std::string> xdgConfigHome, home;
    std::string expected;  // "<passwd>" stands for the user database's home
};

void PrintTo(const ConfigHomeCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigHomeTest : public ::testing::TestWithParam<ConfigHomeCase> {};

TEST_P(ConfigHomeTest, FollowsTheBaseDirectoryRules) {
    const ConfigHomeCase& c = GetParam();
    EnvGuard env;
    env.Set("XDG_CONFIG_HOME", c.xdgConfigHome);
    env.Set("HOME", c.home);
    std::string expected = c.expected;
    if (expected.starts_with("<passwd>")) {
        const struct passwd* pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        expected = std::string(pw->pw_dir) + (std::string(pw->pw_dir) == "/" ? "" : "/") +
                   expected.substr(8);
    }
    EXPECT_EQ(platform::ConfigHome(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigHomeTest,
    ::testing::Values(ConfigHomeCase{"xdg_absolute", "/x/conf", "/h", "/x/conf"},
                      ConfigHomeCase{"xdg_unset", std::nullopt, "/h", "/h/.config"},
                      ConfigHomeCase{"xdg_empty", "", "/h/", "/h/.config"},
                      ConfigHomeCase{"xdg_relative_is_ignored", "conf", "/h", "/h/.config"},
                      ConfigHomeCase{"home_unset_takes_the_user_database", std::nullopt,
                                     std::nullopt, "<passwd>.config"},
                      ConfigHomeCase{"home_relative_takes_the_user_database", "", "h",
                                     "<passwd>.config"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the settings file goes for a program standing in a folder of its own, by what lies
// beside it and what the user may do there. Root, who may read and write anything, hands
// the test to nobody.
constexpr int kNoFile = -1, kAFolder = -2;

struct PlaceCase {
    const char* what;
    int file;       // the mode of RUMOXIT.ini beside the program, kNoFile, or kAFolder
    mode_t folder;  // the program folder's mode
    bool beside;    // where the settings file is: beside the program, or in the config folder
};

TEST(SettingsPlaceTest, BesideTheProgramWhenAFileCanBeReadThereOrTheFolderWritten) {
    if (test_support::RanAsUser()) return;
    const PlaceCase cases[] = {
        {"missing, writable folder", kNoFile, 0755, true},
        {"missing, read-only folder", kNoFile, 0555, false},
        {"readable, writable folder", 0444, 0755, true},
        {"readable, read-only folder", 0444, 0555, true},
        {"writable, read-only folder", 0644, 0555, true},
        {"writable, writable folder", 0644, 0755, true},
        {"unreadable, read-only folder", 0200, 0555, false},
        {"unreadable, writable folder", 0200, 0755, true},
        {"a folder of that name, read-only folder", kAFolder, 0555, false},
    };
    EnvGuard env;
    env.Set("XDG_CONFIG_HOME", "/c");
    for (const PlaceCase& c : cases) {
        test_support::TempDir t;
        const std::string prog = t.Mkdir("prog");
        if (c.file == kAFolder) {
            t.Mkdir("prog/RUMOXIT.ini");
        } else if (c.file != kNoFile) {
            t.Write("prog/RUMOXIT.ini", "[Extensions]\r\n");
            ASSERT_EQ(chmod((t / "prog/RUMOXIT.ini").c_str(), static_cast<mode_t>(c.file)), 0);
        }
        ASSERT_EQ(chmod(prog.c_str(), c.folder), 0);
        EXPECT_EQ(platform::SettingsFilePathFor(t / "prog/RUMOXIT.EXE"),
                  c.beside ? t / "prog/RUMOXIT.ini" : "/c/rumoxit/RUMOXIT.ini")
            << c.what;
        ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    }
}

// Below /usr the package manager's: the configuration folder always, even with a settings
// file there that root may read and write. In a mount namespace of the test's own, a tmpfs
// stands for /usr/local.
TEST(SettingsPlaceTest, AProgramBelowUsrKeepsItsFileInTheConfigFolder) {
    if (geteuid() != 0) {
        // An ordinary user cannot place a file below /usr; the rule is the folder's alone.
        EXPECT_EQ(platform::SettingsFilePathFor("/usr/lib/rumoxit/RUMOXIT.EXE"),
                  platform::ConfigHome() + "/rumoxit/RUMOXIT.ini");
        return;
    }
    const int status = test_support::InMountNamespace([] {
        if (mount("tmpfs", "/usr/local", "tmpfs", 0, nullptr) != 0) return 78;
        if (mkdir("/usr/local/lib", 0755) != 0 || mkdir("/usr/local/lib/rumoxit", 0755) != 0) {
            return 79;
        }
        std::ofstream("/usr/local/lib/rumoxit/RUMOXIT.ini") << "[Extensions]\r\n";
        setenv("XDG_CONFIG_HOME", "/c", 1);
        return platform::SettingsFilePathFor("/usr/local/lib/rumoxit/RUMOXIT.EXE") ==
                       "/c/rumoxit/RUMOXIT.ini"
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0) << "78, 79: the stand-in for /usr/local could not be made";
}

// The rules root meets as root.
TEST(SettingsPlaceTest, BesideAWritableFolderInTheConfigFolderBelowUsr) {
    test_support::TempDir t;
    EnvGuard env;
    env.Set("XDG_CONFIG_HOME", "/c");
    EXPECT_EQ(platform::SettingsFilePathFor(t / "RUMOXIT.EXE"), t / "RUMOXIT.ini");
    // /usr is the package manager's, even for root: the system-wide install never writes
    // beside itself. The file keeps the executable's name.
    EXPECT_EQ(platform::SettingsFilePathFor("/usr/lib/rumoxit/RUMOXIT.EXE"),
              "/c/rumoxit/RUMOXIT.ini");
    EXPECT_EQ(platform::SettingsFilePathFor("/usr/local/lib/rumoxit/OTHER.EXE"),
              "/c/rumoxit/OTHER.ini");
    t.Mkdir("usr");
    EXPECT_EQ(platform::SettingsFilePathFor(t / "usr/RUMOXIT.EXE"), t / "usr/RUMOXIT.ini")
        << "only the system's /usr";
    // A folder that does not exist cannot be written to.
    EXPECT_EQ(platform::SettingsFilePathFor(t / "gone/RUMOXIT.EXE"), "/c/rumoxit/RUMOXIT.ini");
}

TEST(SettingsPlaceTest, MakeSettingsFolderCreatesTheMissingFoldersPrivate) {
    test_support::TempDir t;
    const std::string file = t / "config/rumoxit/RUMOXIT.ini";
    ASSERT_TRUE(platform::MakeSettingsFolder(file));
    for (const char* folder : {"config", "config/rumoxit"}) {
        struct stat st;
        ASSERT_EQ(stat((t / folder).c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(platform::MakeSettingsFolder(file)) << "folders that exist are fine";
    // A file where a folder should be.
    t.Write("plain", "x");
    EXPECT_FALSE(platform::MakeSettingsFolder(t / "plain/rumoxit/RUMOXIT.ini"));
    EXPECT_FALSE(platform::MakeSettingsFolder(t / "plain/RUMOXIT.ini"));
}

}  // namespace
