#include "search/arena.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "search/threads.h"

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
            // Without a thread, the memory is faulted in where it is used.
            (void)StartThread(thread_, [this] { Loop(); });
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

namespace {

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000  // Linux 4.17; older kernels take it for a hint
#endif

constexpr int kAnonymous = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
constexpr std::size_t kGiB = std::size_t{1} << 30;

std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

bool AddressSpaceLimited() {
    struct rlimit rl;
    return getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY;
}

// The places kept for stretches reserved in steps, each with room for the largest (the
// ordering's keys of a full arena). The kernel puts new mappings as high as they fit,
// below the stack and the libraries, and the heap grows up from the program: the places lie
// above the heap and the room it may still take under the limit, where under a limit of
// the address space nothing else ever comes, so a stretch there can grow in place to the
// end. A place is only asked for: one that is taken (a sanitizer's shadow, another
// program's layout) is passed over.
constexpr std::size_t kPlaceBytes = std::size_t{128} << 30;
constexpr int kPlaces = 16;
std::atomic<uint32_t> g_placesTaken{0};

std::uintptr_t PlacesStart() {
    static const std::uintptr_t start = [] {
        struct rlimit rl;
        const std::size_t heapRoom =
            getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? rl.rlim_cur : 0;
        const auto heapEnd = reinterpret_cast<std::uintptr_t>(sbrk(0));
        return RoundUp(heapEnd + heapRoom + kGiB, kGiB);
    }();
    return start;
}

bool TakePlace(int place) {
    const uint32_t bit = uint32_t{1} << place;
    return (g_placesTaken.fetch_or(bit, std::memory_order_acq_rel) & bit) == 0;
}

void GivePlace(int place) {
    g_placesTaken.fetch_and(~(uint32_t{1} << place), std::memory_order_acq_rel);
}

// `bytes` mapped writable at exactly `at`; false, with nothing mapped, when anything lies
// there.
bool MapAt(char* at, std::size_t bytes) {
    void* p = mmap(at, bytes, PROT_READ | PROT_WRITE, kAnonymous | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == at) return true;
    if (p != MAP_FAILED) munmap(p, bytes);
    return false;
}

// `bytes` (a multiple of kBlock) mapped where the system finds room, starting on a block
// boundary; null when it finds none.
char* MapAligned(std::size_t bytes, int prot) {
    // One block more than asked, so that the start can be put on a huge-page boundary.
    void* p = mmap(nullptr, bytes + Stretch::kBlock, prot, kAnonymous, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    char* raw = static_cast<char*>(p);
    char* aligned =
        reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + Stretch::kBlock - 1) &
                                ~(std::uintptr_t{Stretch::kBlock} - 1));
    if (aligned > raw) munmap(raw, static_cast<std::size_t>(aligned - raw));
    const std::size_t tail =
        static_cast<std::size_t>(raw + bytes + Stretch::kBlock - (aligned + bytes));
    if (tail > 0) munmap(aligned + bytes, tail);
    return aligned;
}

}  // namespace

Stretch::Stretch(std::size_t maxBytes, Prefaulter* prefault, std::size_t step)
    : limit_(RoundUp(std::max(maxBytes, kBlock), kBlock)),
      prefault_(prefault),
      step_(prefault != nullptr ? kBlock : step) {
    if (!AddressSpaceLimited() && ReserveWhole()) return;
    inSteps_ = true;
    if (!ReserveFirstStep()) throw std::bad_alloc();
}

Stretch::~Stretch() {
    if (base_ != nullptr) munmap(base_, inSteps_ ? mapped_ : limit_);
    if (place_ >= 0) GivePlace(place_);
}

// Address space is free where it is not limited: the whole stretch, without memory.
bool Stretch::ReserveWhole() {
    base_ = MapAligned(limit_, PROT_NONE);
    return base_ != nullptr;
}

