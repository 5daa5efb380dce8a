#include "search/readahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "platform/sjis.h"
#include "search/threads.h"

namespace search {

namespace {

// The longest relative path handed to one openat2 call; a longer way is taken in pieces.
constexpr std::size_t kPathPiece = 4000;

// How often the consumer, waiting for a directory, lets its pump serve events.
constexpr std::chrono::milliseconds kIdleEvery{2};
// How long the consumer looks for a directory before it sleeps: pauses of the processor,
// some 20 to 40 microseconds in all.
constexpr int kAwaitSpins = 1000;

// The most directories a reader claims at once: siblings, next to each other in walk order,
// read one after the other from their parent and handed over together, so that the readers
// take the lock about once a batch instead of once a directory. Only while no reader waits
// for work: an idle one gets the next directory instead.
constexpr std::size_t kBatch = 8;

// A directory's size in bytes over this is about the most entries it may hold on the file
// systems met (ext4 takes 8 bytes and the name rounded up to 4 for an entry, tmpfs counts 20);
// a large directory's entries are read into room reserved for that many, so that the buffer
// does not grow step by step, copying what it holds. Where an entry takes less (btrfs counts
// twice the name), the room falls short and the buffer grows as it would without.
constexpr std::size_t kEntryBytesAtLeast = 16;
constexpr std::size_t kReserveAtMost = std::size_t{1} << 22;

// How often a reader looks at the stop flag: every so many entries of a directory.
constexpr std::size_t kStopCheckEvery = 64;

// Spare readers read while a reader met the disk within kDiskRecent. A reader looks at what
// it read from the disk at most every kDiskLookEvery: a look is a system call, in a chain
// as dear as a tenth of a directory's reading, and a directory read from the disk takes
// about as long as this anyway.
constexpr std::chrono::milliseconds kDiskRecent{50};
constexpr std::chrono::milliseconds kDiskLookEvery{1};

int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// A large directory's entries, examined in chunks by its own reader (the owner) and by the
// readers that wait for work (the helpers): each result is written at its own entry, in the
// owner's buffers, by the one thread that took the entry's chunk. The owner keeps the
// directory open, and the record on its stack, until no helper is left at it.
struct ReadAhead::Share {
    int fd;  // the directory, open, the owner's
    const std::set<std::string>* mounted;
    // The entries, read by the owner; while it still reads, its appends never move them (it
    // makes room only while no helper is at the directory, AloneAt).
    const std::vector<platform::RawDirEntry>* raw;
    std::unique_ptr<Entry[]> slots;  // one per raw entry, textOff into its chunk's sjis
    std::size_t slotCount = 0;
    std::size_t chunk;
    std::size_t chunks = 0;  // once every entry is read: how many there are
    // The chunks that may be taken, and the entries read so far (the end of the last chunk),
    // stored by the owner as it reads (release) after the entries they cover.
    std::atomic<std::size_t> available{0};
    std::atomic<std::size_t> entries{0};
    std::atomic<std::size_t> next{0};  // the next chunk to take
    // Each chunk's own: its Shift-JIS names, whether the system ran out of memory there, what
    // it puts into the record (Tally: its leading run of Other entries, whether that is all
    // of it, the entries after that run, whether the last is an Other run, their names' bytes
    // and their subdirectories) and where (Place).
    struct alignas(64) Part {
        std::string sjis;
        bool outOfMemory = false;
        bool allOther = false;
        bool endsOther = false;
        bool leadMerged = false;  // its leading run belongs to an earlier chunk's last entry
        uint32_t lead = 0;
        uint32_t entries = 0;
        uint32_t subdirs = 0;
        uint32_t extra = 0;  // Other entries of later chunks that its last entry takes in
        std::size_t textBytes = 0;
        std::size_t outAt = 0;   // its first entry in the record, its text, its first
        std::size_t textAt = 0;  // subdirectory among the directory's
        std::size_t subdirAt = 0;
    };
    std::vector<Part> parts;
    bool cutShort = false;  // the owner stopped taking chunks: the search was aborted
    // Once examined, the chunks are copied into the record (Copy), each by its taker.
    bool copying = false;  // written by the owner while no helper is at it
    Part totals;           // outAt, textAt and subdirAt past the last chunk (Place)
    Entry* record = nullptr;
    char* text = nullptr;
    uint32_t* subdirIndex = nullptr;  // of each subdirectory's entry in the record
    unsigned helpers = 0;             // at it now; under the read-ahead's lock
    std::condition_variable alone;    // the owner: no helper is left at it
};

// What one reader thread keeps: the last directory it read (when it has subdirectories) and
// its buffers.
struct ReadAhead::Reader {
    int cacheFd = -1;
    uint64_t cacheSerial = 0;
    uint64_t blocksRead = 0;   // read from disk for this thread, as last seen
    int64_t diskLookedAt = 0;  // when it last looked (NoteDisk): steady clock, ns
    // Under the read-ahead's lock: waiting for work (in idlers_), and woken from that wait
    // but not yet through its next claim.
    bool idle = false;
    bool woken = false;
    bool parked = false;              // a spare waiting for the disk, holding no descriptor
    bool awaitingDescriptor = false;  // in WaitForDescriptor
    // While it waits: whether it could read its directory in the root's place (it holds the
    // parent, or the directory's path is short enough to be opened by it).
    bool mayReadInRootsPlace = false;
    // A reader thread (not the consumer), and one reading with the lock held
    // (ReadInTheRootsPlace): neither the consumer reading alone nor a reader holding the lock
    // shares a directory's entries with others.
    bool thread = false;
    bool lockHeld = false;
    std::condition_variable wake;
    // Its batch (Claim): the directories claimed and not yet read, in walk order, and those
    // read and not yet handed over (Publish), with whether each is walked.
    std::vector<Dir*> todo;
    std::vector<std::pair<Dir*, bool>> done;
    // Buffers kept from one directory to the next, so that reading one allocates only its
    // own record's exact room.
    std::vector<platform::RawDirEntry> raw;
    std::vector<platform::RawDirEntry> step;  // a large directory's latest read, see ReadRest
    std::string sjis;
    std::vector<Entry> entries;
    std::string text;
    std::vector<uint32_t> subdirs;  // the entries that are subdirectories

    void Forget(platform::DirEnumerator& fs) {
        if (cacheFd >= 0) fs.CloseDir(cacheFd);
        cacheFd = -1;
        cacheSerial = 0;
    }
    void Keep(platform::DirEnumerator& fs, int fd, uint64_t serial) {
        Forget(fs);
        cacheFd = fd;
        cacheSerial = serial;
    }
};

ReadAhead::ReadAhead(platform::DirEnumerator& fs, const ReadAheadLimits& limits)
    : fs_(fs),
      limits_(limits),
      lastDisk_(SteadyNow() - 2 * std::chrono::nanoseconds(kDiskRecent).count()) {
    limits_.readers = std::min(limits_.readers, ReadAheadLimits::kMaxThreads);
    SpinBeforeSleeping(mutex_);  // taken about once a batch by every reader
}

ReadAhead::~ReadAhead() {
    Stop();
    if (here_) here_->Forget(fs_);
    Release();
    FreeTree(root_);
    delete root_;
    if (rootFd_ >= 0) fs_.CloseDir(rootFd_);
}

// The record of `dir` goes back to the pool, and with it the Dirs of its subdirectories.
void ReadAhead::FreeRecord(Dir* dir) {
    if (dir->early_) pool_.Free(dir->children_, EarlyBytes(dir));
    dir->early_ = false;
    pool_.Free(dir->block_, dir->blockBytes_);
    dir->block_ = nullptr;
    dir->entries_ = nullptr;
    dir->children_ = nullptr;
    dir->text_ = nullptr;
    dir->entryCount_ = dir->childCount_ = 0;
}

// The records of `dir` and of every directory below it still holding one; each
// subdirectory's before the record its Dir lies in.
void ReadAhead::FreeTree(Dir* dir) {
    if (dir == nullptr) return;
    // A directory the walk went through: its subdirectories' records went before it.
    const auto released = [](const Dir& child) { return child.block_ == nullptr; };
    if (std::all_of(dir->children_, dir->children_ + dir->childCount_, released)) {
        FreeRecord(dir);
        return;
    }
    std::vector<Dir*> todo{dir};
    std::vector<Dir*> order;  // parents before their subdirectories
    while (!todo.empty()) {
        Dir* d = todo.back();
        todo.pop_back();
        order.push_back(d);
        for (uint32_t i = 0; i < d->childCount_; ++i) todo.push_back(&d->children_[i]);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) FreeRecord(*it);
}

ReadAhead::Dir* ReadAhead::Start(char drive, const std::string& hostRoot,
                                 const platform::Drive* table, MessagePump* pump) {
    const Serving serving(*this, pump);
    drive_ = drive;
    rootPath_ = hostRoot;
    while (rootPath_.size() > 1 && rootPath_.back() == '/') rootPath_.pop_back();
    rootFd_ = fs_.OpenDir(AT_FDCWD, rootPath_.c_str());
    if (rootFd_ < 0) {
        if (OutOfDescriptors(errno)) throw WalkFailure(drive_, errno);
        ThrowIfOutOfMemory(errno);
        return nullptr;
    }
    struct statx stx;
    if (fs_.Statx(rootFd_, "", AT_EMPTY_PATH, kDirMask | STATX_SIZE, &stx) != 0) return nullptr;
    const platform::DirIdentity id = platform::DirIdentityOf(stx);
    // A drive unmounted since the table was made leaves its mount point, a directory of
    // another drive's file system, whose files are that drive's to show.
    if (table && table->dev != 0 &&
        (id.dev != table->dev || (table->ino != 0 && id.ino != table->ino))) {
        return nullptr;
    }
    rules_.emplace(rootPath_, stx);
    root_ = new Dir;
    root_->serial_ = serials_++;
    root_->dev_ = id.dev;
    root_->ino_ = id.ino;
    current_.store(root_, std::memory_order_relaxed);
    Reader self;
    Fill(self, root_, rootFd_, stx);  // starts the readers when they are to help with it
    root_->state_ = Dir::State::Read;
    if (!threads_.empty() || here_) {
        RootRead();
    } else if (root_->childCount_ != 0) {
        ListInsertBefore(nullptr, root_);
        StartReaders();
    }
    return root_;
}

// The root is read, with the readers started to help examine its entries: they are given its
// subdirectories, or end now when it has none. Throws the fault a reader met meanwhile.
void ReadAhead::RootRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_ == Fault::OutOfMemory) throw std::bad_alloc();
    if (fault_ == Fault::NoDescriptors) throw WalkFailure(drive_, faultError_);
    if (root_->childCount_ != 0 && !root_->early_) {
        ListInsertBefore(nullptr, root_);
        WakeOne();
        return;
    }
    EndIfAllRead();  // its subdirectories given out early may all be read already
}

