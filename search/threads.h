// Starting the core's helper threads (the readers, the crew of search/crew.h, the
// prefaulter). A thread the system will not give -- no room
// for its stack under an address-space limit, no memory, the limit of threads or processes
// reached -- is never an error: whoever asked goes on with the threads it has, down to none,
// and does the work on its own thread, with the same result.
//
// Under a limit of the address space (ulimit -v) a thread costs room the found files may
// need: its stack and, on its first allocation, an arena of the allocator of its own. A
// helper thread is then started only while it takes at most half of the room left, so that
// the threads never leave the search without memory they could have done without.
#pragma once

#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace search {

// Whether a helper thread is worth its room: always where the address space is not limited.
bool RoomForAThread() noexcept;

// Makes `mutex`, not yet used, spin a little before it sleeps in the kernel (glibc's adaptive
// mutex): for a lock held a few dozen nanoseconds at a time by many threads, a sleep and a
// wake-up cost far more than the wait. The condition variables wait on it as on any other.
// Left as it is where the system refuses.
void SpinBeforeSleeping(std::mutex& mutex) noexcept;

// Tells the processor that the thread spins in a loop waiting for another, so that it
// spends less power and leaves the core to its sibling meanwhile.
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// Starts `body` on a thread appended to `threads`; false, with `threads` unchanged, when no
// thread is to be had.
template <class Body>
bool StartThread(std::vector<std::thread>& threads, Body&& body) noexcept {
    if (!RoomForAThread()) return false;
    try {
        threads.emplace_back(std::forward<Body>(body));
        return true;
    } catch (const std::system_error&) {
        return false;  // EAGAIN: no stack, or the limit of threads
    } catch (const std::bad_alloc&) {
        return false;  // the thread's state, or the vector's room
    }
}

// The same for a thread of its own: `thread` must not be running one yet.
template <class Body>
bool StartThread(std::thread& thread, Body&& body) noexcept {
    if (!RoomForAThread()) return false;
    try {
        thread = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace search
