// Runs test code in a child process with a mount namespace of its own, so that the mounts it
// makes (bind mounts, tmpfs) never reach the machine.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace test_support {

// The child's exit status is `body`'s result; kNoMountNamespace when namespaces are refused
// here (not root, or a container that forbids them), -1 when the child died. The child has
// only the forking thread: what `body` uses that was made before must have no thread of its
// own at work (a list that holds nothing yet has none; one that was filled has its
// prefaulter, whose lock the child might inherit held).
constexpr int kNoMountNamespace = 77;

inline int InMountNamespace(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(kNoMountNamespace);
        }
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace test_support