// As many readers as the system gives, up to the limit; with none (asked for none, or none
// the system would start), the consumer reads each directory itself when it needs it
// (ReadHere), as one reader would.
void ReadAhead::StartReaders() {
    threads_.reserve(limits_.readers);
    unsigned started = 0;
    while (started < limits_.readers &&
           StartThread(threads_, [this, i = started] { ReaderLoop(i); })) {
        ++started;
    }
    if (started == 0) here_ = std::make_unique<Reader>();
}

// While the consumer reads a directory itself (the root, or any without reader threads), its
// pump is served every kIdleEvery between the steps of the reading and the chunks of the
// examination, so that a directory of hundreds of thousands of entries, or one on a slow
// disk, neither stops the window nor keeps an Abort waiting.
ReadAhead::Serving::Serving(ReadAhead& ra, MessagePump* pump) : ra_(ra) {
    if (pump != nullptr && pump->ServesEvents()) {
        ra_.serving_ = pump;
        ra_.servedAt_ = SteadyNow();
    }
}

ReadAhead::Serving::~Serving() {
    ra_.serving_ = nullptr;
}

// The consumer's pump, when `reader` is the consumer's own and a few milliseconds have
// passed. True when the search is to stop (Abort).
bool ReadAhead::Serve(const Reader& reader) {
    if (reader.thread || serving_ == nullptr) return false;
    const int64_t now = SteadyNow();
    if (now - servedAt_ >= std::chrono::nanoseconds(kIdleEvery).count()) {
        serving_->Idle();
        servedAt_ = SteadyNow();
    }
    return SearchAborted != 0;
}

// A directory already read is handed over without the lock: with the readers ahead, as they
// mostly are, the consumer never queues behind them for it, nor wakes one of them.
ReadAhead::Dir* ReadAhead::Take(const Entry& subdir, MessagePump& pump) {
    Dir* dir = subdir.child;
    Dir::State state = dir->state_.load(std::memory_order_acquire);
    // Being read: mostly read within microseconds (the next level of a chain), and the
    // reader at it needs the lock to hand it over, which the walk taking it meanwhile would
    // make it queue for.
    if (state == Dir::State::Reading) state = AwaitBriefly(dir);
    if (state != Dir::State::Read && state != Dir::State::Refused) {
        if (WaitFor(dir, pump) == nullptr) return nullptr;
    }
    Taken(dir);
    if (dir->state_.load(std::memory_order_relaxed) != Dir::State::Read) return nullptr;
    current_.store(dir, std::memory_order_relaxed);
    return dir;
}

// Waits until `dir` is read; null when the readers were stopped first. Throws the fault a
// reader met. A pump that serves events is called every kIdleEvery meanwhile; without
// one, the wait is on the readers' signal alone.
ReadAhead::Dir* ReadAhead::WaitFor(Dir* dir, MessagePump& pump) {
    if (here_) {
        const Serving serving(*this, &pump);
        return ReadHere(dir);
    }
    const bool serve = pump.ServesEvents();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto pending = [dir] {
        const Dir::State s = dir->state_.load(std::memory_order_relaxed);
        return s == Dir::State::Known || s == Dir::State::Reading;
    };
    wanted_ = dir;
    if (dir->state_.load(std::memory_order_relaxed) == Dir::State::Known) WakeFor(dir);
    if (pending()) {
        lock.unlock();
        AwaitBriefly(dir);
        lock.lock();
    }
    if (pending()) Count(kForDir);
    while (pending() && fault_ == Fault::None && !stop_ && SearchAborted == 0) {
        if (!serve) {
            ready_.wait(lock);
        } else if (ready_.wait_for(lock, kIdleEvery) == std::cv_status::timeout) {
            lock.unlock();
            pump.Idle();
            lock.lock();
        }
    }
    wanted_ = nullptr;
    if (!pending()) return dir;
    if (fault_ == Fault::OutOfMemory) throw std::bad_alloc();
    if (fault_ == Fault::NoDescriptors) throw WalkFailure(drive_, faultError_);
    return nullptr;  // stopped
}

// A directory being read is mostly read within microseconds (a chain of directories, one
// level after the other): the consumer looks for it a little, without the lock, before it
// sleeps, so that neither it nor the reader pays a sleep and a wake-up for each level. The
// wait that follows ends by the reader's signal as before.
ReadAhead::Dir::State ReadAhead::AwaitBriefly(const Dir* dir) {
    Dir::State s = Dir::State::Reading;
    for (int i = 0; i < kAwaitSpins; ++i) {
        s = dir->state_.load(std::memory_order_acquire);
        if (s == Dir::State::Read || s == Dir::State::Refused) break;
        CpuRelax();
    }
    return s;
}

// Without a reader thread: the directories are read here, in walk order, up to `dir`. The
// consumer takes them in walk order, so the first directory not yet read is the one it
// needs, and no directory is read ahead. The faults of a reader reach the caller at once.
ReadAhead::Dir* ReadAhead::ReadHere(Dir* dir) {
    const auto pending = [dir] {
        const Dir::State s = dir->state_.load(std::memory_order_relaxed);
        return s == Dir::State::Known || s == Dir::State::Reading;
    };
    while (pending() && SearchAborted == 0) {
        Dir* next = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wanted_ = dir;
            next = Claim(*here_, 1);
            wanted_ = nullptr;
        }
        if (next == nullptr) break;
        bool read = false;
        try {
            read = Read(*here_, next, true);
        } catch (const NoDescriptor& none) {
            here_->Forget(fs_);
            throw WalkFailure(drive_, none.error);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        Complete(next, read);
    }
    Release();
    return pending() ? nullptr : dir;
}

// `dir` leaves the bounds. Readers held back by them go on, all at once, when half the room
// is free again: a wake-up per directory taken would cost more than the reading in a long
// chain, and one reader waking the next would leave the others idle meanwhile. The walk's
// thread never queues for the lock here (a reader holding it may be off its core): when it
// is taken, the next directory taken tries again, and a walk that waits wakes a reader itself.
void ReadAhead::Taken(Dir* dir) {
    const std::size_t inFlight = inFlight_.fetch_sub(1, std::memory_order_relaxed) - 1;
    const std::size_t bytes =
        bytes_.fetch_sub(dir->bytes_, std::memory_order_relaxed) - dir->bytes_;
    if (!full_.load(std::memory_order_relaxed) || inFlight > limits_.maxDirs / 2 ||
        bytes > limits_.maxBytes / 2) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    full_.store(false, std::memory_order_relaxed);
    WakeAll();
}

