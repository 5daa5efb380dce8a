#include "search/arena.h"

#include <pthread.h>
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

void Prefaulter::Request(Stretch* stretch, std::size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stretch_ = stretch;
        bytes_ = bytes;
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
    pthread_setname_np(pthread_self(), "rumoxit-prefault");  // as top -H and perf show it
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (stretch_ == nullptr) {
            wake_.wait(lock);
            continue;
        }
        Stretch* stretch = stretch_;
        const std::size_t bytes = bytes_;
        stretch_ = nullptr;
        lock.unlock();
        stretch->FillAhead(bytes);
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
// user asks for the next block a little before it needs it (Ahead), and the prefaulter
// makes it usable and faults it in meanwhile.
void Stretch::Ahead(std::size_t bytes) {
    if (prefault_ == nullptr || bytes <= asked_ || bytes <= Usable() || bytes > reserved_) {
        return;
    }
    asked_ = std::min(reserved_, (bytes + kBlock - 1) / kBlock * kBlock);
    prefault_->Request(this, asked_);
}

void Stretch::Grow(std::size_t bytes) {
    if (bytes <= Usable()) return;
    if (bytes > reserved_ || !MakeUsable(bytes)) throw std::bad_alloc();
}

// The pages beyond what is usable are the prefaulter's alone until it says they are usable,
// so it faults them in by writing them (they are zero and stay so), with no other thread
// near. A write fault holds only its own mapping's lock; MADV_POPULATE_WRITE would hold the
// process's map lock for reading all along, and every thread growing its own memory (the
// readers' allocator) would wait behind it.
void Stretch::FillAhead(std::size_t bytes) {
    std::size_t from = 0;
    std::size_t to = 0;
    {
        std::lock_guard<std::mutex> lock(growing_);
        from = usable_.load(std::memory_order_relaxed);
        if (filling_ || bytes <= from || !Map(bytes)) return;
        to = mapped_;
        filling_ = true;
    }
    constexpr std::size_t kPage = 4096;
    for (std::size_t at = from; at < to; at += kPage) {
        static_cast<volatile char*>(base_)[at] = 0;
    }
    {
        std::lock_guard<std::mutex> lock(growing_);
        filling_ = false;
        usable_.store(std::max(to, usable_.load(std::memory_order_relaxed)),
                      std::memory_order_release);
    }
    filled_.notify_all();
}

bool Stretch::MakeUsable(std::size_t bytes) {
    std::unique_lock<std::mutex> lock(growing_);
    // Pages being filled are usable once filled: waiting costs no more than faulting them.
    filled_.wait(lock,
                 [&] { return !filling_ || bytes <= usable_.load(std::memory_order_relaxed); });
    if (bytes <= usable_.load(std::memory_order_relaxed)) return true;
    if (!Map(bytes)) return false;
    usable_.store(mapped_, std::memory_order_release);
    return true;
}

// Maps [base, base + bytes) writable, rounded up to a step; with growing_ held. Without a
// prefaulter, by at least a quarter more: each change of the mapping waits for the
// process's map lock, and the pages count only once touched.
bool Stretch::Map(std::size_t bytes) {
    if (bytes <= mapped_) return true;
    const std::size_t want = prefault_ != nullptr ? bytes : std::max(bytes, mapped_ + mapped_ / 4);
    const std::size_t need = std::min(reserved_, (want + step_ - 1) / step_ * step_);
    if (mprotect(base_ + mapped_, need - mapped_, PROT_READ | PROT_WRITE) != 0) return false;
    if (prefault_ != nullptr) madvise(base_ + mapped_, need - mapped_, MADV_HUGEPAGE);  // a hint
    mapped_ = need;
    return true;
}

Arena::Arena() : memory_(kMaxBytes, &prefault_) {}

void* Arena::Allocate(std::size_t size, std::size_t align) {
    const std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + size > memory_.Usable()) memory_.Grow(at + size);
    used_ = at + size;
    // Once into a block, the next one is asked for: faulting in a fresh huge page takes a
    // few milliseconds where the memory of a virtual machine is backed only when first
    // touched, about as long as the walk's inserts take to fill a block.
    if (used_ + Stretch::kBlock > memory_.Usable()) {
        memory_.Ahead(memory_.Usable() + Stretch::kBlock);
    }
    return memory_.base() + at;
}

}  // namespace search
