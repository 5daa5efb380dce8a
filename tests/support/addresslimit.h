// Test code under a limit of the address space (ulimit -v), in a child process of its own so
// that the limit never reaches the test program. The limit is what the child already holds
// plus a room: the same room whatever the test program mapped before.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace test_support {

// The address space this process holds, in bytes (VmSize).
inline std::size_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Limits this process to what it holds plus `room` bytes; false when refused.
inline bool LimitAddressSpace(std::size_t room) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) != 0) return false;
    rl.rlim_cur = AddressSpaceInUse() + room;
    return setrlimit(RLIMIT_AS, &rl) == 0;
}

// Lifts the limit again (the hard limit stays as it was).
inline void UnlimitAddressSpace() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) != 0) return;
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_AS, &rl);
}

// Runs `body` in a child process; GoogleTest assertions there fail the test as usual. The
// body sets the limit itself (LimitAddressSpace), after whatever it prepares without one.
inline void InChildProcess(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in the child (above)";
}

}  // namespace test_support