// The consumer only puts `dir` on the retired list: its memory came from the readers'
// allocator, and releasing it there would make the walk's thread queue for the allocator's
// locks behind them. A reader releases it (Release).
void ReadAhead::Done(Dir* dir) {
    current_.store(dir->parent_, std::memory_order_relaxed);
    dir->retiredNext_ = retired_.load(std::memory_order_relaxed);
    while (!retired_.compare_exchange_weak(dir->retiredNext_, dir, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
}

// Releases the memory of the retired directories, oldest first: a directory's children were
// retired before it, so their own memory is gone by the time it deletes them. One thread at
// a time, in the order the batches left the list; a thread that finds another at it leaves
// the work to that one.
void ReadAhead::Release() {
    if (retired_.load(std::memory_order_relaxed) == nullptr) return;
    std::unique_lock<std::mutex> lock(releasing_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    Dir* newest = retired_.exchange(nullptr, std::memory_order_acquire);
    std::vector<Dir*>& batch = releaseBatch_;
    batch.clear();
    for (Dir* d = newest; d != nullptr; d = d->retiredNext_) batch.push_back(d);
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) FreeTree(*it);
}

void ReadAhead::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        WakeAll();
        descriptors_.notify_all();
        ready_.notify_all();
    }
    WakeSpares();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

ReadAhead::WaitCounts ReadAhead::Waits() const {
    const auto n = [this](WaitKind k) { return waits_[k].load(std::memory_order_relaxed); };
    return {n(kForWork),       n(kForRoom),      n(kForDisk),   n(kForDir),
            n(kForDescriptor), n(kInRootsPlace), n(kForHelpers)};
}

// The list holds, in walk order, every directory being read (its place kept for its
// subdirectories) and every read directory with subdirectories not yet given to a reader.
void ReadAhead::ListInsertBefore(Dir* place, Dir* dir) {
    dir->next_ = place;
    dir->prev_ = place != nullptr ? place->prev_ : tail_;
    (dir->prev_ != nullptr ? dir->prev_->next_ : head_) = dir;
    (place != nullptr ? place->prev_ : tail_) = dir;
}

void ReadAhead::ListRemove(Dir* dir) {
    (dir->prev_ != nullptr ? dir->prev_->next_ : head_) = dir->next_;
    (dir->next_ != nullptr ? dir->next_->prev_ : tail_) = dir->prev_;
    dir->prev_ = dir->next_ = nullptr;
}

// The first directory in walk order that no reader has taken: the next subdirectory of the
// first read directory in the list (those before it are being read). It is given out while
// the bounds allow, and always when the consumer waits for it; `heldBack` tells when the
// bounds held it back. Called with the lock held.
ReadAhead::Dir* ReadAhead::Claimable(Dir** group, bool* heldBack) const {
    Dir* g = FirstGroup();
    if (g == nullptr) return nullptr;
    Dir* dir = &g->children_[g->nextChild_];
    const bool within = inFlight_.load(std::memory_order_relaxed) < limits_.maxDirs &&
                        bytes_.load(std::memory_order_relaxed) < limits_.maxBytes;
    if (!within && dir != wanted_ && !Near(dir)) {
        if (heldBack != nullptr) *heldBack = true;
        return nullptr;
    }
    if (group != nullptr) *group = g;
    return dir;
}

// Whether `dir` may be read beyond the bounds, within their near reserve: it lies at most
// nearDirs levels below the directory the consumer is in, which will take it before anything
// that came after it in the walk. Called with the lock held.
bool ReadAhead::Near(const Dir* dir) const {
    if (inFlight_.load(std::memory_order_relaxed) >= limits_.maxDirs + limits_.nearDirs ||
        bytes_.load(std::memory_order_relaxed) >= 2 * limits_.maxBytes) {
        return false;
    }
    const Dir* in = current_.load(std::memory_order_relaxed);
    const Dir* up = dir->parent_;
    for (std::size_t level = 0; up != nullptr && level < limits_.nearDirs; ++level) {
        if (up == in) return true;
        up = up->parent_;
    }
    return false;
}

// The first read directory in the list, whose subdirectories are the next to give out.
ReadAhead::Dir* ReadAhead::FirstGroup() const {
    Dir* g = head_;
    while (g != nullptr && g->state_ == Dir::State::Reading && !g->early_) g = g->next_;
    return g;
}

ReadAhead::Dir* ReadAhead::Claim(Reader& reader, std::size_t most) {
    Dir* group = nullptr;
    bool heldBack = false;
    Dir* dir = Claimable(&group, &heldBack);
    if (dir == nullptr) {
        // Only work the bounds hold back waits for the consumer's room; with every known
        // directory being read, the readers reading them wake the others for what they
        // find, and a wake-up of them all per directory taken would be a herd for the lock
        // (in a chain of directories, a herd at every level).
        full_ = heldBack;
        return nullptr;
    }
    if (LeftToHolder(reader, group)) return nullptr;
    if (!idlers_.empty()) most = 1;
    reader.todo.clear();
    do {
        Dir* d = &group->children_[group->nextChild_++];
        ListInsertBefore(group, d);  // before its parent and after its elder siblings
        d->state_ = Dir::State::Reading;
        ++inFlight_;
        ++reading_;
        reader.todo.push_back(d);
    } while (reader.todo.size() < most && group->nextChild_ < group->childCount_ &&
             inFlight_.load(std::memory_order_relaxed) < limits_.maxDirs &&
             bytes_.load(std::memory_order_relaxed) < limits_.maxBytes);
    if (group->nextChild_ == group->childCount_) ListRemove(group);
    return dir;
}

// Reads the reader's batch in walk order. Each but the last is read keeping the parent open
// for the next. What is read is handed over at once when it has subdirectories (work for
// the others), when the consumer waits for it, when another reader waits for work or for a
// descriptor; else with the batch, by the caller.
void ReadAhead::ReadBatch(Reader& reader) {
    for (std::size_t i = 0; i < reader.todo.size(); ++i) {
        Dir* dir = reader.todo[i];
        const bool last = i + 1 == reader.todo.size();
        reader.done.emplace_back(dir, Read(reader, dir, last));
        if (stop_) break;
        if (!last && (dir->childCount_ != 0 || MustPublish(reader))) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) break;
            Publish(reader);
            if (Claimable(nullptr) != nullptr) WakeOne();
        }
    }
    reader.todo.clear();
}

// Whether what `reader` read is wanted now. Without the lock: a change it misses is seen
// after its next directory, and the batch ends in a few directories in any case.
bool ReadAhead::MustPublish(const Reader& reader) const {
    if (idleReaders_.load(std::memory_order_relaxed) > 0 ||
        descriptorWaits_.load(std::memory_order_relaxed) > 0) {
        return true;
    }
    const Dir* wanted = wanted_.load(std::memory_order_relaxed);
    for (const auto& [d, read] : reader.done) {
        if (d == wanted) return true;
    }
    return false;
}

// Hands over what `reader` read, in walk order. Called with the lock held.
void ReadAhead::Publish(Reader& reader) {
    for (const auto& [d, read] : reader.done) Complete(d, read);
    reader.done.clear();
}

// Whether the subdirectories of `group` are left to another reader: one that has `group`
// open as its last directory and waits for work, or was woken and has not claimed since. That
// one opens them from it; this one would open `group` again, which in a deep chain is a way
// that grows with the depth. It wakes that one when it waits. Called with the lock held.
bool ReadAhead::LeftToHolder(const Reader& reader, const Dir* group) {
    if (reader.cacheSerial == group->serial_) return false;
    for (Reader* r : readers_) {
        if (r == &reader || !(r->idle || r->woken) || r->cacheSerial != group->serial_) continue;
        if (r->idle) Wake(*r);
        return true;
    }
    return false;
}

// A directory is read (or refused): a read one with subdirectories stays in the list in its
// own place, now standing for them. Called with the lock held. Its state shows last: from
// that moment the consumer may take it without the lock, and be through with it.
void ReadAhead::Complete(Dir* dir, bool read) {
    if (read) bytes_.fetch_add(dir->bytes_, std::memory_order_relaxed);
    // One whose subdirectories were given out early holds its place for those not yet claimed,
    // whatever became of it (it leaves the list with the last one claimed).
    if (!dir->early_ && (!read || dir->childCount_ == 0)) ListRemove(dir);
    const bool wanted = dir == wanted_;
    --reading_;
    ++finished_;
    dir->state_.store(read ? Dir::State::Read : Dir::State::Refused, std::memory_order_release);
    if (wanted) ready_.notify_one();
    if (descriptorWaits_.load(std::memory_order_relaxed) > 0) descriptors_.notify_all();
    EndIfAllRead();
}

// Nothing known is left to read, nothing being read can make more, and no directory is being
// examined by several readers (the root's, which the consumer reads, may still want them):
// every directory of the drive is read. The readers end now, while the consumer still takes
// what they read; ending a thread changes the process's memory map, which waits for every
// thread. Called with the lock held.
void ReadAhead::EndIfAllRead() {
    if (head_ != nullptr || reading_ != 0 || sharing_ != 0) return;
    exhausted_ = true;
    WakeAll();
    descriptors_.notify_all();
    WakeSpares();
}

void ReadAhead::ReaderLoop(unsigned index) {
    pthread_setname_np(pthread_self(), "rumoxit-reader");  // as top -H and perf show it
    // Failing leaves the reader as it was: it only makes it cheaper for the others.
    if (limits_.readerNice != 0) {
        const int tid = static_cast<int>(gettid());
        errno = 0;
        const int now = getpriority(PRIO_PROCESS, tid);
        if (errno == 0) (void)setpriority(PRIO_PROCESS, tid, now + limits_.readerNice);
    }
    Reader reader;
    reader.thread = true;
    reader.blocksRead = fs_.BlocksReadByThread();
    // Warm, the cores are the limit, and readers beyond them only take turns on them; on
    // the disk, a reader mostly waits, and more of them keep more reads in flight.
    const bool spare = limits_.coreReaders != 0 && index >= limits_.coreReaders;
    Fault fault = Fault::None;
    int faultError = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    readers_.push_back(&reader);
    // A thread's first allocation makes the allocator pick an arena for it, for which it may
    // read the number of cores from a file: under the lock, so that this never takes a
    // descriptor while the last one is lent (ReadInTheRootsPlace).
    try {
        reader.raw.reserve(64);
        while (!stop_ && !exhausted_) {
            // A directory shared goes before the reading ahead, as it comes first in the walk,
            // unless the consumer waits for one still to be claimed, or no directory but the
            // shared ones is being read: one reader goes on reading ahead meanwhile (the
            // subdirectories a shared directory gave out early come first).
            const bool mayRead = !spare || DiskRecently();
            Share* share = mayRead ? ShareToHelp() : nullptr;
            const bool claimFirst = share == nullptr || Awaited() || reading_ <= shares_.size();
            Dir* dir = mayRead && claimFirst ? Claim(reader, kBatch) : nullptr;
            reader.woken = false;
            if (dir == nullptr && share != nullptr) {
                Help(reader, *share, lock);
                continue;
            }
            if (dir == nullptr) {
                if (retired_.load(std::memory_order_relaxed) != nullptr) {
                    lock.unlock();
                    Release();
                    lock.lock();
                } else if (spare) {
                    // A spare never waits for work: a wake-up meant for a reader that may
                    // read would be lost on it.
                    reader.Forget(fs_);
                    reader.parked = true;
                    if (descriptorWaits_.load(std::memory_order_relaxed) > 0) {
                        descriptors_.notify_all();
                    }
                    lock.unlock();
                    ParkSpare();
                    lock.lock();
                    reader.parked = false;
                } else {
                    WaitForWork(reader, lock);
                }
                continue;
            }
            // More to claim: another reader starts on it rather than wait for this one.
            if (Claimable(nullptr) != nullptr) WakeOne();
            lock.unlock();
            ReadBatch(reader);
            NoteDisk(reader);
            Release();
            lock.lock();
            if (stop_) break;  // the directory may be incomplete: nobody takes it now
            Publish(reader);
        }
    } catch (const std::bad_alloc&) {
        fault = Fault::OutOfMemory;
    } catch (const NoDescriptor& none) {
        fault = Fault::NoDescriptors;
        faultError = none.error;
    }
    if (!lock.owns_lock()) lock.lock();
    readers_.erase(std::find(readers_.begin(), readers_.end(), &reader));
    reader.Forget(fs_);
    if (fault != Fault::None) EndWith(fault, faultError);
}

