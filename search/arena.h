// Memory for the found-file list: nodes, directory records and text are carved from one
// contiguous stretch of address space and released together when the list goes. No
// per-file heap allocation, and no per-allocation bookkeeping.
//
// The stretch is reserved without memory behind it (PROT_NONE, so no overcommit charge
// either) and made usable block by block (2 MiB, one huge page) as the list grows. Under a
// limit of the address space (ulimit -v), where a reservation counts as used, only what is
// usable is reserved, and the reservation grows in place, in a place kept with room to grow
// to the whole stretch: the rest of the space stays for the thread stacks and the heap. Being one
// stretch, any place in it is a 32-bit number of 8-byte units from its start (Handle, At),
// and a node can name its directory record by a 32-bit distance: what keeps the nodes small.
// While one block is being filled, the next is made usable and faulted in on a thread of the
// arena's own, so that the thread that fills the list -- the GUI thread in the window -- never
// waits for the kernel to find and clear a fresh huge page.
//
// Also here: Stretch, the same reserve-and-grow memory for one growing array (the ordering's
// keys), which never copies on growth and so never holds two copies at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace search {

class Stretch;

// Makes memory usable and faults it in ahead of its use, on a thread of its own (started on
// the first request). Requests are hints: one not served before the memory is used costs
// nothing but the work the user of the memory would have done anyway. Changing a mapping
// takes the process's memory-map lock for writing, which waits for every page fault in
// flight on any thread; done here, that wait is never the filling thread's.
class Prefaulter {
  public:
    Prefaulter() = default;
    Prefaulter(const Prefaulter&) = delete;
    Prefaulter& operator=(const Prefaulter&) = delete;
    ~Prefaulter();

    // Asks that `stretch` be usable up to `bytes` and faulted in. `stretch` must outlive
    // this prefaulter.
    void Request(Stretch* stretch, std::size_t bytes);

  private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    Stretch* stretch_ = nullptr;  // the one request waiting (a newer one replaces it)
    std::size_t bytes_ = 0;
    bool stop_ = false;
    bool started_ = false;
    std::thread thread_;
};

// An address range reserved whole and made usable from its start as it is needed. One
// thread uses it; with a prefaulter, that thread and the prefaulter's may both make it
// usable (under the stretch's own lock).
class Stretch {
  public:
    static constexpr std::size_t kBlock = std::size_t{2} << 20;  // one huge page
    // Room for up to `maxBytes` (rounded up to a block): reserved whole where the address
    // space is not limited, else in steps as it grows (std::bad_alloc when not even the
    // first can be had). `prefault`, when given, backs the memory by huge pages, made
    // usable a block at a time (and Ahead works); without, the memory grows in ordinary
    // pages, by a multiple of `step` bytes (a multiple of the page size) and by at least a
    // quarter of what is usable.
    explicit Stretch(std::size_t maxBytes, Prefaulter* prefault = nullptr,
                     std::size_t step = kBlock);
    Stretch(const Stretch&) = delete;
    Stretch& operator=(const Stretch&) = delete;
    ~Stretch();

    char* base() const { return base_; }
    std::size_t Usable() const { return usable_.load(std::memory_order_acquire); }
    // The most it can hold.
    std::size_t Capacity() const { return limit_; }
    // Address space it holds now: the capacity, or, reserved in steps, about what is usable.
    std::size_t Held() const;
    // Makes [base, base + bytes) usable; std::bad_alloc beyond the capacity or when the
    // system refuses the memory.
    void Grow(std::size_t bytes);
    // Asks the prefaulter to make [base, base + bytes) usable and fault it in ahead of its
    // use; a hint, that does nothing without a prefaulter or when the memory is refused.
    void Ahead(std::size_t bytes);
    // Gives the pages from `bytes` (rounded up to a page) to the end of what is usable back
    // to the system; they stay usable, and read as zero until written again. A hint.
    void Release(std::size_t bytes);

  private:
    friend class Prefaulter;
    // Grow's work: false when the system refuses the memory.
    bool MakeUsable(std::size_t bytes);
    // The prefaulter's: maps and faults in up to `bytes`, then makes it usable.
    void FillAhead(std::size_t bytes);
    bool Map(std::size_t bytes);
    bool ReserveWhole();
    bool ReserveFirstStep();

    char* base_ = nullptr;
    std::size_t limit_;
    // Reserved whole: [base, base + limit_). In steps: exactly what is mapped, and `place_`
    // the place kept for it (-1: where the system put it, with no room kept to grow).
    bool inSteps_ = false;
    int place_ = -1;
    mutable std::mutex growing_;
    std::condition_variable filled_;      // filling_ is over
    std::size_t mapped_ = 0;              // writable, under growing_; at least usable_
    bool filling_ = false;                // the prefaulter faults in [usable_, mapped_)
    std::atomic<std::size_t> usable_{0};  // raised under growing_, read without it
    std::size_t asked_ = 0;               // the last Ahead passed on (the user's thread)
    Prefaulter* prefault_;
    std::size_t step_;
};

class Arena {
  public:
    // The largest arena: every place in it is a 32-bit number of 8-byte units.
    static constexpr std::size_t kMaxBytes = std::size_t{32} << 30;
    static constexpr std::size_t kUnit = 8;

    Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // `align` a power of two, at most kUnit; every block starts on a multiple of kUnit.
    void* Allocate(std::size_t size, std::size_t align);

    // The 32-bit number of a place in the arena, and back.
    uint32_t Handle(const void* p) const {
        return static_cast<uint32_t>((static_cast<const char*>(p) - memory_.base()) / kUnit);
    }
    char* At(uint32_t handle) const { return memory_.base() + std::size_t{handle} * kUnit; }

    // Bytes made usable so far.
    std::size_t Reserved() const { return memory_.Usable(); }
    // What is usable beyond the blocks given out goes back to the system until it is used.
    void ReleaseUnused() { memory_.Release(used_); }
    // The largest number of bytes the arena can hold, as reserved.
    std::size_t Capacity() const { return memory_.Capacity(); }

  private:
    Stretch memory_;
    Prefaulter prefault_;  // after memory_: stopped before the memory goes
    std::size_t used_ = 0;
};

}  // namespace search
