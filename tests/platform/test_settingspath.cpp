// The settings-file path: the executable's path with its extension replaced by ".ini".

#include <gtest/gtest.h>

#include <string>

#include "platform/settingspath.h"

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
    platform::SetExecutablePathForTesting("/x/RUMOXIT.EXE");
    EXPECT_EQ(platform::SettingsFilePath(), "/x/RUMOXIT.ini");
    platform::SetExecutablePathForTesting("");
    EXPECT_EQ(platform::ExecutablePath(), exe);
}

}  // namespace
