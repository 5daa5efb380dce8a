// The ordering of the found-file list, declared in search/filelist.h with the rest of the list.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/sjis.h"
#include "search/crew.h"
#include "search/filelist.h"

namespace search {

namespace {

// A group of at least this many keys is split by its next byte before it is sorted, so
// that the threads share the work evenly.
constexpr std::size_t kSplitAbove = 65536;
// Keys a stage hands out at a time for the work done key by key (making keys, linking).
constexpr std::size_t kSlice = 65536;
// Comparisons between two looks at the stop flag.
constexpr unsigned kStopCheckEvery = 4096;

struct Stopped {};

uint64_t ChunkOf(const OrderKey& k) {
    return (uint64_t{k.hi} << 32) | k.lo;
}

void SetChunk(OrderKey& k, uint64_t c) {
    k.hi = static_cast<uint32_t>(c >> 32);
    k.lo = static_cast<uint32_t>(c);
}

// Name bytes first, then the flag; equal keys: the later insertion first.
bool KeyBefore(const OrderKey& a, const OrderKey& b) {
    const uint64_t ca = ChunkOf(a), cb = ChunkOf(b);
    return ca != cb ? ca < cb : a.node > b.node;
}

class Sorter {
  public:
    Sorter(const OrderingJob& job, const std::atomic<bool>* stop) : job_(job), stop_(stop) {}

    const TFileNode& Node(const OrderKey& k) const {
        return *reinterpret_cast<const TFileNode*>(job_.base + std::size_t{k.node} * 8);
    }
    TFileNode& MutableNode(const OrderKey& k) const { return *const_cast<TFileNode*>(&Node(k)); }

    void CheckStop() {
        if (stop_ != nullptr && ++checks_ % kStopCheckEvery == 0 &&
            stop_->load(std::memory_order_relaxed)) {
            throw Stopped{};
        }
    }

    void Rekey(std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            if (i + 16 < hi) __builtin_prefetch(&Node(job_.keys[i + 16]));
            const TFileNode& n = Node(job_.keys[i]);
            SetChunk(job_.keys[i], NameChunk(n.Name(), n.NameInexact(), 0));
            CheckStop();
        }
    }

    // Splits keys[lo, hi) in place by byte `byte` (0 = the first) of their chunks; `starts`
    // gets the 257 bounds of the groups.
    void Partition(std::size_t lo, std::size_t hi, unsigned byte, std::size_t* starts) {
        const unsigned shift = 8 * (7 - byte);
        std::size_t count[256] = {};
        OrderKey* k = job_.keys;
        for (std::size_t i = lo; i < hi; ++i) ++count[(ChunkOf(k[i]) >> shift) & 0xFF];
        std::size_t next[256];
        starts[0] = lo;
        for (unsigned b = 0; b < 256; ++b) {
            next[b] = starts[b];
            starts[b + 1] = starts[b] + count[b];
        }
        for (unsigned b = 0; b < 256; ++b) {
            while (next[b] < starts[b + 1]) {
                unsigned d = (ChunkOf(k[next[b]]) >> shift) & 0xFF;
                while (d != b) {
                    std::swap(k[next[b]], k[next[d]++]);
                    d = (ChunkOf(k[next[b]]) >> shift) & 0xFF;
                    CheckStop();
                }
                ++next[b];
            }
        }
    }

    // Sorts keys[lo, hi), all of whose names agree in the bytes before `level`, and orders
    // and marks every run of equal key bytes by the levels after it.
    void SortRange(std::size_t lo, std::size_t hi, unsigned level) {
        OrderKey* k = job_.keys;
        std::sort(k + lo, k + hi, [this](const OrderKey& a, const OrderKey& b) {
            CheckStop();
            return KeyBefore(a, b);
        });
        std::size_t start = lo;
        while (start < hi) {
            const uint64_t bytes = ChunkOf(k[start]) >> 8;
            std::size_t end = start + 1;
            bool settled = (ChunkOf(k[start]) & 0xFF) == 0;
            while (end < hi && (ChunkOf(k[end]) >> 8) == bytes) {
                settled = settled && (ChunkOf(k[end]) & 0xFF) == 0;
                ++end;
            }
            if (end - start > 1) {
                if (settled) {
                    MarkAll(start, end);  // the same name, converted exactly, ending here
                } else if (bytes == 0) {
                    CompareWhole(start, end);  // equal bytes to their ends: whole names
                } else {
                    NextLevel(start, end, level + 1);
                }
            }
            start = end;
        }
    }

  private:
    void MarkAll(std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            if (i + 16 < hi) __builtin_prefetch(&Node(job_.keys[i + 16]), 1);
            MutableNode(job_.keys[i]).Mark = 1;
        }
    }

