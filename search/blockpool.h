// Memory for blocks that several threads allocate and free in any order: the read-ahead's
// directory records, each allocated by the reader that read the directory and freed by
// whichever reader releases it.
//
// All of it comes from one reservation, so what the pool holds at most is what all threads
// held together at most. The allocator's per-thread arenas each keep what their own thread
// held at most, and the readers' most come at different moments: their sum grew with the
// number of readers (about 250 KB each), where the read-ahead's own bound does not.
//
// Sizes are rounded up to classes: 16 bytes apart up to 256, then four to a doubling (at
// most a quarter more). A freed block is kept for the next one of its class, and everything
// goes back to the system with the pool. Blocks larger than kLargest are mapped and
// unmapped on their own, so that one huge directory leaves nothing behind. Every block is
// aligned to 16 bytes. One lock for all: a reader takes it about once a directory.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

#include "search/arena.h"

namespace search {

class BlockPool {
  public:
    static constexpr std::size_t kLargest = std::size_t{256} << 10;
    static constexpr std::size_t kAlign = 16;

    // Room for up to `maxBytes` of pooled blocks (reserved in steps where the address space
    // is limited); nothing is charged until used.
    explicit BlockPool(std::size_t maxBytes = std::size_t{8} << 30);
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    ~BlockPool();

    // A block of at least `bytes` (more than 0); std::bad_alloc when the memory is refused.
    void* Allocate(std::size_t bytes);
    // `bytes` as given to Allocate.
    void Free(void* block, std::size_t bytes);

    // What a block of `bytes` takes.
    static std::size_t Rounded(std::size_t bytes);
    // Bytes carved from the reservation so far: the pool's most, in use or kept for reuse.
    std::size_t Carved() const;

  private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr unsigned kClasses = 16 + 4 * 10;  // up to 256, then 256 KiB by quarters
    static unsigned ClassOf(std::size_t bytes);
    static std::size_t ClassSize(unsigned c);

    mutable std::mutex mutex_;
    Stretch memory_;
    std::size_t carved_ = 0;
    std::array<FreeBlock*, kClasses> free_{};
};

}  // namespace search
