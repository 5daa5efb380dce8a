// The search's one crew of helper threads, for the passes that split their work into parts:
// the ordering of the list (search/nameorder.cpp), the passes over the list in stretches
// (search/listorder.cpp: the listing's totals, the result window's index), the scanner's
// line blocks (cli/lineblocks.cpp) and the comparison of same-named files
// (search/samecontent.cpp).
//
// A run is a parallel for: parts 0 .. n-1, each run once, by a helper or by the calling
// thread; the call returns when every part handed out has ended. Either the caller takes
// part 0 and then any part not yet taken (Run), or it serves its message pump while the
// helpers run the parts (Serve).
//
// Lifetime: each FileList owns one crew (FileList::Helpers), so its helpers are kept from one
// pass over the list to the next (the ordering after each drive, the listing, the index, the
// line blocks) and end with the list: the destructor wakes and joins them. A helper is started
// on first need, as many as a run asks (at most kMostHelpers) and the system gives: one it
// will not give is no error (search/threads.h, including the room it needs under a limit of
// the address space), down to none, and the caller then runs every part itself, with the same
// result. The helpers are named "rumoxit-crew" (as top -H and perf show them) and sit behind
// the caller (nice +10, as the readers do): on a busy machine the thread that serves the
// window goes first.
//
// Not in the crew, each for its own loop:
// - the read-ahead's readers (search/readahead.cpp) live for one drive's walk, claim
//   directories from the shared tree as the walk goes, and park or wake as the disk is being
//   read; their number and their waits follow the walk, not a set of parts that ends.
// - the arena's prefaulter (search/arena.cpp) is one thread beside the thread that fills the
//   list, which never waits for it, and a newer request replaces the one waiting; as a part
//   of a run it would keep its caller waiting.
//
// Shared fields, every one guarded by mutex_:
// - part_, parts_, next_: the run in hand (part_ null between runs), its number of parts and
//   the next part not yet taken. The caller sets them as the run begins and notifies work_;
//   whoever takes a part advances next_. A helper waits on work_ only for a part to take or
//   for leaving_, both of which are set under the lock and notified.
// - running_: the parts taken and not yet ended. Whoever ends one lowers it and, at zero,
//   notifies done_, on which the caller waits for the end of the run. Every part ends (its
//   exception is caught and kept), so the caller never waits for ever: it waits only for the
//   parts taken, and once it has stopped the run no part is taken any more.
// - stopped_: no part is handed out any more, because a part threw or the caller's serving
//   said stop.
// - fault_: the first exception of the run, rethrown on the calling thread once no part
//   runs.
// - leaving_: set by the destructor, which then notifies work_ and joins every helper; there
//   is no run then, so every helper is waiting on work_ and sees it at once.
// helpers_ is the owner's alone: the one thread that runs the runs and destroys the crew
// (the list's one thread at a time). A part must not start a run of its own crew.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "search/pump.h"

namespace search {

class Crew {
  public:
    using Part = std::function<void(unsigned)>;
    // What the caller does while it serves (Serve): false stops the run.
    using Serving = std::function<bool()>;

    static constexpr unsigned kMostHelpers = 64;
    // How often a caller that serves its pump is called while it waits.
    static constexpr std::chrono::milliseconds kServeEvery{2};

    // A crew of at most `most` helpers (0: the caller runs every part). No thread yet.
    explicit Crew(unsigned most = kMostHelpers);
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Starts helpers until `wanted` of them (at most the crew's most) are there, or the
    // system gives no more; the helpers a run may count on, up to `wanted`. Kept ever after:
    // a later call never gets fewer.
    unsigned Gather(unsigned wanted);

    // Runs part(0) .. part(parts - 1): the calling thread takes part 0, then any part not yet
    // taken; up to parts - 1 helpers take the rest. A part may wait for a later one only when
    // Gather gave a helper for every part but the first. Once a part throws, no part is
    // handed out any more; the first exception is rethrown here once the parts taken ended.
    void Run(unsigned parts, const Part& part);

    // Runs the parts on up to `parts` helpers while the caller waits, calling `serve` every
    // kServeEvery when `pump` is given and ServesEvents(); otherwise the caller waits for the
    // last part's signal alone. `serve` returning false stops the run: no part is handed out
    // any more, the parts running are waited for (stopping them is theirs to see to), and
    // `serve` is still called meanwhile. With no helper at all the caller runs the parts
    // itself, in order, without serving. False once `serve` said stop. Exceptions as Run.
    bool Serve(unsigned parts, const Part& part, const MessagePump* pump, const Serving& serve);

  private:
    void Loop();
    void Begin(unsigned parts, const Part& part);
    void RunOne(std::unique_lock<std::mutex>& lock);
    bool Ended() const { return running_ == 0 && (stopped_ || next_ >= parts_); }
    void End(std::unique_lock<std::mutex>& lock);

    const unsigned most_;
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable work_;  // the helpers: a part to take, or leaving_
    std::condition_variable done_;  // the caller: running_ fell to zero
    const Part* part_ = nullptr;
    unsigned parts_ = 0;
    unsigned next_ = 0;
    unsigned running_ = 0;
    bool stopped_ = false;
    bool leaving_ = false;
    std::exception_ptr fault_;
};

}  // namespace search
