// Living under a limit of the address space (ulimit -v).
//
// Qt paints large areas on a pool of threads of its own, started when first needed and ended
// when idle, and it waits for ever for a thread that could not start. Under a limit the
// program therefore keeps room for those threads: its threads take less room each (one
// allocator arena for all, smaller stacks), and a task that could take all the room, such as
// a search, runs beside a reserve that it cannot use and that is given back when it ends.
// Where the address space is not limited none of this does anything.
#pragma once

#include <cstddef>

namespace platform {

// Room in the address space held back from one task for what must run after it: addresses
// mapped without access, no memory.
class AddressSpaceReserve {
  public:
    // Holds as much of `bytes` as can be had, where a limit is set (else nothing).
    explicit AddressSpaceReserve(std::size_t bytes) noexcept;
    AddressSpaceReserve(const AddressSpaceReserve&) = delete;
    AddressSpaceReserve& operator=(const AddressSpaceReserve&) = delete;
    ~AddressSpaceReserve() { Release(); }

    // Gives the room back; the reserve then holds nothing.
    void Release() noexcept;
    std::size_t Held() const { return bytes_; }

  private:
    void* base_ = nullptr;
    std::size_t bytes_ = 0;
};

// The address space a thread started with the default attributes takes for its stack and
// its guard page, in bytes.
std::size_t ThreadStackBytes() noexcept;

// Under a limit, makes the threads started from now on cheap in room: every thread
// allocates from the one arena of the process (an arena of its own would hold 64 MiB of
// addresses that the allocator never gives back), and a thread's stack is 1 MiB unless
// whoever starts it asks otherwise (no thread of the program needs more; the default is
// the stack limit, 8 MiB). Call it first thing in main: the allocator fixes its number of
// arenas once it has made eight, and no later call changes that. Costs some speed only.
void SettleThreadsUnderALimit() noexcept;

// The same whether or not a limit is set, for a process that is given its limit later.
void SettleThreadsForALimit() noexcept;

}  // namespace platform