    void NextLevel(std::size_t lo, std::size_t hi, unsigned level) {
        for (std::size_t i = lo; i < hi; ++i) {
            if (i + 16 < hi) __builtin_prefetch(&Node(job_.keys[i + 16]));
            const TFileNode& n = Node(job_.keys[i]);
            SetChunk(job_.keys[i], NameChunk(n.Name(), n.NameInexact(), level));
        }
        SortRange(lo, hi, level);
    }

    // Names equal in every byte, some not converted exactly: the host names decide.
    void CompareWhole(std::size_t lo, std::size_t hi) {
        OrderKey* k = job_.keys;
        std::sort(k + lo, k + hi, [this](const OrderKey& a, const OrderKey& b) {
            CheckStop();
            const int c = NodeNameCompare(Node(a), Node(b));
            return c != 0 ? c < 0 : a.node > b.node;
        });
        std::size_t start = lo;
        while (start < hi) {
            std::size_t end = start + 1;
            while (end < hi && NodeNameCompare(Node(k[end]), Node(k[start])) == 0) ++end;
            if (end - start > 1) MarkAll(start, end);
            start = end;
        }
    }

    const OrderingJob& job_;
    const std::atomic<bool>* stop_;
    unsigned checks_ = 0;
};

// One piece of a stage's work.
struct Task {
    enum Kind : uint8_t { Rekey, Split, Sort, Link } kind;
    unsigned byte;  // Split: the byte to split by
    std::size_t lo, hi;
};

// The stages of one ordering on the list's crew: the caller puts a stage's tasks in, and
// every part of the crew's run takes tasks until none is left and none is in hand (a split
// hands on new ones), while the caller serves its pump.
class Stages {
  public:
    Stages(const OrderingJob& job, Crew& crew, unsigned parts)
        : job_(job), crew_(crew), parts_(parts) {}

    // Between stages only.
    void Add(const Task& t) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(t);
    }

    // Runs the stage's tasks, calling the pump every few milliseconds; stops the parts when
    // the pump sets SearchAborted (with `mayStop`). False when stopped.
    bool Wait(MessagePump* pump, bool mayStop) {
        crew_.Serve(
            parts_, [this](unsigned) { Take(); }, pump, [&] { return Serve(pump, mayStop); });
        return !stop_;
    }

    // The end of a stage: one call, and whether to stop.
    bool StageCall(MessagePump* pump, bool mayStop) {
        if (pump == nullptr) return true;
        pump->Pump();
        pump->Idle();
        if (mayStop && SearchAborted != 0) stop_ = true;
        return !stop_;
    }

    // Once linking has begun nothing may stop it.
    void Unstoppable() { unstoppable_ = true; }

  private:
    // One call of the pump while the parts work; none once stopped or aborted.
    bool Serve(MessagePump* pump, bool mayStop) {
        if (stop_ || SearchAborted != 0) return !stop_;
        pump->Pump();
        pump->Idle();
        if (mayStop && SearchAborted != 0) stop_ = true;
        return !stop_;
    }

    // One part of a stage: tasks until the stage is done. A fault stops the other parts
    // (they drop the tasks left) and goes on to the crew, which gives it to the caller.
    void Take() {
        Sorter sorter(job_, &stop_);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (tasks_.empty()) {
                if (busy_ == 0) return;
                more_.wait(lock);  // a split hands on tasks, or the last task in hand ends
                continue;
            }
            const Task t = tasks_.back();
            tasks_.pop_back();
            ++busy_;
            lock.unlock();
            try {
                if (!stop_ || unstoppable_) Run(sorter, t);
            } catch (const Stopped&) {
            } catch (...) {
                lock.lock();
                stop_ = true;
                Done();
                throw;
            }
            lock.lock();
            Done();
        }
    }

    // A task in hand ended (under the lock).
    void Done() {
        if (--busy_ == 0 && tasks_.empty()) more_.notify_all();
    }

    void Run(Sorter& sorter, const Task& t) {
        switch (t.kind) {
            case Task::Rekey:
                sorter.Rekey(t.lo, t.hi);
                break;
            case Task::Split:
                Split(sorter, t);
                break;
            case Task::Sort:
                sorter.SortRange(t.lo, t.hi, 0);
                break;
            case Task::Link:
                Link(t.lo, t.hi);
                break;
        }
    }

    // Splits a large group by its next byte and hands the groups on: the large ones to be
    // split again, the others to be sorted.
    void Split(Sorter& sorter, const Task& t) {
        std::size_t starts[257];
        sorter.Partition(t.lo, t.hi, t.byte, starts);
        std::lock_guard<std::mutex> lock(mutex_);
        for (unsigned b = 0; b < 256; ++b) {
            const std::size_t lo = starts[b], hi = starts[b + 1];
            if (hi - lo < 2) continue;
            const bool split = hi - lo > kSplitAbove && t.byte + 1 < kKeyNameBytes;
            tasks_.push_back(Task{split ? Task::Split : Task::Sort, t.byte + 1, lo, hi});
        }
        more_.notify_all();
    }

    void Link(std::size_t lo, std::size_t hi) {
        const OrderKey* k = job_.keys;
        auto node = [this](const OrderKey& key) {
            return reinterpret_cast<PFileNode>(const_cast<char*>(job_.base) +
                                               std::size_t{key.node} * 8);
        };
        for (std::size_t i = lo; i < hi; ++i) {
            if (i + 16 < hi) __builtin_prefetch(node(k[i + 16]), 1);
            node(k[i])->Next = i + 1 < job_.n ? node(k[i + 1]) : job_.tail;
        }
    }

    const OrderingJob& job_;
    Crew& crew_;
    const unsigned parts_;
    // Guarded by mutex_: the stage's tasks not yet taken and the number in hand. A part
    // waits on more_ only while a task is in hand, whose end, or the tasks a split hands on,
    // notify it.
    std::mutex mutex_;
    std::condition_variable more_;
    std::vector<Task> tasks_;
    unsigned busy_ = 0;
    std::atomic<bool> stop_{false};  // the ordering stops: set by the caller or a fault
    bool unstoppable_ = false;       // set by the caller between stages
};

