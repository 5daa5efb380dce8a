#include "search/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace search {

Prefaulter::~Prefaulter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void Prefaulter::Request(char* begin, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        begin_ = begin;
        size_ = size;
        if (!started_) {
            started_ = true;
            try {
                thread_ = std::thread([this] { Loop(); });
            } catch (...) {
                // No thread to be had: the memory is faulted in where it is used.
            }
        }
    }
    wake_.notify_one();
}

void Prefaulter::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (begin_ == nullptr) {
            wake_.wait(lock);
            continue;
        }
        char* begin = begin_;
        const std::size_t size = size_;
        begin_ = nullptr;
        lock.unlock();
        // A hint: where the kernel does not know it, or has no memory now, the pages are
        // faulted in by their first use instead.
        (void)madvise(begin, size, MADV_POPULATE_WRITE);
        lock.lock();
    }
}

Stretch::Stretch(std::size_t maxBytes, Prefaulter* prefault, std::size_t step)
    : prefault_(prefault), step_(prefault != nullptr ? kBlock : step) {
    // Address space may be limited (ulimit -v): then as much as there is.
    for (std::size_t size = std::max(maxBytes, kBlock); size >= kBlock; size /= 2) {
        // One block more than asked, so that the start can be put on a huge-page boundary.
        void* p = mmap(nullptr, size + kBlock, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) continue;
        char* raw = static_cast<char*>(p);
        char* aligned = reinterpret_cast<char*>(
            (reinterpret_cast<std::uintptr_t>(raw) + kBlock - 1) & ~(std::uintptr_t{kBlock} - 1));
        if (aligned > raw) munmap(raw, static_cast<std::size_t>(aligned - raw));
        const std::size_t tail = static_cast<std::size_t>(raw + size + kBlock - (aligned + size));
        if (tail > 0) munmap(aligned + size, tail);
        base_ = aligned;
        reserved_ = size;
        return;
    }
    throw std::bad_alloc();
}

Stretch::~Stretch() {
    if (base_ != nullptr) munmap(base_, reserved_);
}

// Blocks are made usable one at a time (a private writable mapping is charged to the
// system's commit only then) and asked to be backed by huge pages: the passes over a sorted
// list visit nodes in an order unrelated to their addresses, and with 4 KiB pages nearly
// every node costs a TLB miss once the list outgrows the caches. With a prefaulter, the
// caller asks for the next block a little before it needs it (Ahead), and the prefaulter
// faults it in meanwhile.
void Stretch::Ahead(std::size_t bytes) {
    if (prefault_ == nullptr || bytes <= usable_ || bytes > reserved_) return;
    const std::size_t want = std::min(reserved_, (bytes + kBlock - 1) / kBlock * kBlock);
    if (mprotect(base_ + usable_, want - usable_, PROT_READ | PROT_WRITE) != 0) return;
    madvise(base_ + usable_, want - usable_, MADV_HUGEPAGE);  // a hint
    prefault_->Request(base_ + usable_, want - usable_);
    usable_ = want;
}

void Stretch::Grow(std::size_t bytes) {
    if (bytes <= usable_) return;
    if (bytes > reserved_) throw std::bad_alloc();
    const std::size_t need = std::min(reserved_, (bytes + step_ - 1) / step_ * step_);
    if (mprotect(base_ + usable_, need - usable_, PROT_READ | PROT_WRITE) != 0) {
        throw std::bad_alloc();
    }
    if (prefault_ != nullptr) madvise(base_ + usable_, need - usable_, MADV_HUGEPAGE);
    usable_ = need;
}

Arena::Arena() : memory_(kMaxBytes, &prefault_) {}

void* Arena::Allocate(std::size_t size, std::size_t align) {
    const std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + size > memory_.Usable()) memory_.Grow(at + size);
    used_ = at + size;
    // Seven eighths into a block, the next one is faulted in ahead: a quarter of a
    // millisecond of the walk's inserts before it is needed, and little held unused.
    if (used_ + Stretch::kBlock / 8 > memory_.Usable()) {
        memory_.Ahead(memory_.Usable() + Stretch::kBlock);
    }
    return memory_.base() + at;
}

}  // namespace search
