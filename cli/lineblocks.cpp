#include "cli/lineblocks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "search/crew.h"
#include "search/formats.h"
#include "search/listorder.h"

namespace cli {

namespace {

using search::PFileNode;

// Nodes per block: about 100 KB of lines, enough to pay for a hand-over, small enough that
// the blocks waiting take little room.
constexpr std::size_t kBlockNodes = 1024;
// Blocks a worker may make ahead of the writer, beyond one each.
constexpr std::size_t kSpareBlocks = 2;
// Threads beyond this many only wait for the writer.
constexpr unsigned kMaxWorkers = 16;
// The one thread's lines go to `write` in pieces of about this many bytes.
constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

// The lines from node `from` (place `at` in the list) to the end, made on this thread as
// they are written.
bool WriteAlong(PFileNode from, const search::OrderHint& order, std::size_t at,
                const std::function<bool(std::string_view)>& write) {
    search::Utf8Lines lines;
    std::string piece;
    for (PFileNode n = from; n->Next != nullptr; n = n->Next, ++at) {
        search::PrefetchPipeline(order, at, n);
        lines.Append(piece, *n);
        piece += '\n';
        if (piece.size() >= kPieceBytes) {
            if (!write(piece)) return false;
            piece.clear();
        }
    }
    return piece.empty() || write(piece);
}

class Blocks {
  public:
    Blocks(const search::FileList& list, unsigned workers)
        : crew_(list.Helpers()),
          order_(list.Hint()),
          tail_(list.Tail()),
          slots_(workers + kSpareBlocks),
          ready_(slots_.size(), false) {
        FindStarts(list);
        // As many as the system gives; with none, the writer makes the blocks.
        helpers_ = crew_.Gather(workers);
    }
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;

    // Hands each block to `write` in order; false when `write` refused one. The calling
    // thread writes (the crew's part 0) while the helpers make the blocks (the other parts).
    bool WriteAll(const std::function<bool(std::string_view)>& write) {
        if (helpers_ == 0) return WriteAlone(write);
        Written written{Written::All, 0};
        crew_.Run(helpers_ + 1, [&](unsigned part) {
            if (part == 0) {
                written = WriteMade(write);
            } else {
                Work();
            }
        });
        // Every worker has ended.
        switch (written.how) {
            case Written::Refused:
                return false;
            case Written::Strayed:
                return WriteAlong(starts_[written.block], order_, written.block * kBlockNodes,
                                  write);
            case Written::All:
            case Written::Faulted:  // a worker's own exception has come back from the crew
                break;
        }
        if (outOfMemory_) throw std::bad_alloc();
        return true;
    }

  private:
    struct Written {
        enum How : uint8_t { All, Refused, Strayed, Faulted } how;
        std::size_t block;  // Strayed: the first block not written
    };

    // The writer's part: the blocks in order, as the workers make them. The workers are
    // stopped whichever way it ends, so that none waits for a slot for ever.
    Written WriteMade(const std::function<bool(std::string_view)>& write) {
        struct StopAtEnd {
            Blocks& blocks;
            ~StopAtEnd() { blocks.Stop(); }
        } stopAtEnd{*this};
        for (std::size_t b = 0; b < starts_.size(); ++b) {
            const std::size_t slot = b % slots_.size();
            bool ready = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                made_.wait(lock,
                           [&] { return ready_[slot] || outOfMemory_ || strayed_ || broken_; });
                if (outOfMemory_ || broken_) return {Written::Faulted, b};
                ready = ready_[slot];
            }
            // The list did not run from one block's start to the next as the hint said: the
            // lines from block `b` on (whose start the blocks before it reached) are made
            // along the list once the workers have stopped.
            if (!ready) return {Written::Strayed, b};
            const bool ok = write(slots_[slot].text);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ready_[slot] = false;
                ++written_;
                if (!ok) stop_ = true;
            }
            freed_.notify_one();  // one slot: one worker
            if (!ok) return {Written::Refused, b};
        }
        return {Written::All, 0};
    }