// Whether the consumer waits for a directory that no reader has claimed yet. Called with the
// lock held.
bool ReadAhead::Awaited() const {
    const Dir* wanted = wanted_.load(std::memory_order_relaxed);
    return wanted != nullptr && wanted->state_.load(std::memory_order_relaxed) == Dir::State::Known;
}

// A reader met a fault: every reader stops, and the consumer throws it from Take. Called
// with the lock held.
void ReadAhead::EndWith(Fault fault, int error) {
    if (fault_ == Fault::None) {
        fault_ = fault;
        faultError_ = error;
    }
    stop_ = true;
    WakeAll();
    descriptors_.notify_all();
    ready_.notify_all();
    WakeSpares();
}

// Waits until woken for work, for the end, or to give its last directory back to a reader
// out of descriptors (which it does before it waits). Called with the lock held.
void ReadAhead::WaitForWork(Reader& reader, std::unique_lock<std::mutex>& lock) {
    if (descriptorWaits_.load(std::memory_order_relaxed) > 0) {
        if (reader.cacheFd >= 0) {
            reader.Forget(fs_);
            ++finished_;
        }
        descriptors_.notify_all();  // to look again whether any reader may free one
    }
    Count(kForWork);
    if (full_.load(std::memory_order_relaxed)) Count(kForRoom);
    reader.idle = true;
    idlers_.push_back(&reader);
    idleReaders_.fetch_add(1, std::memory_order_relaxed);
    reader.wake.wait(lock, [&] { return !reader.idle; });
}

// Ends the wait of `reader` for work. Called with the lock held.
void ReadAhead::Wake(Reader& reader) {
    idlers_.erase(std::find(idlers_.begin(), idlers_.end(), &reader));
    idleReaders_.fetch_sub(1, std::memory_order_relaxed);
    reader.idle = false;
    reader.woken = true;
    reader.wake.notify_one();
}

void ReadAhead::WakeOne() {
    if (!idlers_.empty()) Wake(*idlers_.back());
}

void ReadAhead::WakeAll() {
    while (!idlers_.empty()) Wake(*idlers_.back());
}

// A spare reader with nothing to read waits until a reader meets the disk, or the readers
// stop or end.
void ReadAhead::ParkSpare() {
    Count(kForDisk);
    std::unique_lock<std::mutex> park(parking_);
    parked_.fetch_add(1);
    const uint64_t notes = diskNotes_.load();
    spares_.wait(park, [&] { return stop_ || exhausted_ || diskNotes_.load() != notes; });
    parked_.fetch_sub(1);
}

void ReadAhead::WakeSpares() {
    { std::lock_guard<std::mutex> park(parking_); }  // a spare is waiting, or sees the flags
    spares_.notify_all();
}

// Wakes a reader for `dir`, which the consumer waits for: the one holding its parent open
// when it waits, else the latest to wait; with none waiting, a reader at work claims it when
// it is through. Called with the lock held.
void ReadAhead::WakeFor(const Dir* dir) {
    for (Reader* r : idlers_) {
        if (r->cacheSerial == dir->parent_->serial_) {
            Wake(*r);
            return;
        }
    }
    WakeOne();
}

// Whether the directories read since the reader last looked had anything read from disk for
// it; spares waiting for the disk are woken when they had.
void ReadAhead::NoteDisk(Reader& reader) {
    const int64_t now = SteadyNow();
    if (now - reader.diskLookedAt < std::chrono::nanoseconds(kDiskLookEvery).count()) return;
    reader.diskLookedAt = now;
    const uint64_t blocks = fs_.BlocksReadByThread();
    if (blocks == reader.blocksRead) return;
    reader.blocksRead = blocks;
    lastDisk_.store(now, std::memory_order_relaxed);
    diskNotes_.fetch_add(1);
    // Spares help only while every reader is busy: with one idle, nothing is left to claim
    // (an idle reader is woken for any work), and waking them all at each directory of a
    // chain read from the disk would be a herd at every level.
    if (parked_.load() > 0 && idleReaders_.load(std::memory_order_relaxed) == 0) WakeSpares();
}

bool ReadAhead::DiskRecently() const {
    return SteadyNow() - lastDisk_.load(std::memory_order_relaxed) <
           std::chrono::nanoseconds(kDiskRecent).count();
}

bool ReadAhead::IsAncestorIdentity(const Dir* dir) const {
    for (const Dir* a = dir->parent_; a != nullptr; a = a->parent_) {
        if (a->dev_ == dir->dev_ && a->ino_ == dir->ino_) return true;
    }
    return false;
}

// The host path of a directory: the root's path and the names below it.
std::string ReadAhead::HostPath(const Dir* dir) const {
    std::vector<const Dir*> chain;
    for (; dir != nullptr && dir->parent_ != nullptr; dir = dir->parent_) chain.push_back(dir);
    std::string path = rootPath_;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (path.empty() || path.back() != '/') path += '/';
        path += (*it)->host_;
    }
    return path;
}

bool ReadAhead::Read(Reader& reader, Dir* dir, bool mayKeep) {
    int fd = Open(reader, dir);
    if (fd < 0 && OutOfDescriptors(errno)) {
        Opening opened = OpenWithoutDescriptorsToSpare(reader, dir);
        if (opened.end == Opening::Stopped) return false;  // nobody takes the directory now
        if (opened.end == Opening::NoneToSpare) return ReadInTheRootsPlace(reader, dir);
        fd = opened.fd;
    }
    if (fd < 0) {
        ThrowIfOutOfMemory(errno);
        return false;  // unreadable: not walked, as an empty directory
    }
    if (!ReadOpened(reader, dir, fd)) return false;
    // Its subdirectories are likely this reader's next; not while another waits for a
    // descriptor, nor when its next sibling follows in the batch (the parent stays).
    if (!mayKeep || dir->childCount_ == 0 || descriptorWaits_.load(std::memory_order_relaxed) > 0) {
        fs_.CloseDir(fd);
        if (descriptorWaits_.load(std::memory_order_relaxed) > 0) reader.Forget(fs_);
    } else {
        reader.Keep(fs_, fd, dir->serial_);
    }
    return true;
}

// Reads the open directory `fd` into `dir` when the entry rules let the walk enter it; else
// closes it. False when it is not walked.
bool ReadAhead::ReadOpened(Reader& reader, Dir* dir, int fd) {
    struct statx stx;
    const bool known = fs_.Statx(fd, "", AT_EMPTY_PATH, kDirMask | STATX_SIZE, &stx) == 0;
    const int err = errno;
    // Without mount IDs a mount made since the walk began is not known by name: never a
    // directory of the path itself, then.
    if (known) {
        dir->dev_ = platform::DirIdentityOf(stx).dev;
        dir->ino_ = platform::DirIdentityOf(stx).ino;
    }
    if (!known || !rules_->MayEnter(stx) || (!rules_->HaveMountIds() && IsAncestorIdentity(dir))) {
        fs_.CloseDir(fd);
        if (!known) ThrowIfOutOfMemory(err);
        return false;
    }
    try {
        Fill(reader, dir, fd, stx);
    } catch (...) {
        fs_.CloseDir(fd);
        throw;
    }
    return true;
}

