#include "search/blockpool.h"

#include <sys/mman.h>

#include <bit>
#include <new>

#include "search/threads.h"

namespace search {

namespace {

// Grows in steps of this many bytes (and by at least a quarter, as a Stretch does): each
// change of the mapping waits for the process's map lock.
constexpr std::size_t kStep = std::size_t{64} << 10;

std::size_t PageRounded(std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    return (bytes + kPage - 1) / kPage * kPage;
}

}  // namespace

BlockPool::BlockPool(std::size_t maxBytes) : memory_(maxBytes, nullptr, kStep) {
    SpinBeforeSleeping(mutex_);  // taken once a directory by every reader
}

BlockPool::~BlockPool() = default;

// Classes 0-15: 16, 32, ... 256 bytes. Then, for each doubling from 256 to 256 KiB, four
// classes a quarter of the lower bound apart.
unsigned BlockPool::ClassOf(std::size_t bytes) {
    if (bytes <= 256) return static_cast<unsigned>((bytes + kAlign - 1) / kAlign) - 1;
    const unsigned octave = std::bit_width(bytes - 1) - 1;  // 2^octave < bytes <= 2^(octave+1)
    const std::size_t quarter = std::size_t{1} << (octave - 2);
    const auto step = static_cast<unsigned>((bytes - 1 - (std::size_t{1} << octave)) / quarter);
    return 16 + 4 * (octave - 8) + step;
}

std::size_t BlockPool::ClassSize(unsigned c) {
    if (c < 16) return (c + 1) * kAlign;
    const unsigned octave = 8 + (c - 16) / 4;
    const std::size_t low = std::size_t{1} << octave;
    return low + (low / 4) * ((c - 16) % 4 + 1);
}

std::size_t BlockPool::Rounded(std::size_t bytes) {
    if (bytes > kLargest) return PageRounded(bytes);
    return ClassSize(ClassOf(bytes == 0 ? 1 : bytes));
}

void* BlockPool::Allocate(std::size_t bytes) {
    if (bytes > kLargest) {
        void* p = mmap(nullptr, PageRounded(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    const unsigned c = ClassOf(bytes == 0 ? 1 : bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    if (FreeBlock* block = free_[c]) {
        free_[c] = block->next;
        return block;
    }
    const std::size_t size = ClassSize(c);
    if (carved_ + size > memory_.Usable()) memory_.Grow(carved_ + size);
    void* block = memory_.base() + carved_;
    carved_ += size;
    return block;
}

void BlockPool::Free(void* block, std::size_t bytes) {
    if (block == nullptr) return;
    if (bytes > kLargest) {
        munmap(block, PageRounded(bytes));
        return;
    }
    const unsigned c = ClassOf(bytes == 0 ? 1 : bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    free_[c] = new (block) FreeBlock{free_[c]};
}

std::size_t BlockPool::Carved() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return carved_;
}

}  // namespace search