// The first step, writable, in a place kept for it when one is free and there, else where
// the system puts it (it then grows only as long as nothing comes to lie above it).
bool Stretch::ReserveFirstStep() {
    const std::size_t first = step_;
    for (int place = 0; limit_ <= kPlaceBytes && place < kPlaces; ++place) {
        if (!TakePlace(place)) continue;
        char* at = reinterpret_cast<char*>(PlacesStart() + place * kPlaceBytes);
        if (MapAt(at, first)) {
            base_ = at;
            place_ = place;
            mapped_ = first;
            return true;
        }
        GivePlace(place);
    }
    base_ = MapAligned(RoundUp(first, kBlock), PROT_READ | PROT_WRITE);
    if (base_ == nullptr) return false;
    mapped_ = RoundUp(first, kBlock);
    return true;
}

std::size_t Stretch::Held() const {
    if (!inSteps_) return limit_;
    std::lock_guard<std::mutex> lock(growing_);
    return mapped_;
}

// Blocks are made usable one at a time (a private writable mapping is charged to the
// system's commit only then) and asked to be backed by huge pages: the passes over a sorted
// list visit nodes in an order unrelated to their addresses, and with 4 KiB pages nearly
// every node costs a TLB miss once the list outgrows the caches. With a prefaulter, the
// user asks for the next block a little before it needs it (Ahead), and the prefaulter
// makes it usable and faults it in meanwhile.
void Stretch::Ahead(std::size_t bytes) {
    if (prefault_ == nullptr || bytes <= asked_ || bytes <= Usable() || bytes > limit_) {
        return;
    }
    asked_ = std::min(limit_, RoundUp(bytes, kBlock));
    prefault_->Request(this, asked_);
}

void Stretch::Grow(std::size_t bytes) {
    if (bytes <= Usable()) return;
    if (bytes > limit_ || !MakeUsable(bytes)) throw std::bad_alloc();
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

// Only what is usable: pages the prefaulter is filling are its own until then, and it is
// never waited for (in a child process made by fork it never finishes).
void Stretch::Release(std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    std::lock_guard<std::mutex> lock(growing_);
    const std::size_t from = RoundUp(bytes, kPage);
    const std::size_t to = usable_.load(std::memory_order_relaxed);
    if (from < to) madvise(base_ + from, to - from, MADV_DONTNEED);  // a hint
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
// process's map lock, and the pages count only once touched. Reserved in steps, the
// mapping grows in place; where the quarter more is refused, by what was asked.
bool Stretch::Map(std::size_t bytes) {
    if (bytes <= mapped_) return true;
    const std::size_t want = prefault_ != nullptr ? bytes : std::max(bytes, mapped_ + mapped_ / 4);
    for (const std::size_t size : {want, bytes}) {
        const std::size_t need = std::min(limit_, RoundUp(size, step_));
        const bool mapped =
            inSteps_ ? MapAt(base_ + mapped_, need - mapped_)
                     : mprotect(base_ + mapped_, need - mapped_, PROT_READ | PROT_WRITE) == 0;
        if (!mapped) continue;
        if (prefault_ != nullptr)
            madvise(base_ + mapped_, need - mapped_, MADV_HUGEPAGE);  // a hint
        mapped_ = need;
        return true;
    }
    return false;
}

Arena::Arena() : memory_(kMaxBytes, &prefault_) {}

namespace {
// Bytes the arena holds before it asks for a block ahead.
constexpr std::size_t kAheadFrom = std::size_t{64} << 10;
}  // namespace

void* Arena::Allocate(std::size_t size, std::size_t align) {
    const std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + size > memory_.Usable()) memory_.Grow(at + size);
    used_ = at + size;
    // Once into a block, the next one is asked for: faulting in a fresh huge page takes a
    // few milliseconds where the memory of a virtual machine is backed only when first
    // touched, about as long as the walk's inserts take to fill a block. Not before the
    // arena holds more than a trifle: an empty list (the window's, before any search) starts
    // no thread, and a process that forks while holding one leaves the child no lock of a
    // prefaulter the child does not have.
    if (used_ > kAheadFrom && used_ + Stretch::kBlock > memory_.Usable()) {
        memory_.Ahead(memory_.Usable() + Stretch::kBlock);
    }
    return memory_.base() + at;
}

}  // namespace search