// Not one descriptor beside the root's, and no other reader holds one or may open one: every
// other reader waits for a descriptor, for work or for the disk. With the lock held all the
// while (from WaitForDescriptor on), it tries once more, and then lends the root's descriptor
// to this directory, opened by its whole path and checked to lie in its parent; the root is
// opened again by its path once the directory is read, as the walk alone does. No reader
// opens from the root while it is lent: each waits for the lock. Throws NoDescriptor when
// even that fails.
bool ReadAhead::ReadInTheRootsPlace(Reader& reader, Dir* dir) {
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    reader.lockHeld = true;
    struct Unheld {
        Reader& r;
        ~Unheld() { r.lockHeld = false; }
    } unheld{reader};
    ++finished_;  // whatever it opens here it closes: a reader waiting tries again after it
    Count(kInRootsPlace);
    const bool keepParent = KeepsParent(reader, dir);
    if (!keepParent) reader.Forget(fs_);
    int fd = Open(reader, dir);
    bool noDescriptor = fd < 0 && OutOfDescriptors(errno);
    if (noDescriptor && keepParent) return ReadFromParentInTheRootsPlace(reader, dir);
    if (noDescriptor) {
        reader.Forget(fs_);
        const std::optional<int> one = OpenByPath(dir);  // none: not in one step
        noDescriptor = !one || (*one < 0 && OutOfDescriptors(errno));
        if (!noDescriptor) fd = *one;
    }
    if (!noDescriptor) {
        reader.Forget(fs_);
        if (fd < 0) {
            ThrowIfOutOfMemory(errno);
            return false;
        }
        const bool read = ReadOpened(reader, dir, fd);
        if (read) fs_.CloseDir(fd);
        return read;
    }
    fs_.CloseDir(rootFd_);
    rootFd_ = -1;
    fd = fs_.OpenDir(AT_FDCWD, HostPath(dir).c_str());
    const int err = errno;
    struct statx up;
    if (fd >= 0 && (fs_.Statx(fd, "..", AT_SYMLINK_NOFOLLOW, kDirMask, &up) != 0 ||
                    platform::DirIdentityOf(up) !=
                        platform::DirIdentity{dir->parent_->dev_, dir->parent_->ino_})) {
        fs_.CloseDir(fd);
        fd = -2;  // not the directory any more: not walked
    }
    const bool read = ReadWhileTheRootIsLent(reader, dir, fd);
    if (read) fs_.CloseDir(fd);
    ReopenRoot();
    if (fd == -1 && (OutOfDescriptors(err) || err == ENAMETOOLONG)) throw NoDescriptor{EMFILE};
    if (fd == -1) ThrowIfOutOfMemory(err);
    return read;
}

// Whether the reader holds the parent of `dir`, too deep below the root to be opened in one
// step by its path: then the parent is the one way to it that needs no second descriptor.
bool ReadAhead::KeepsParent(const Reader& reader, const Dir* dir) const {
    if (reader.cacheFd < 0 || dir->parent_ == root_ || reader.cacheSerial != dir->parent_->serial_)
        return false;
    std::size_t length = 0;
    for (const Dir* d = dir; d != root_ && length <= kPathPiece; d = d->parent_) {
        length += d->host_.size() + 1;
    }
    return length > kPathPiece;
}

// ReadInTheRootsPlace for a directory opened from the parent the reader holds: the root's
// descriptor is lent to it, and the directory read becomes the reader's last one in place of
// its parent, so that a chain deeper than a path can name goes down with two descriptors.
bool ReadAhead::ReadFromParentInTheRootsPlace(Reader& reader, Dir* dir) {
    fs_.CloseDir(rootFd_);
    rootFd_ = -1;
    const int fd = fs_.OpenDir(reader.cacheFd, dir->host_.data());
    const int err = errno;
    const bool read = ReadWhileTheRootIsLent(reader, dir, fd);
    if (read && dir->childCount_ != 0) {
        reader.Keep(fs_, fd, dir->serial_);
    } else {
        reader.Forget(fs_);
        if (read) fs_.CloseDir(fd);
    }
    ReopenRoot();
    if (fd < 0 && OutOfDescriptors(err)) throw NoDescriptor{err};
    if (fd < 0) ThrowIfOutOfMemory(err);
    return read;
}

// Reads `dir` from `fd` (none when negative), opened while the root's descriptor is lent;
// the root is opened again before a throw goes on. Called with the lock held.
bool ReadAhead::ReadWhileTheRootIsLent(Reader& reader, Dir* dir, int fd) {
    try {
        return fd >= 0 && ReadOpened(reader, dir, fd);
    } catch (...) {
        ReopenRoot();
        throw;
    }
}

// The root again, after it was lent: by its path, checked to be the root it was. Throws
// NoDescriptor when it cannot be had: no directory could be opened from it any more. Called
// with the lock held.
void ReadAhead::ReopenRoot() {
    rootFd_ = fs_.OpenDir(AT_FDCWD, rootPath_.c_str());
    struct statx stx;
    if (rootFd_ >= 0 && fs_.Statx(rootFd_, "", AT_EMPTY_PATH, kDirMask, &stx) == 0 &&
        platform::DirIdentityOf(stx) == platform::DirIdentity{root_->dev_, root_->ino_}) {
        return;
    }
    const int err = rootFd_ >= 0 || !OutOfDescriptors(errno) ? EMFILE : errno;
    if (rootFd_ >= 0) fs_.CloseDir(rootFd_);
    rootFd_ = -1;
    EndWith(Fault::NoDescriptors, err);  // at once: nobody may open from the root now
    throw NoDescriptor{err};
}

