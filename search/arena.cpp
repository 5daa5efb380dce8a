#include "search/arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace search {

Arena::~Arena() {
    for (char* b : blocks_) std::free(b);
}

// Blocks are huge-page sized and aligned, and asked to be backed by huge pages: the passes
// over a sorted list visit nodes in an order unrelated to their addresses, and with 4 KiB
// pages nearly every node costs a TLB miss once the list outgrows the caches.
void Arena::NewBlock(std::size_t atLeast) {
    const std::size_t size = (atLeast + kBlockSize - 1) / kBlockSize * kBlockSize;
    char* b = static_cast<char*>(std::aligned_alloc(kBlockSize, size));
    if (b == nullptr) throw std::bad_alloc();
    madvise(b, size, MADV_HUGEPAGE);  // a hint; without it the arena still works
    blocks_.push_back(b);
    cur_ = b;
    end_ = b + size;
    reserved_ += size;
}

void* Arena::Allocate(std::size_t size, std::size_t align) {
    auto p = reinterpret_cast<std::uintptr_t>(cur_);
    std::uintptr_t aligned = (p + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    if (cur_ == nullptr || aligned + size > reinterpret_cast<std::uintptr_t>(end_)) {
        NewBlock(size + align);
        p = reinterpret_cast<std::uintptr_t>(cur_);
        aligned = (p + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    }
    cur_ = reinterpret_cast<char*>(aligned + size);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace search
