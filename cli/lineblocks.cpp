#include "cli/lineblocks.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "search/formats.h"
#include "search/listorder.h"

namespace cli {

namespace {

using search::PFileNode;

// Nodes per block: about 200 KB of lines, enough to pay for a hand-over, small enough that
// the blocks waiting take little room.
constexpr std::size_t kBlockNodes = 2048;
// Blocks a worker may make ahead of the writer, beyond one each.
constexpr std::size_t kSpareBlocks = 2;
// Threads beyond this many only wait for the writer.
constexpr unsigned kMaxWorkers = 8;
// The one thread's lines go to `write` in pieces of about this many bytes.
constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

bool WriteOnOneThread(const search::FileList& list,
                      const std::function<bool(std::string_view)>& write) {
    search::Utf8Lines lines;
    std::string piece;
    const search::OrderHint order = list.Hint();
    std::size_t i = 0;
    for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next, ++i) {
        search::PrefetchPipeline(order, i, n);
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
        : order_(list.Hint()), slots_(workers + kSpareBlocks), ready_(slots_.size(), false) {
        // One pass along the list: where each block starts, and every directory's path
        // converted, so that the workers only read the lines' shared state.
        std::size_t i = 0;
        for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next, ++i) {
            search::PrefetchPipeline(order_, i, n);
            if (i % kBlockNodes == 0) starts_.push_back(n);
            lines_.Convert(n->Path());
        }
        nodes_ = i;
        threads_.reserve(workers);
        for (unsigned w = 0; w < workers; ++w) {
            try {
                threads_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // as many as the system gives; with none, the writer makes the blocks
            }
        }
    }
    ~Blocks() { Stop(); }
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;

    // Hands each block to `write` in order; false when `write` refused one.
    bool WriteAll(const std::function<bool(std::string_view)>& write) {
        if (threads_.empty()) return WriteAlone(write);
        for (std::size_t b = 0; b < starts_.size(); ++b) {
            const std::size_t slot = b % slots_.size();
            {
                std::unique_lock<std::mutex> lock(mutex_);
                made_.wait(lock, [&] { return ready_[slot] || outOfMemory_; });
                if (outOfMemory_) break;
            }
            const bool ok = write(slots_[slot]);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ready_[slot] = false;
                ++written_;
                if (!ok) stop_ = true;
            }
            freed_.notify_one();  // one slot: one worker
            if (!ok) return false;
        }
        Stop();
        if (outOfMemory_) throw std::bad_alloc();
        return true;
    }

  private:
    bool WriteAlone(const std::function<bool(std::string_view)>& write) {
        for (std::size_t b = 0; b < starts_.size(); ++b) {
            if (!Make(b)) throw std::bad_alloc();
            if (!write(slots_[b % slots_.size()])) return false;
        }
        return true;
    }

    void Work() {
        pthread_setname_np(pthread_self(), "rumoxit-lines");
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_ && next_ < starts_.size()) {
            if (next_ >= written_ + slots_.size()) {
                freed_.wait(lock);
                continue;
            }
            const std::size_t b = next_++;
            lock.unlock();
            const bool made = Make(b);
            lock.lock();
            if (!made) {
                outOfMemory_ = stop_ = true;
                made_.notify_all();
                freed_.notify_all();
                return;
            }
            ready_[b % slots_.size()] = true;
            made_.notify_one();  // only the writer waits for it
        }
    }

    // The lines of block `b` into its slot, which no other thread touches meanwhile.
    bool Make(std::size_t b) {
        std::string& text = slots_[b % slots_.size()];
        text.clear();
        const std::size_t first = b * kBlockNodes;
        const std::size_t end = std::min(first + kBlockNodes, nodes_);
        try {
            PFileNode n = starts_[b];
            for (std::size_t i = first; i < end; ++i, n = n->Next) {
                search::PrefetchPipeline(order_, i, n);
                lines_.AppendConverted(text, *n);
                text += '\n';
            }
        } catch (const std::bad_alloc&) {
            std::string().swap(text);
            return false;
        }
        return true;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        freed_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    const search::OrderHint order_;
    search::Utf8Lines lines_;        // read-only once the workers run
    std::vector<PFileNode> starts_;  // the first node of each block
    std::size_t nodes_ = 0;
    std::vector<std::string> slots_;  // block b is made in slot b % size
    std::mutex mutex_;
    std::condition_variable made_;   // the writer: a block is ready, or a worker failed
    std::condition_variable freed_;  // the workers: a slot is free, or stop
    std::vector<bool> ready_;        // by slot
    std::size_t next_ = 0;           // the next block to make
    std::size_t written_ = 0;        // blocks written
    bool stop_ = false;
    bool outOfMemory_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

bool WriteResultLines(const search::FileList& list, unsigned threads,
                      const std::function<bool(std::string_view)>& write) {
    const unsigned workers = std::min(threads, kMaxWorkers);
    if (workers <= 1) return WriteOnOneThread(list, write);
    Blocks blocks(list, workers);
    return blocks.WriteAll(write);
}

}  // namespace cli
