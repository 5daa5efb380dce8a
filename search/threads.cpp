#include "search/threads.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/addressreserve.h"

namespace search {

namespace {

// The room a thread's allocations are granted beside its stack: as much as the allocator's
// own arena for a thread would take (64 MiB on a 64-bit system), though under a limit the
// program's threads share one (platform::SettleThreadsUnderALimit).
constexpr std::size_t kAllocatorArena = std::size_t{64} << 20;

// The address space the process holds, in bytes, from /proc/self/statm (read without taking
// memory); 0 when it cannot be read.
std::size_t AddressSpaceInUse() noexcept {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    std::size_t pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        pages = pages * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

bool RoomForAThread() noexcept {
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return true;
    const std::size_t used = AddressSpaceInUse();
    if (used == 0 || used >= rl.rlim_cur) return false;  // unknown, or none left
    return platform::ThreadStackBytes() + kAllocatorArena <= (rl.rlim_cur - used) / 2;
}

void SpinBeforeSleeping(std::mutex& mutex) noexcept {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return;
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP) == 0) {
        pthread_mutex_destroy(mutex.native_handle());
        pthread_mutex_init(mutex.native_handle(), &attr);
    }
    pthread_mutexattr_destroy(&attr);
}

}  // namespace search