    // Where each block starts: taken from the list's order hint when it covers the list, so
    // that no thread walks the whole list before the workers start; else by one pass.
    void FindStarts(const search::FileList& list) {
        const PFileNode first = list.Head()->Next;
        const std::size_t n = order_.size();
        if (n > 0 && order_[0] == first && order_[n - 1]->Next == tail_) {
            for (std::size_t i = 0; i < n; i += kBlockNodes) {
                starts_.push_back(const_cast<PFileNode>(order_[i]));
            }
            nodes_ = n;
            return;
        }
        std::size_t i = 0;
        for (PFileNode p = first; p != tail_; p = p->Next, ++i) {
            search::PrefetchPipeline(order_, i, p);
            if (i % kBlockNodes == 0) starts_.push_back(p);
        }
        nodes_ = i;
    }

    bool WriteAlone(const std::function<bool(std::string_view)>& write) {
        for (std::size_t b = 0; b < starts_.size(); ++b) {
            const Made made = Make(b);
            if (made == Made::OutOfMemory) throw std::bad_alloc();
            if (made == Made::Strayed)
                return WriteAlong(starts_[b], order_, b * kBlockNodes, write);
            if (!write(slots_[b % slots_.size()].text)) return false;
        }
        return true;
    }

    // A worker's part: blocks until every one is made, or the writer stops. A fault other
    // than running out of memory stops the writer too, and goes on to the crew.
    void Work() {
        try {
            MakeBlocks();
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                broken_ = true;
                stop_ = true;
            }
            made_.notify_all();
            freed_.notify_all();
            throw;
        }
    }

    void MakeBlocks() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_ && next_ < starts_.size()) {
            if (next_ >= written_ + slots_.size()) {
                freed_.wait(lock);
                continue;
            }
            const std::size_t b = next_++;
            lock.unlock();
            const Made made = Make(b);
            lock.lock();
            if (made != Made::Done) {
                (made == Made::OutOfMemory ? outOfMemory_ : strayed_) = true;
                stop_ = true;
                made_.notify_all();
                freed_.notify_all();
                return;
            }
            ready_[b % slots_.size()] = true;
            made_.notify_one();  // only the writer waits for it
        }
    }

    enum class Made : uint8_t { Done, OutOfMemory, Strayed };

    // The lines of block `b` into its slot, which no other thread touches meanwhile. Strayed
    // when the block does not end where the next one starts.
    Made Make(std::size_t b) {
        std::string& text = slots_[b % slots_.size()].text;
        text.clear();
        const std::size_t first = b * kBlockNodes;
        const std::size_t end = std::min(first + kBlockNodes, nodes_);
        PFileNode n = starts_[b];
        try {
            for (std::size_t i = first; i < end; ++i, n = n->Next) {
                if (n == tail_) return Made::Strayed;
                search::PrefetchPipeline(order_, i, n);
                lines_.Append(text, *n);
                text += '\n';
            }
        } catch (const std::bad_alloc&) {
            std::string().swap(text);
            return Made::OutOfMemory;
        }
        const PFileNode next = b + 1 < starts_.size() ? starts_[b + 1] : tail_;
        return n == next ? Made::Done : Made::Strayed;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        freed_.notify_all();
    }

    search::Crew& crew_;
    const search::OrderHint order_;
    const PFileNode tail_;
    const search::Utf8Lines lines_;  // read-only: the fields of every line
    std::vector<PFileNode> starts_;  // the first node of each block
    std::size_t nodes_ = 0;
    unsigned helpers_ = 0;
    // Block b is made in slot b % size. A slot to a cache line: the workers append to theirs
    // all the time, and a line shared by two would go to and fro between them at every append.
    struct alignas(64) Slot {
        std::string text;
    };
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable made_;   // the writer: a block is ready, or a worker stopped
    std::condition_variable freed_;  // the workers: a slot is free, or stop
    std::vector<bool> ready_;        // by slot
    std::size_t next_ = 0;           // the next block to make
    std::size_t written_ = 0;        // blocks written
    bool stop_ = false;
    bool outOfMemory_ = false;
    bool strayed_ = false;
    bool broken_ = false;  // a worker threw
};

}  // namespace

bool WriteResultLines(const search::FileList& list, unsigned threads,
                      const std::function<bool(std::string_view)>& write) {
    const unsigned workers = std::min(threads, kMaxWorkers);
    if (workers <= 1) return WriteAlong(list.Head()->Next, list.Hint(), 0, write);
    Blocks blocks(list, workers);
    return blocks.WriteAll(write);
}

}  // namespace cli