PFileNode NodeAt(const OrderingJob& job, std::size_t i) {
    return reinterpret_cast<PFileNode>(const_cast<char*>(job.base) +
                                       std::size_t{job.keys[i].node} * 8);
}

// A small list: everything on the calling thread, at once.
void OrderHere(const OrderingJob& job) {
    Sorter sorter(job, nullptr);
    sorter.Rekey(0, job.rekey);
    sorter.SortRange(0, job.n, 0);
    PFileNode cursor = job.head;
    for (std::size_t i = 0; i < job.n; ++i) {
        cursor->Next = NodeAt(job, i);
        cursor = cursor->Next;
    }
    cursor->Next = job.tail;
}

void AddSlices(Stages& stages, Task::Kind kind, std::size_t n) {
    for (std::size_t lo = 0; lo < n; lo += kSlice) {
        stages.Add(Task{kind, 0, lo, std::min(n, lo + kSlice)});
    }
}

}  // namespace

uint64_t NameChunk(std::string_view name, bool inexact, unsigned level) {
    const std::size_t start = std::size_t{level} * kKeyNameBytes;
    bool trail = false;  // the byte in hand is the second of a double-byte character
    const std::size_t before = std::min(start, name.size());
    for (std::size_t i = 0; i < before; ++i) {
        trail = !trail && platform::IsSjisLeadByte(static_cast<unsigned char>(name[i]));
    }
    uint64_t c = 0;
    for (std::size_t j = 0; j < kKeyNameBytes && start + j < name.size(); ++j) {
        const auto b = static_cast<unsigned char>(name[start + j]);
        c |= static_cast<uint64_t>(trail ? b : platform::FoldAscii(b)) << (8 * (7 - j));
        trail = !trail && platform::IsSjisLeadByte(b);
    }
    const bool goesOn = name.size() > start + kKeyNameBytes;
    return c | ((goesOn || inexact) ? 1 : 0);
}

bool RunOrdering(const OrderingJob& job, unsigned threads, MessagePump* pump, bool mayStop,
                 Crew& crew) {
    if (mayStop && SearchAborted != 0) return false;
    if (job.n <= kOrderHere) {
        OrderHere(job);
        return true;
    }
    const unsigned parts = crew.Gather(std::max(1u, threads));
    if (parts == 0) {  // not one helper: the caller orders alone
        OrderHere(job);
        return true;
    }
    Stages stages(job, crew, parts);
    if (!stages.StageCall(pump, mayStop)) return false;
    AddSlices(stages, Task::Rekey, job.rekey);
    if (!stages.Wait(pump, mayStop)) return false;
    stages.Add(Task{Task::Split, 0, 0, job.n});
    if (!stages.Wait(pump, mayStop) || !stages.StageCall(pump, mayStop)) return false;
    // Every key in place: the nodes are linked, the list empty meanwhile, so that it is
    // whole at every pump call.
    stages.Unstoppable();
    job.head->Next = job.tail;
    AddSlices(stages, Task::Link, job.n);
    stages.Wait(pump, false);
    job.head->Next = NodeAt(job, 0);
    return true;
}

}  // namespace search
