// Tests of what an ordinary user may not do (root may write anywhere, and CI runs as root).
// Run as root, such a test hands itself to a child process of the same test program that
// runs only this test as the unprivileged user nobody (uid and gid 65534, no other groups),
// set in the child between fork and exec, and takes on the child's result and output:
//
//     TEST_F(SomeTest, X) {
//         if (test_support::RanAsUser()) return;
//         ...the test as an ordinary user meets it...
//     }
//
// The child is a fresh process (a test program with windows keeps its X connection and
// threads to itself), started from a copy of the program in a folder of its own, so that the
// build tree's permissions do not matter, with HOME and XDG_RUNTIME_DIR folders of nobody's.
// A fixture whose SetUp or TearDown does what only the test should do leaves that out when
// HandsTestsToUser() is true.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace test_support {

constexpr uid_t kNobody = 65534;

inline bool HandsTestsToUser() {
    return geteuid() == 0;
}

namespace as_user {

// The environment of the child: this one with HOME and XDG_RUNTIME_DIR replaced.
inline std::vector<std::string> ChildEnvironment(const std::string& home,
                                                 const std::string& runtime) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        if (var.starts_with("HOME=") || var.starts_with("XDG_RUNTIME_DIR=")) continue;
        env.push_back(var);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    return env;
}

inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace as_user

// True when this process is root: the current test has then been run in a child as nobody,
// its failures made this test's, and the caller returns at once. False otherwise: the test
// runs here, as the ordinary user this process is.
inline bool RanAsUser() {
    if (!HandsTestsToUser()) return false;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    TempDir work;
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string exe = work / "test-program";
    fs::copy_file("/proc/self/exe", exe, ec);
    EXPECT_FALSE(ec) << "cannot copy the test program: " << ec.message();
    const std::string home = work.Mkdir("home"), runtime = work.Mkdir("runtime");
    const bool ready =
        !ec && chmod(work.path().c_str(), 0755) == 0 && chmod(exe.c_str(), 0755) == 0 &&
        chmod(home.c_str(), 0700) == 0 && chmod(runtime.c_str(), 0700) == 0 &&
        chown(home.c_str(), kNobody, kNobody) == 0 && chown(runtime.c_str(), kNobody, kNobody) == 0;
    if (!ready) {
        ADD_FAILURE() << "cannot prepare a folder for the test as nobody";
        return true;
    }
    const std::string log = work / "output";
    std::vector<std::string> args = {exe, "--gtest_filter=" + name, "--gtest_color=no"};
    std::vector<std::string> env = as_user::ChildEnvironment(home, runtime);
    std::vector<char*> argv = as_user::Pointers(args), envp = as_user::Pointers(env);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls until exec: the parent may have threads.
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(work.path().c_str()) != 0 ||
            setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (out >= 0) close(out);
    int status = 0;
    const bool waited = pid > 0 && waitpid(pid, &status, 0) == pid;
    const std::string output = ReadAll(log);
    const bool passed = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        output.find("[  PASSED  ] 1 test.") != std::string::npos;
    if (!passed) {
        ADD_FAILURE() << "as nobody, " << name << " failed (status " << status << "):\n" << output;
    } else {
        std::printf("ran as nobody (uid %u)\n", static_cast<unsigned>(kNobody));
    }
    return true;
}

}  // namespace test_support
