/*
 * Holds back address space under an RLIMIT_AS limit by mapping inaccessible pages, and lowers what
 * later threads take by changing the process-wide allocator and thread defaults, so those defaults
 * must be set before the threads start.
 */
#include "platform/addressreserve.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

namespace platform {

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool AddressSpaceLimited() noexcept {
    struct rlimit rl;
    return getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY;
}

}  // namespace

AddressSpaceReserve::AddressSpaceReserve(std::size_t bytes) noexcept {
    if (!AddressSpaceLimited()) return;
    // Halving finds the most there is to within a factor of two; below 1 MiB a reserve is
    // worth nothing to a thread.
    for (std::size_t size = bytes; size >= kMiB; size /= 2) {
        // PROT_NONE pages count against the limit although they can't be used. Asked for 8 MiB
        // where only 3 MiB fits, the loop fails at 8 and 4 and holds 2.
        void* p =
            mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) continue;
        base_ = p;
        bytes_ = size;
        return;
    }
}

void AddressSpaceReserve::Release() noexcept {
    // Clearing both fields lets the destructor run after an explicit Release without unmapping
    // twice.
    if (base_ != nullptr) munmap(base_, bytes_);
    base_ = nullptr;
    bytes_ = 0;
}

std::size_t ThreadStackBytes() noexcept {
    pthread_attr_t attr;
    // This figure stands when the defaults can't be read.
    std::size_t stack = 8 * kMiB;
    if (pthread_getattr_default_np(&attr) == 0) {
        std::size_t size = 0, guard = 0;
        if (pthread_attr_getstacksize(&attr, &size) == 0) stack = size;
        if (pthread_attr_getguardsize(&attr, &guard) == 0) stack += guard;
        pthread_attr_destroy(&attr);
    }
    return stack;
}

void SettleThreadsForALimit() noexcept {
    mallopt(M_ARENA_MAX, 1);
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) return;
    if (pthread_attr_setstacksize(&attr, kMiB) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

void SettleThreadsUnderALimit() noexcept {
    if (AddressSpaceLimited()) SettleThreadsForALimit();
}

}  // namespace platform
