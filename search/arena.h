// A bump allocator for the found-file list: nodes, directory records and text are carved
// from large blocks and released together when the list goes. No per-file heap allocation,
// and no per-allocation bookkeeping.
#pragma once

#include <cstddef>
#include <vector>

namespace search {

class Arena {
  public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    // `align` must be a power of two no larger than alignof(std::max_align_t).
    void* Allocate(std::size_t size, std::size_t align);

    // Bytes taken from the system so far.
    std::size_t Reserved() const { return reserved_; }

  private:
    static constexpr std::size_t kBlockSize = std::size_t{2} << 20;  // one huge page
    void NewBlock(std::size_t atLeast);

    std::vector<char*> blocks_;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::size_t reserved_ = 0;
};

}  // namespace search
