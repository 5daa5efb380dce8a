#include "search/arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace search {

Arena::~Arena() {
    for (char* b : blocks_) std::free(b);
}

void Arena::NewBlock(std::size_t atLeast) {
    const std::size_t size = atLeast > kBlockSize ? atLeast : kBlockSize;
    char* b = static_cast<char*>(std::malloc(size));
    if (b == nullptr) throw std::bad_alloc();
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