// The process has no descriptor left: the reader gives back its own and tries again, then
// with a single descriptor by the path from the root; then it waits until another reader
// has finished a directory, and tries again. NoneToSpare, with the lock held, once no other
// reader may free one (ReadInTheRootsPlace).
ReadAhead::Opening ReadAhead::OpenWithoutDescriptorsToSpare(Reader& reader, Dir* dir) {
    // A directory too deep to open by its path keeps the parent the reader holds: no other
    // way leads to it with a single descriptor.
    const bool keepParent = KeepsParent(reader, dir);
    for (;;) {
        const uint64_t finished = Finished();
        if (!keepParent) reader.Forget(fs_);
        int fd = Open(reader, dir);
        if (fd >= 0 || !OutOfDescriptors(errno)) return {Opening::Opened, fd};
        if (!keepParent) {
            reader.Forget(fs_);  // the parent it may have opened on the way, too
            if (const std::optional<int> one = OpenByPath(dir)) {
                if (*one >= 0 || !OutOfDescriptors(errno)) return {Opening::Opened, *one};
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stop_) Publish(reader);  // what it read, before it waits: the consumer may want it
        reader.mayReadInRootsPlace = keepParent || FitsAPath(dir);
        switch (WaitForDescriptor(reader, finished, lock)) {
            case DescriptorWait::TryAgain:
                break;
            case DescriptorWait::NoneWillBeFreed:
                lock.release();  // kept by ReadInTheRootsPlace
                return {Opening::NoneToSpare, -1};
            case DescriptorWait::Stopped:
                return {Opening::Stopped, -1};
        }
    }
}

uint64_t ReadAhead::Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

// Waits, with `lock` held, until a directory was finished (or a descriptor given back)
// since `finishedBefore`. None will be once every other reader waits for a descriptor as
// well, or for work or the disk holding none. (With no reader thread, the consumer reading
// is the only reader.)
ReadAhead::DescriptorWait ReadAhead::WaitForDescriptor(Reader& reader, uint64_t finishedBefore,
                                                       std::unique_lock<std::mutex>& lock) {
    Count(kForDescriptor);
    descriptorWaits_.fetch_add(1, std::memory_order_relaxed);
    reader.awaitingDescriptor = true;
    for (std::size_t i = idlers_.size(); i-- > 0;) {
        if (idlers_[i]->cacheFd >= 0) Wake(*idlers_[i]);  // to give theirs back
    }
    descriptors_.notify_all();  // another waiting may now find none to free it one
    DescriptorWait end = DescriptorWait::TryAgain;
    descriptors_.wait(lock, [&] {
        if (stop_ || exhausted_) {
            end = DescriptorWait::Stopped;
        } else if (finished_ != finishedBefore) {
            end = DescriptorWait::TryAgain;
        } else if (NoneCanFree() &&
                   (reader.mayReadInRootsPlace || !AnotherMayReadInTheRootsPlace(reader))) {
            end = DescriptorWait::NoneWillBeFreed;
        } else {
            return false;
        }
        return true;
    });
    reader.awaitingDescriptor = false;
    descriptorWaits_.fetch_sub(1, std::memory_order_relaxed);
    return end;
}

// Whether no reader may give a descriptor back: each waits for one too, or waits for work or
// for the disk holding none. Never while a directory's entries are examined by several
// readers: its owner frees its descriptor when done, and the root's, which the consumer may
// be examining from, must not be lent meanwhile (RunShare wakes the waiters when it ends).
// Called with the lock held.
bool ReadAhead::NoneCanFree() const {
    return shares_.empty() && std::all_of(readers_.begin(), readers_.end(), [](const Reader* r) {
               return r->awaitingDescriptor || ((r->idle || r->parked) && r->cacheFd < 0);
           });
}

// Whether another reader waiting for a descriptor could read its directory in the root's
// place: one that could not leaves it to that one, which frees the way for it in turn
// (a deep directory whose parent another reader holds cannot be opened without that
// descriptor). Called with the lock held.
bool ReadAhead::AnotherMayReadInTheRootsPlace(const Reader& reader) const {
    return std::any_of(readers_.begin(), readers_.end(), [&](const Reader* r) {
        return r != &reader && r->awaitingDescriptor && r->mayReadInRootsPlace;
    });
}

// Whether `dir` can be opened by its whole path in one call (shorter than PATH_MAX).
bool ReadAhead::FitsAPath(const Dir* dir) const {
    std::size_t length = rootPath_.size();
    for (const Dir* d = dir; d != root_ && length < PATH_MAX; d = d->parent_) {
        length += d->host_.size() + 1;
    }
    return length < PATH_MAX;
}

// Opens `dir` from its parent; the parent is the root, the
// reader's last directory, or opened afresh. -1 with errno set when it cannot be opened.
int ReadAhead::Open(Reader& reader, Dir* dir) {
    Dir* parent = dir->parent_;
    int parentFd = rootFd_;
    if (parent != root_) {
        parentFd =
            reader.cacheSerial == parent->serial_ ? reader.cacheFd : OpenParent(reader, parent);
    }
    if (parentFd < 0) return -1;
    return fs_.OpenDir(parentFd, dir->host_.data());
}

// Opens the read directory `parent` from the nearest directory the reader holds (its last
// one, when that is an ancestor, else the root), in pieces of at most kPathPiece bytes, each
// checked against the identity of the directory it ends in; a piece that openat2 cannot
// take (no openat2, a mount point on the way) is taken component by component. The
// result becomes the reader's last directory. -1 when the way is gone or changed.
int ReadAhead::OpenParent(Reader& reader, Dir* parent) {
    std::vector<const Dir*> chain;  // from `parent` up, not including the starting point
    const Dir* from = parent;
    while (from != root_ && from->serial_ != reader.cacheSerial) {
        chain.push_back(from);
        from = from->parent_;
    }
    int fd = from == root_ ? rootFd_ : reader.cacheFd;
    bool ours = from != root_;  // fd is the reader's own: closed once passed
    if (!ours) reader.Forget(fs_);
    reader.cacheSerial = 0;  // about to be given up or replaced
    std::string path;
    std::size_t i = chain.size();
    while (i > 0 && fd >= 0) {
        path.clear();
        std::size_t end = i;
        while (end > 0 &&
               (path.empty() || path.size() + 1 + chain[end - 1]->host_.size() <= kPathPiece)) {
            if (!path.empty()) path += '/';
            path += chain[--end]->host_;
        }
        int next = fs_.OpenDirBeneath(fd, path.c_str());
        if (next < 0 && !OutOfDescriptors(errno)) {
            // Component by component, each checked, as a level is reopened;
            // each step closes the one before, so that the reader never holds more than two.
            int at = fd;
            bool atOurs = ours;
            for (std::size_t k = i; k > end && at >= 0; --k) {
                const Dir* want = chain[k - 1];
                const int step = fs_.OpenDir(at, want->host_.data());
                const bool same = step >= 0 && IsDir(step, want);
                if (atOurs) fs_.CloseDir(at);
                if (!same && step >= 0) fs_.CloseDir(step);
                at = same ? step : -1;
                atOurs = true;
            }
            ours = false;  // closed on the way
            next = at;
        }
        if (next >= 0) {
            if (!IsDir(next, chain[end])) {
                fs_.CloseDir(next);
                next = -1;
                errno = ENOENT;
            }
        }
        const int err = errno;
        if (ours) fs_.CloseDir(fd);
        errno = err;
        fd = next;
        ours = true;
        i = end;
    }
    if (fd < 0) {
        reader.cacheFd = -1;
        return -1;
    }
    reader.cacheFd = fd;
    reader.cacheSerial = parent->serial_;
    return fd;
}

// With a single descriptor to be had: `dir` by its path from the root in one step (no link
// followed, no mount crossed), checked to lie in the parent that was read. Null when that
// cannot be done in one step: a path too long for one, or a kernel without openat2; else
// the descriptor, or -1 with errno set (ENOENT when it is not the directory any more).
std::optional<int> ReadAhead::OpenByPath(const Dir* dir) {
    std::vector<const Dir*> chain;
    std::size_t length = 0;
    for (const Dir* d = dir; d != root_; d = d->parent_) {
        chain.push_back(d);
        length += d->host_.size() + 1;
    }
    if (length > kPathPiece) return std::nullopt;
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path += '/';
        path += (*it)->host_;
    }
    const int fd = fs_.OpenDirBeneath(rootFd_, path.c_str());
    if (fd < 0) {
        if (errno == ENOSYS) return std::nullopt;
        return -1;
    }
    struct statx up;
    if (fs_.Statx(fd, "..", AT_SYMLINK_NOFOLLOW, kDirMask, &up) != 0 ||
        platform::DirIdentityOf(up) !=
            platform::DirIdentity{dir->parent_->dev_, dir->parent_->ino_}) {
        fs_.CloseDir(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// Whether the open directory `fd` is `dir` as it was read, on the root's mount.
bool ReadAhead::IsDir(int fd, const Dir* dir) {
    struct statx stx;
    return fs_.Statx(fd, "", AT_EMPTY_PATH, kDirMask, &stx) == 0 &&
           platform::DirIdentityOf(stx) == platform::DirIdentity{dir->dev_, dir->ino_} &&
           rules_->OnRootMount(stx);
}

// Reads every entry of the open directory and examines each by the walk's rules, then
// copies them into the directory's record, in exactly the room it needs.
void ReadAhead::Fill(Reader& reader, Dir* dir, int fd, const struct statx& stx) {
    reader.entries.clear();
    reader.text.clear();
    reader.subdirs.clear();
    // A directory that may hold many entries, by its size: room is made for the most it may
    // hold, so that helpers may examine what is read while the rest is read.
    std::size_t most = 0;
    if ((stx.stx_mask & STATX_SIZE) != 0) {
        most = static_cast<std::size_t>(
            std::min<uint64_t>(stx.stx_size / kEntryBytesAtLeast, kReserveAtMost));
        if (most < limits_.shareEntries) most = 0;
        if (most != 0 && most > reader.raw.capacity()) {
            try {
                reader.raw.reserve(most);
            } catch (const std::bad_alloc&) {
                // no room for the most: the buffer grows as it needs
            }
        }
    }
    if (Gather(reader, dir, fd, most)) return;  // shared: the record is made
    char* text = nullptr;
    Entry* entries =
        Record(dir, reader.entries.size(), reader.subdirs.size(), reader.text.size(), &text);
    if (entries == nullptr) return;
    std::uninitialized_copy(reader.entries.begin(), reader.entries.end(), entries);
    std::copy(reader.text.begin(), reader.text.end(), text);
    LinkChildren(dir, reader.subdirs);
}

// Allocates the record of `dir`: room for `entries` entries, the Dirs of `subdirs`
// subdirectories (unless given out early: they have their own block) and `textBytes` of
// names, which it gives as `text`. Null when it would hold nothing.
ReadAhead::Entry* ReadAhead::Record(Dir* dir, std::size_t entries, std::size_t subdirs,
                                    std::size_t textBytes, char** text) {
    const bool early = dir->early_;
    const std::size_t entryBytes = entries * sizeof(Entry);
    const std::size_t dirBytes = early ? 0 : subdirs * sizeof(Dir);
    const std::size_t bytes = entryBytes + dirBytes + textBytes;
    static_assert(sizeof(Entry) % alignof(Dir) == 0 && alignof(Dir) <= BlockPool::kAlign);
    dir->bytes_ = early ? BlockPool::Rounded(EarlyBytes(dir)) : 0;
    if (bytes == 0) return nullptr;
    char* block = static_cast<char*>(pool_.Allocate(bytes));
    dir->block_ = block;
    dir->blockBytes_ = bytes;
    dir->bytes_ += BlockPool::Rounded(bytes);
    dir->entries_ = reinterpret_cast<Entry*>(block);
    dir->entryCount_ = static_cast<uint32_t>(entries);
    *text = block + entryBytes + dirBytes;
    dir->text_ = *text;
    if (!early) dir->children_ = reinterpret_cast<Dir*>(block + entryBytes);
    return dir->entries_;
}

// Gives each subdirectory entry of the record (at `subdirs`, in entry order) its Dir: one
// given out early, or one made now in the record, named by the entry's host name there.
void ReadAhead::LinkChildren(Dir* dir, const std::vector<uint32_t>& subdirs) {
    if (dir->early_) {
        for (std::size_t k = 0; k < subdirs.size() && k < dir->childCount_; ++k) {
            dir->entries_[subdirs[k]].child = &dir->children_[k];
        }
        return;
    }
    for (const uint32_t i : subdirs) {
        Entry& e = dir->entries_[i];
        Dir* child = new (&dir->children_[dir->childCount_++]) Dir;
        child->parent_ = dir;
        child->serial_ = serials_++;
        child->host_ = std::string_view(dir->text_ + e.textOff, e.hostLen);
        e.child = child;
    }
}

// Reads the entries of `dir` (open as `fd`) into the reader's buffers: each kept entry's
// host name, a NUL (so that a subdirectory's name can be opened as it lies), and its
// Shift-JIS name. A failure part-way keeps what was read; the kernel's want of memory is no
// failure of the directory. True when the entries were shared among the readers, and so
// went into the record itself. One that may hold `most` entries by its size (0: not many) is
// shared as soon as enough of it is read, and read on while the helpers examine what is.
bool ReadAhead::Gather(Reader& reader, Dir* dir, int fd, std::size_t most) {
    reader.raw.clear();
    const std::string hostPath = rules_->AnyMountedNames() ? HostPath(dir) : std::string();
    const std::set<std::string>* mounted =
        rules_->AnyMountedNames() ? rules_->MountedIn(hostPath) : nullptr;
    std::optional<bool> helpers;
    if (most != 0 && reader.raw.capacity() >= limits_.shareEntries) {
        helpers = HelpersMayCome(reader, dir);
    }
    if (helpers.value_or(false)) {
        if (!ReadUpTo(reader, fd, limits_.shareEntries)) {
            GatherShared(reader, dir, fd, mounted, most, false);
            return true;
        }
    } else {
        ReadUpTo(reader, fd, SIZE_MAX);
    }
    if (reader.raw.size() >= limits_.shareEntries &&
        (helpers ? *helpers : HelpersMayCome(reader, dir))) {
        GatherShared(reader, dir, fd, mounted, 0, true);
        return true;
    }
    std::vector<Entry>& entries = reader.entries;
    KeptFile kept{};
    for (std::size_t i = 0; i < reader.raw.size(); ++i) {
        if (i % kStopCheckEvery == kStopCheckEvery - 1 && (stop_ || Serve(reader))) return false;
        const platform::RawDirEntry& e = reader.raw[i];
        const EntryKind kind = rules_->Examine(fs_, fd, e, mounted, reader.sjis, kept);
        if (kind == EntryKind::Other) {
            if (!entries.empty() && entries.back().kind == EntryKind::Other) {
                ++entries.back().run;
            } else {
                entries.push_back(Entry{EntryKind::Other, 0, 0, 0, 1, {}, nullptr});
            }
            continue;
        }
        if (kind == EntryKind::Subdir) {
            platform::HostNameToSjis(e.name, reader.sjis);
            reader.subdirs.push_back(static_cast<uint32_t>(entries.size()));
        }
        entries.push_back(Entry{kind, static_cast<uint16_t>(e.name.size()),
                                static_cast<uint16_t>(reader.sjis.size()),
                                static_cast<uint32_t>(reader.text.size()), 1, kept, nullptr});
        reader.text += e.name;
        reader.text += '\0';
        reader.text += reader.sjis;
    }
    return false;
}

// Whether other readers may help examine the entries `reader` has read of `dir`: those of a
// reader thread not holding the lock, and the root's, for which the consumer starts the
// readers now rather than once the root is read.
bool ReadAhead::HelpersMayCome(Reader& reader, const Dir* dir) {
    if (reader.lockHeld || limits_.shareChunk == 0) return false;
    if (reader.thread) return limits_.readers > 1;
    if (dir != root_ || here_ || limits_.readers == 0) return false;
    if (threads_.empty()) StartReaders();
    return !threads_.empty();
}

// Gather for a directory of many entries: they are cut into chunks that the readers waiting
// for work take beside the owner; the owner then puts the results together in entry order.
// Not `ended`, the owner reads the rest first (the directory may hold `most` entries by its
// size), the chunks read being taken meanwhile.
// Stopped part-way, the directory is left empty (nobody takes it); out of memory in any chunk
// is std::bad_alloc here, once no helper is left at it.
void ReadAhead::GatherShared(Reader& reader, Dir* dir, int fd, const std::set<std::string>* mounted,
                             std::size_t most, bool ended) {
    struct Sharing {
        ReadAhead& ra;
        explicit Sharing(ReadAhead& r) : ra(r) {
            std::lock_guard<std::mutex> lock(ra.mutex_);
            ++ra.sharing_;
        }
        ~Sharing() {
            std::lock_guard<std::mutex> lock(ra.mutex_);
            --ra.sharing_;
        }
    } sharing(*this);
    Share share;
    share.fd = fd;
    share.mounted = mounted;
    share.raw = &reader.raw;
    share.chunk = limits_.shareChunk;
    // Room for the results of as many entries as the directory may hold by its size.
    const std::size_t room = std::max(reader.raw.size(), std::min(most, reader.raw.capacity()));
    if (!ended && !MakeRoom(share, room)) {
        ReadUpTo(reader, fd, SIZE_MAX);  // no room to examine the entries while reading: read first
        ended = true;
    }
    if (ended) {
        GiveOutEarly(reader, dir, fd, mounted);
        if (!MakeRoom(share, reader.raw.size())) throw std::bad_alloc();
    }
    Available(share, ended);
    RunShare(reader, share, ended ? nullptr : dir);
    // Stopped, or the search aborted while the consumer read it: left without entries.
    if (stop_ || share.cutShort) return;
    share.parts.resize(share.chunks);  // the room made beyond the entries read
    for (const Share::Part& part : share.parts) {
        if (part.outOfMemory) throw std::bad_alloc();
    }
    Place(share);
    const Share::Part& totals = share.totals;
    share.record = Record(dir, totals.outAt, totals.subdirAt, totals.textAt, &share.text);
    if (share.record == nullptr) return;
    reader.subdirs.resize(totals.subdirAt);
    share.subdirIndex = reader.subdirs.data();
    share.copying = true;
    share.next = 0;
    RunShare(reader, share, nullptr);
    if (stop_) {
        dir->entryCount_ = 0;  // not all copied; nobody takes it
        return;
    }
    LinkChildren(dir, reader.subdirs);
}

// Reads the directory `fd` on into the reader's entries until they are `upTo` or the
// directory ends; whether nothing is left to read, as after a failure part-way (what was read
// is kept, as in Gather) or an Abort while the consumer reads. No helper is at the entries.
bool ReadAhead::ReadUpTo(Reader& reader, int fd, std::size_t upTo) {
    bool ended = false;
    while (!ended && reader.raw.size() < upTo) {
        if (Serve(reader)) return true;
        if (!fs_.ReadSomeEntries(fd, reader.raw, ended)) {
            ThrowIfOutOfMemory(errno);
            return true;
        }
    }
    return ended;
}

// Room in `share` for the results of `entries` entries, keeping those examined (no helper
// is at it); false when there is no memory for it.
bool ReadAhead::MakeRoom(Share& share, std::size_t entries) {
    if (entries <= share.slotCount) return true;
    try {
        auto slots = std::make_unique_for_overwrite<Entry[]>(entries);
        if (share.slotCount != 0) {
            const std::size_t examined = std::min(share.next.load() * share.chunk, share.slotCount);
            std::memcpy(static_cast<void*>(slots.get()), share.slots.get(),
                        examined * sizeof(Entry));
        }
        share.parts.resize((entries + share.chunk - 1) / share.chunk);
        share.slots = std::move(slots);
        share.slotCount = entries;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The chunks of what is read may be taken: every one once `ended`, else those whole. Wakes
// a reader waiting for work for each new one.
void ReadAhead::Available(Share& share, bool ended) {
    const std::size_t entries = share.raw->size();
    const std::size_t chunks =
        ended ? (entries + share.chunk - 1) / share.chunk : entries / share.chunk;
    if (ended) share.chunks = chunks;
    share.entries.store(entries, std::memory_order_release);
    const std::size_t before = share.available.exchange(chunks, std::memory_order_acq_rel);
    if (chunks <= before) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(shares_.begin(), shares_.end(), &share) == shares_.end()) return;
    for (std::size_t i = before; i < chunks && !idlers_.empty(); ++i) WakeOne();
}

// The owner reads the rest of `dir` (open as share.fd), a step at a time, making each
// step's chunks available as it comes. Each step is read into a buffer of its own and only
// then added to the entries: when they have no room left for it, the owner waits until no
// helper is at the directory before it makes room (the helpers read the entries meanwhile).
// A failure part-way keeps what was read; the kernel's want of memory is std::bad_alloc.
void ReadAhead::ReadRest(Reader& reader, Share& share) {
    std::vector<platform::RawDirEntry>& raw = reader.raw;
    bool ended = false;
    while (!ended && !stop_ && !Serve(reader)) {
        reader.step.clear();
        const bool ok = fs_.ReadSomeEntries(share.fd, reader.step, ended);
        if (raw.capacity() - raw.size() < reader.step.size()) {
            AloneAt(share);
            raw.reserve(std::max(raw.size() + reader.step.size(), raw.capacity() * 2));
        }
        std::move(reader.step.begin(), reader.step.end(), std::back_inserter(raw));
        if (!ok) {
            ThrowIfOutOfMemory(errno);
            ended = true;
        }
        if (raw.size() > share.slotCount) {
            AloneAt(share);
            if (!MakeRoom(share, std::max(raw.size(), 2 * share.slotCount))) {
                throw std::bad_alloc();
            }
        }
        Available(share, ended);
    }
    reader.step = {};
}

// Until no helper is at `share`: none may take a chunk meanwhile (the owner makes them
// available again).
void ReadAhead::AloneAt(Share& share) {
    std::unique_lock<std::mutex> lock(mutex_);
    share.available.store(share.next.load(std::memory_order_relaxed), std::memory_order_relaxed);
    share.alone.wait(lock, [&] { return share.helpers == 0; });
}

// Gives the chunks of `share` out to the readers waiting for work, takes them too, and
// returns once every chunk is done and no helper is left at it (or the readers stop). With
// `reading` (the directory), the owner first reads the rest of its entries, then gives its
// subdirectories out early, and only then takes chunks. Whatever the owner meets on the
// way, it returns or throws only once no helper is left.
void ReadAhead::RunShare(Reader& reader, Share& share, Dir* reading) {
    struct Posted {
        ReadAhead& ra;
        Share& share;
        Posted(ReadAhead& r, Share& s) : ra(r), share(s) {
            std::lock_guard<std::mutex> lock(ra.mutex_);
            ra.shares_.push_back(&share);
            const std::size_t chunks = share.available.load(std::memory_order_relaxed);
            for (std::size_t i = 1; i < chunks && !ra.idlers_.empty(); ++i) ra.WakeOne();
        }
        ~Posted() {
            std::unique_lock<std::mutex> lock(ra.mutex_);
            ra.shares_.erase(std::find(ra.shares_.begin(), ra.shares_.end(), &share));
            if (ra.descriptorWaits_.load(std::memory_order_relaxed) > 0) {
                ra.descriptors_.notify_all();
            }
            if (share.helpers != 0) ra.Count(kForHelpers);
            share.alone.wait(lock, [&] { return share.helpers == 0; });
        }
    } posted(*this, share);
    if (reading != nullptr) {
        ReadRest(reader, share);
        if (stop_ || share.chunks == 0) {  // stopped, or the search aborted meanwhile
            share.cutShort = true;
            return;
        }
        GiveOutEarly(reader, reading, share.fd, share.mounted);
    }
    WorkOn(share, reader.sjis, share.copying ? nullptr : &reader);
    share.cutShort = !stop_ && share.next.load() < share.chunks;
}

// Where each chunk's entries, text and subdirectories go in the record, a run of Other
// entries across chunks being one entry, written by the chunk where it starts; the totals
// as the place past the last chunk.
void ReadAhead::Place(Share& share) {
    Share::Part& end = share.totals;
    Share::Part* open = nullptr;  // the chunk whose last entry is an Other run, so far last
    for (Share::Part& p : share.parts) {
        p.outAt = end.outAt;
        p.textAt = end.textAt;
        p.subdirAt = end.subdirAt;
        p.leadMerged = p.lead != 0 && open != nullptr;
        if (p.leadMerged) open->extra += p.lead;
        if (p.lead != 0 && !p.leadMerged) {
            ++end.outAt;
            open = &p;
        }
        if (p.allOther) continue;
        end.outAt += p.entries;
        end.textAt += p.textBytes;
        end.subdirAt += p.subdirs;
        open = p.endsOther ? &p : nullptr;
    }
}

// The subdirectories of `dir`, whose entries are read and not yet examined, are given out to
// the readers now when the entries' types tell them all (no entry of unknown type): read
// meanwhile, they are ready by the time the walk reaches them. Their Dirs and names go into a
// block of their own, as they will be in the directory's record; the entries' rules decide
// which directories are walked, as when the entries are examined.
void ReadAhead::GiveOutEarly(Reader& reader, Dir* dir, int fd,
                             const std::set<std::string>* mounted) {
    std::vector<uint32_t> subdirs;
    std::size_t names = 0;
    KeptFile kept{};
    for (std::size_t i = 0; i < reader.raw.size(); ++i) {
        const platform::RawDirEntry& e = reader.raw[i];
        if (e.type == DT_UNKNOWN) return;
        if (e.type != DT_DIR ||
            rules_->Examine(fs_, fd, e, mounted, reader.sjis, kept) != EntryKind::Subdir) {
            continue;
        }
        subdirs.push_back(static_cast<uint32_t>(i));
        names += e.name.size() + 1;
    }
    if (subdirs.empty()) return;
    char* block = static_cast<char*>(pool_.Allocate(subdirs.size() * sizeof(Dir) + names));
    Dir* children = reinterpret_cast<Dir*>(block);
    char* text = block + subdirs.size() * sizeof(Dir);
    for (std::size_t k = 0; k < subdirs.size(); ++k) {
        const std::string& name = reader.raw[subdirs[k]].name;
        std::memcpy(text, name.c_str(), name.size() + 1);
        Dir* child = new (&children[k]) Dir;
        child->parent_ = dir;
        child->serial_ = serials_++;
        child->host_ = std::string_view(text, name.size());
        text += name.size() + 1;
    }
    dir->children_ = children;
    dir->childCount_ = static_cast<uint32_t>(subdirs.size());
    std::lock_guard<std::mutex> lock(mutex_);
    dir->early_ = true;
    if (dir == root_) ListInsertBefore(nullptr, root_);  // the root is in the list once read
    WakeOne();
}

// The bytes of the block of subdirectories given out early.
std::size_t ReadAhead::EarlyBytes(const Dir* dir) {
    std::size_t bytes = dir->childCount_ * sizeof(Dir);
    for (uint32_t k = 0; k < dir->childCount_; ++k) bytes += dir->children_[k].host_.size() + 1;
    return bytes;
}

// A directory whose entries are still to be taken, the earliest shared first. Called with
// the lock held.
ReadAhead::Share* ReadAhead::ShareToHelp() const {
    for (Share* s : shares_) {
        if (s->next.load(std::memory_order_relaxed) < s->available.load(std::memory_order_relaxed))
            return s;
    }
    return nullptr;
}

// A reader that waited for work takes chunks of `share` until none is left; the last helper
// to leave wakes the owner. Called with `lock` held, and returns with it.
void ReadAhead::Help(Reader& reader, Share& share, std::unique_lock<std::mutex>& lock) {
    ++share.helpers;
    lock.unlock();
    WorkOn(share, reader.sjis);
    NoteDisk(reader);
    lock.lock();
    if (--share.helpers == 0) share.alone.notify_one();
}

// Takes the chunks of `share` one after the other until none is left or the readers stop.
// A chunk is taken only below those available (whose entries are then read and visible).
void ReadAhead::WorkOn(Share& share, std::string& sjis, const Reader* owner) {
    while (!stop_ && !(owner != nullptr && Serve(*owner))) {
        std::size_t chunk = share.next.load(std::memory_order_relaxed);
        do {
            if (chunk >= share.available.load(std::memory_order_acquire)) return;
        } while (!share.next.compare_exchange_weak(chunk, chunk + 1, std::memory_order_relaxed));
        if (share.copying) {
            Copy(share, chunk);
        } else {
            Examine(share, chunk, sjis);
        }
    }
}

// Examines the entries of one chunk by the walk's rules, each result into its own slot and
// the names into the chunk's own text. Looks at the stop flag between entries.
void ReadAhead::Examine(Share& share, std::size_t chunk, std::string& sjis) {
    const std::size_t begin = chunk * share.chunk;
    const std::size_t end =
        std::min(begin + share.chunk, share.entries.load(std::memory_order_acquire));
    Share::Part& part = share.parts[chunk];
    try {
        for (std::size_t i = begin; i < end && !stop_; ++i) {
            const platform::RawDirEntry& e = (*share.raw)[i];
            KeptFile kept{};
            const EntryKind kind = rules_->Examine(fs_, share.fd, e, share.mounted, sjis, kept);
            Entry& slot = share.slots[i];
            slot.kind = kind;
            if (kind == EntryKind::Other) continue;
            if (kind == EntryKind::Subdir) platform::HostNameToSjis(e.name, sjis);
            slot = Entry{kind,
                         static_cast<uint16_t>(e.name.size()),
                         static_cast<uint16_t>(sjis.size()),
                         static_cast<uint32_t>(part.sjis.size()),
                         1,
                         kept,
                         nullptr};
            part.sjis += sjis;
        }
    } catch (const std::bad_alloc&) {
        part.outOfMemory = true;
    }
    if (!stop_) Tally(share, chunk);
}

// What the chunk puts into the record (Share::Part), from its examined entries.
void ReadAhead::Tally(Share& share, std::size_t chunk) {
    const std::size_t begin = chunk * share.chunk;
    const std::size_t end =
        std::min(begin + share.chunk, share.entries.load(std::memory_order_acquire));
    Share::Part& part = share.parts[chunk];
    std::size_t i = begin;
    while (i < end && share.slots[i].kind == EntryKind::Other) ++i;
    part.lead = static_cast<uint32_t>(i - begin);
    part.allOther = i == end;
    bool inOther = false;
    for (; i < end; ++i) {
        const Entry& slot = share.slots[i];
        if (slot.kind == EntryKind::Other) {
            part.entries += inOther ? 0 : 1;
            inOther = true;
            continue;
        }
        inOther = false;
        ++part.entries;
        part.subdirs += slot.kind == EntryKind::Subdir ? 1 : 0;
        part.textBytes += slot.hostLen + 1u + slot.sjisLen;
    }
    part.endsOther = inOther;
}

// Copies the examined entries of one chunk into the record where Place put them: in entry
// order, runs of Other entries as one, each name in the text.
void ReadAhead::Copy(Share& share, std::size_t chunk) {
    const std::size_t begin = chunk * share.chunk;
    const std::size_t end = std::min(begin + share.chunk, share.raw->size());
    const Share::Part& part = share.parts[chunk];
    Entry* out = share.record;
    std::size_t o = part.outAt;
    std::size_t at = part.textAt;
    std::size_t k = part.subdirAt;
    if (part.lead != 0 && !part.leadMerged) {
        new (&out[o++]) Entry{EntryKind::Other, 0, 0, 0, part.lead, {}, nullptr};
    }
    for (std::size_t i = begin + part.lead; i < end; ++i) {
        const Entry& slot = share.slots[i];
        if (slot.kind == EntryKind::Other) {
            if (out[o - 1].kind == EntryKind::Other) {  // after the lead: never the first
                ++out[o - 1].run;
            } else {
                new (&out[o++]) Entry{EntryKind::Other, 0, 0, 0, 1, {}, nullptr};
            }
            continue;
        }
        if (slot.kind == EntryKind::Subdir) share.subdirIndex[k++] = static_cast<uint32_t>(o);
        Entry* e = new (&out[o++]) Entry(slot);
        e->textOff = static_cast<uint32_t>(at);
        const std::string& name = (*share.raw)[i].name;
        std::memcpy(share.text + at, name.data(), name.size());
        at += slot.hostLen;
        share.text[at++] = '\0';
        std::memcpy(share.text + at, part.sjis.data() + slot.textOff, slot.sjisLen);
        at += slot.sjisLen;
    }
    if (part.extra != 0) out[o - 1].run += part.extra;
}

}  // namespace search
