// Reads the directories of one drive ahead of the walk, on reader threads, and hands them to
// the walk's own thread (the consumer) in exactly the order of the depth-first walk.
//
// A reader opens a directory, reads all its entries and examines each by the walk's entry
// rules (search/entryrules.h), stat'ing the files the walk keeps. The consumer reads the
// root itself (Start), then takes each subdirectory when it meets its entry (Take), which
// waits until a reader has read it. Readers always read the directory that comes first in
// the walk's order among those known and not yet read, so they work on what the consumer
// needs next. Known directories are kept in one list in walk order: a directory being read
// holds its place there, and when read it is replaced by its own subdirectories, which come
// right after it in the walk; so finding the next directory takes no comparison of paths.
// While no reader waits for work, a reader claims up to eight siblings at once, reads them one
// after the other from their parent, and hands over together those without subdirectories,
// so that the lock is taken about once a batch rather than once a directory; one with
// subdirectories, or one the consumer waits for, is handed over as soon as it is read.
//
// A directory of many entries (ReadAheadLimits::shareEntries) is examined by more than its own
// reader, the owner: it cuts the entries into chunks that the readers waiting for work take
// too (Share), the owner taking chunks as well. One that may be large by its size is shared
// as soon as that many entries are read: the owner reads the rest a step at a time (what
// one read of the system's gives), each chunk available to the helpers once its entries
// are read, and takes chunks itself once it has read them all. Each chunk's taker
// writes each entry's result at that entry's own slot and the names into the chunk's own
// text; once no helper is left at the directory, the owner puts the results together in entry
// order, exactly as it would have alone, and only then is the directory read (Complete). A
// helper stats from the owner's descriptor, which the owner keeps open until then, and opens
// none itself. The root, which the consumer reads in Start, has the readers started before
// its entries are examined, so that they help there too. While the consumer reads a directory
// itself (the root, or any with no reader thread), it serves its pump every few milliseconds
// between the steps of the reading and the chunks it examines; an Abort seen there leaves the
// directory without the entries not yet examined (Serve). When the entries' types show every
// subdirectory (none of unknown type), the owner gives its subdirectories out before the
// examination starts (their Dirs and names in a block of their own), and the directory, while
// still being read, stands in the list for those not yet claimed: one reader reads them
// meanwhile instead of helping, so that they are ready when the walk reaches them.
//
// Bounds, whatever the tree's shape or depth:
// - directories read ahead and not yet taken: at most `maxDirs`, holding at most `maxBytes`;
//   the directory the consumer waits for is read even beyond them, so a single directory
//   larger than the bound still passes, and so are up to `nearDirs` more below the directory
//   the consumer is in (within twice `maxBytes`): a chain that the walk goes down while the
//   readers have filled the bounds with what comes after it is read ahead of the walk, not
//   level by level as the walk asks for each;
// - descriptors: two per reader beside the root's, and each reader's own: the directory in
//   hand, and the last one it read when that has subdirectories (their parent); helping with
//   another's directory takes none. No reader
//   ever waits for a descriptor another holds while there are descriptors to be had. A
//   reader opens a directory from its parent: the root, its last directory, or the parent
//   opened afresh in one step from the nearest directory it holds (openat2, no link
//   followed, no mount crossed) and checked against the parent's identity (device and inode
//   when it was read). A reader that has its last directory open is the one to read that
//   directory's next subdirectory: another reader leaves it to it while it waits for work,
//   so that a deep chain goes down from level to level and is not opened again from the
//   root at each.
// - when the process has no descriptor left (ulimit -n), a reader gives back its own and
//   tries again, then with one descriptor by the directory's path from the root; failing
//   that it waits until another reader has finished a directory (and so closed one) and
//   tries again. Once no other reader may free one, it reads the directory in the root's
//   place, holding the lock (ReadInTheRootsPlace): by its path, or, for a directory too deep
//   for one, from the parent the reader kept for it, which then gives way to the directory
//   read (so a chain deeper than any path goes down with two descriptors); only when not
//   even that descriptor can be had does the walk end with WalkFailure, never with a short
//   list. A directory read so, with the lock held, is examined by its reader alone.
// - the readers share the process's descriptor table. A table of its own per reader
//   (unshare(CLONE_FILES)) is at most 7 % faster warm (docs/PERFORMANCE.md), too little for what it
//   costs: the race detector takes a number reused in another table for a race, and a limit
//   of descriptors would count per reader instead of for the process.
//
// Shared state and what guards it:
// - under `mutex_`: the list of known directories (head_, tail_, each Dir's prev_, next_,
//   nextChild_), reading_, readers_ and idlers_ (with each waiting reader's `idle`, `woken`
//   and, while it waits, its last directory), descriptorWaits_ (changed under it, read
//   anywhere), finished_, fault_ and faultError_, and the waits on each reader's `wake`, on
//   ready_ and on descriptors_;
// - Dir::state_: stored under the lock by the reader (release), read by the consumer
//   without it (acquire: the entries written before are visible with it);
// - inFlight_, bytes_, full_: raised by readers under the lock, lowered by the consumer
//   without it (relaxed): a reader may see a bound a directory too late, which only moves
//   the moment it goes on;
// - stop_, exhausted_, wanted_, idleReaders_: atomics, changed under the lock and read
//   anywhere (a reader that misses a change hands its batch over a directory later);
//   current_: an atomic, written by the consumer alone (a reader that sees it late reads a
//   near directory a little later or sooner);
// - rootFd_: written only under the lock while every other reader waits on it
//   (ReadInTheRootsPlace), so a reader that opens from the root sees it as it is;
// - a Reader's fields and buffers are its own thread's, but for a shared directory's slots
//   in its `entries`: each written by the thread that took the slot's chunk, read by the
//   owner once no helper is left (seen under the lock); a Dir's record, once read, is
//   written by nobody until it is released;
// - Dir::early_ is set under `mutex_`; the children_ and childCount_ of a directory that
//   gave out its subdirectories early are written by its owner before that, then by nobody
//   until it is released;
// - shares_, sharing_, and each Share's helpers count and the wait on its `alone`, are under
//   `mutex_`;
//   a Share's `next` is an atomic (a chunk is its taker's, whoever moved `next` past it,
//   never beyond `available`); `available` and `entries` are stored by the owner
//   (release) after the entries they cover, which it appends to its buffer without moving
//   those before; it makes room (moving them) only while no helper is at the directory and
//   none may take a chunk (`available` held at `next`, AloneAt);
//   a Share lives on its owner's stack until no helper is left at it;
// - retired_: a lock-free stack, pushed by the consumer, emptied under `releasing_`;
// - waits_: counters only, relaxed;
// - spares wait under `parking_`; lastDisk_, diskNotes_ and parked_ are atomics (a spare
//   counts itself parked before it looks at diskNotes_, a reader meeting the disk counts
//   the note before it looks at parked_, both in sequential consistency: one of the two
//   sees the other).
//
// Why nobody waits for ever: a reader waits for work only while nothing is claimable and no
// shared directory has chunks left, and every change that makes a directory claimable (a
// directory read with subdirectories, room within the bounds, the consumer waiting for one
// beyond them) or posts a shared one wakes it under the lock; a reader that leaves a directory to
// the reader holding its parent wakes that one. A reader waits for descriptors only while another
// reader may free one, and each directory finished, each descriptor given back and each reader
// going idle or parked wakes it, to look again; once none may, it reads in the root's place instead
// of waiting. The consumer waits only for a directory a reader has claimed or may claim (it wakes
// one for it), and a reader that claims a directory reads it to the end without waiting for
// anything but the system; its completion, a fault, or Stop wakes the consumer (with a pump that
// serves events, it serves them every few milliseconds while it waits: that wait ends by the same
// signal, never by the clock; before it takes the lock for a directory being read, and again
// before it sleeps, it looks for the directory without the lock for a thousand pauses of the
// processor (AwaitBriefly), which a reader amid a chain mostly ends by finishing the level). A
// batch is handed over when it is read, at the latest, and before its reader waits for a
// descriptor. An owner waits only for the helpers at its directory, each of which examines the
// chunk in hand without waiting for anything but the system, looks at the stop flag between
// entries, and takes no more chunks once none is left; the last helper to leave wakes the owner. A
// helper is neither idle nor waiting for a descriptor, so readers out of descriptors wait for it
// and the owner as for readers at work, which finish and free theirs; while any directory is shared
// none reads in the root's place (the consumer may be examining the root from the root's
// descriptor), and the end of each share wakes them to look again. Nobody helps while holding the
// lock. Spares wait for the disk, and are woken by a reader meeting it, by Stop and by the end of
// the reading.
//
// Faults: a directory that cannot be opened, or that the entry rules refuse (another file
// system, a mount point), is not walked (Take gives null); one that fails part-way keeps the
// entries read before the failure. Out of memory in a reader stops every reader and reaches
// the consumer as std::bad_alloc from Take (in a helper's chunk: the owner's, once no helper
// is left; in the root's: from Start); a reader that cannot get a single descriptor
// (above) ends the walk the same way with WalkFailure. Readers the system will not start
// (search/threads.h) are simply fewer; with not one reader, the consumer reads each
// directory itself when it takes it. Stop (also run by the destructor) stops every reader
// within a few milliseconds -- a reader looks at the stop flag between entries -- and joins
// them.
//
// Spares: readers beyond `coreReaders` read, and help with a shared directory, only while
// some reader met the disk within the last 50 ms (the blocks read for its thread,
// DirEnumerator::BlocksReadByThread); otherwise they wait apart from the others, never for the
// wake-ups meant for a reader that may read, until a reader meets the disk.
//
// Memory: a directory's record is one block of the read-ahead's own pool (search/blockpool.h),
// allocated by the reader that read it and released by a reader too once the consumer is
// through with it (Done only puts it on a list), so the consumer never queues for the pool's
// lock. The pool holds what the readers hold together at most, whatever their number. The
// readers end by themselves as soon as every directory of the drive is read, while the
// consumer still takes what they read.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/dirs.h"
#include "platform/drives.h"
#include "search/blockpool.h"
#include "search/entryrules.h"
#include "search/pump.h"

namespace search {

struct ReadAheadLimits {
    static constexpr unsigned kMaxThreads = 64;
    // Reader threads, at most kMaxThreads; 0: none, the consumer reads each directory on its
    // own thread when it takes it (the walk's one-thread setting).
    unsigned readers = 4;
    // Of them, those that read whenever there is work (0: all). The others, the spares,
    // read only while the readers meet the disk (search/readahead.cpp, DiskRecently).
    unsigned coreReaders = 0;
    std::size_t maxDirs = 4096;  // read ahead and not yet taken
    std::size_t maxBytes = std::size_t{2} << 20;
    // Beyond them, so many more directories (within twice maxBytes) below the one the walk is
    // in, at most this many levels below it: the next levels of a chain the walk goes down are
    // read ahead of it even when what comes after the chain filled the bounds.
    std::size_t nearDirs = 64;
    // A directory of at least so many entries has them examined (the stat of its files) in
    // chunks of `shareChunk` by the readers waiting for work too, beside its own reader.
    std::size_t shareEntries = 4096;
    std::size_t shareChunk = 512;
    int readerNice = 10;  // added to the readers' nice value (0: none)
};

class ReadAhead {
  public:
    class Dir;

    // One entry of a directory, in the directory's order. Runs of entries the walk does
    // nothing with are one Other entry of `run` entries.
    struct Entry {
        EntryKind kind;
        uint16_t hostLen;  // bytes of the host name, then of the Shift-JIS name, in the
        uint16_t sjisLen;  // directory's text at textOff (a NUL between them)
        uint32_t textOff;
        uint32_t run;   // Other: how many entries
        KeptFile kept;  // File
        Dir* child;     // Subdir: to be taken with Take
    };

    // One directory, read whole. Valid from Start or Take until Done.
    class Dir {
      public:
        std::span<const Entry> entries() const { return {entries_, entryCount_}; }
        std::string_view HostName(const Entry& e) const { return {text_ + e.textOff, e.hostLen}; }
        std::string_view SjisName(const Entry& e) const {
            return {text_ + e.textOff + e.hostLen + 1, e.sjisLen};
        }
        dev_t dev() const { return dev_; }
        ino_t ino() const { return ino_; }

      private:
        friend class ReadAhead;
        enum class State : uint8_t { Known, Reading, Read, Refused };

        Dir* parent_ = nullptr;
        uint64_t serial_ = 0;
        std::string_view host_;  // its own name, in its parent's record (the root's: empty)
        dev_t dev_ = 0;
        ino_t ino_ = 0;
        // Written under the lock; Read and Refused are final, and the consumer may see them
        // without the lock (acquire: the entries written before are visible with them).
        std::atomic<State> state_{State::Known};
        // Its subdirectories were given out while it was read, before its entries were
        // examined (a shared directory): their Dirs and names are a block of their own. Set
        // under the lock; from then on nobody but FreeRecord writes children_ or childCount_.
        bool early_ = false;
        // Its record: one block of the pool holding the entries, then the subdirectories'
        // own Dirs (in entry order), then the names' text. Null when it has no entries, and
        // once released.
        void* block_ = nullptr;
        std::size_t blockBytes_ = 0;  // as allocated
        Entry* entries_ = nullptr;
        Dir* children_ = nullptr;
        const char* text_ = nullptr;
        uint32_t entryCount_ = 0;
        uint32_t childCount_ = 0;
        uint32_t nextChild_ = 0;  // the next of them to give a reader
        std::size_t bytes_ = 0;   // what reading it took from the bound
        Dir* prev_ = nullptr;     // its place in the list of known directories
        Dir* next_ = nullptr;
        Dir* retiredNext_ = nullptr;  // the one retired before it
    };
    static_assert(std::is_trivially_destructible_v<Dir>, "a record's Dirs are never destroyed");

    ReadAhead(platform::DirEnumerator& fs, const ReadAheadLimits& limits);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Opens and reads the root `hostRoot` of drive `drive` on the calling thread and starts
    // the readers. Null when the root cannot be read, or when `table` is given and the root
    // is no longer the directory the drive table found there. Throws WalkFailure when not
    // one descriptor can be had, std::bad_alloc when the kernel has no memory.
    // `pump`, when given, is served while the calling thread reads the root itself.
    Dir* Start(char drive, const std::string& hostRoot, const platform::Drive* table,
               MessagePump* pump = nullptr);

    // The rules of the walk, from its root: valid once Start has returned a root.
    const EntryRules& Rules() const { return *rules_; }

    // The subdirectory of a Subdir entry, once read; null when it is not walked. While it
    // waits it calls `pump.Idle()` every few milliseconds when the pump serves events
    // (MessagePump::ServesEvents), and gives up (null) once
    // SearchAborted is set. Throws std::bad_alloc or WalkFailure when a reader met
    // that fault.
    Dir* Take(const Entry& subdir, MessagePump& pump);

    // The consumer is through with `dir`: it has taken every subdirectory of it and is
    // through with them too, or the readers were stopped. Its memory is released later, by
    // a reader or by the destructor.
    void Done(Dir* dir);

    // Stops the readers and joins them; Take must not be called afterwards. Quick to call
    // again.
    void Stop();

    // How often each wait of the design was entered during the walk; each entered has also
    // ended once Stop has returned. For the tests that force every one of them.
    struct WaitCounts {
        uint64_t readerForWork = 0;        // a reader with nothing claimable
        uint64_t readerForRoom = 0;        // of those, with work the bounds held back
        uint64_t spareForDisk = 0;         // a spare reader, the disk not being met
        uint64_t consumerForDir = 0;       // the consumer, for a directory not yet read
        uint64_t readerForDescriptor = 0;  // a reader, for a descriptor another may free
        uint64_t readInRootsPlace = 0;     // a reader that no other could free one for
        uint64_t ownerForHelpers = 0;      // a shared directory's reader, for its helpers
    };
    WaitCounts Waits() const;

  private:
    struct Reader;
    struct Share;
    enum class Fault : uint8_t { None, OutOfMemory, NoDescriptors };
    struct NoDescriptor {
        int error;
    };

    void ReaderLoop(unsigned index);
    void WaitForWork(Reader& reader, std::unique_lock<std::mutex>& lock);
    void ParkSpare();
    void Wake(Reader& reader);
    void WakeOne();
    void WakeAll();
    void WakeFor(const Dir* dir);
    bool NoneCanFree() const;
    bool AnotherMayReadInTheRootsPlace(const Reader& reader) const;
    bool FitsAPath(const Dir* dir) const;
    void WakeSpares();
    void NoteDisk(Reader& reader);
    bool DiskRecently() const;
    void StartReaders();
    void EndWith(Fault fault, int error);
    Dir* WaitFor(Dir* dir, MessagePump& pump);
    static Dir::State AwaitBriefly(const Dir* dir);
    Dir* ReadHere(Dir* dir);
    void Taken(Dir* dir);
    Dir* FirstGroup() const;
    Dir* Claimable(Dir** group, bool* heldBack = nullptr) const;
    bool Near(const Dir* dir) const;
    Dir* Claim(Reader& reader, std::size_t most);
    void ReadBatch(Reader& reader);
    bool MustPublish(const Reader& reader) const;
    void Publish(Reader& reader);
    bool LeftToHolder(const Reader& reader, const Dir* group);
    void Complete(Dir* dir, bool read);
    bool Read(Reader& reader, Dir* dir, bool mayKeep);
    struct Opening {
        enum End : uint8_t { Opened, NoneToSpare, Stopped } end;
        int fd;  // Opened: the descriptor, or -1 with errno set
    };
    Opening OpenWithoutDescriptorsToSpare(Reader& reader, Dir* dir);
    bool ReadOpened(Reader& reader, Dir* dir, int fd);
    bool ReadInTheRootsPlace(Reader& reader, Dir* dir);
    bool KeepsParent(const Reader& reader, const Dir* dir) const;
    bool ReadFromParentInTheRootsPlace(Reader& reader, Dir* dir);
    bool ReadWhileTheRootIsLent(Reader& reader, Dir* dir, int fd);
    void ReopenRoot();
    enum class DescriptorWait : uint8_t { TryAgain, NoneWillBeFreed, Stopped };
    DescriptorWait WaitForDescriptor(Reader& reader, uint64_t finishedBefore,
                                     std::unique_lock<std::mutex>& lock);
    uint64_t Finished();
    int Open(Reader& reader, Dir* dir);
    int OpenParent(Reader& reader, Dir* parent);
    bool IsDir(int fd, const Dir* dir);
    std::optional<int> OpenByPath(const Dir* dir);
    bool IsAncestorIdentity(const Dir* dir) const;
    std::string HostPath(const Dir* dir) const;
    void Fill(Reader& reader, Dir* dir, int fd, const struct statx& stx);
    Entry* Record(Dir* dir, std::size_t entries, std::size_t subdirs, std::size_t textBytes,
                  char** text);
    void LinkChildren(Dir* dir, const std::vector<uint32_t>& subdirs);
    bool Gather(Reader& reader, Dir* dir, int fd, std::size_t most);
    bool HelpersMayCome(Reader& reader, const Dir* dir);
    void GatherShared(Reader& reader, Dir* dir, int fd, const std::set<std::string>* mounted,
                      std::size_t most, bool ended);
    bool ReadUpTo(Reader& reader, int fd, std::size_t upTo);
    static bool MakeRoom(Share& share, std::size_t entries);
    void Available(Share& share, bool ended);
    void ReadRest(Reader& reader, Share& share);
    void AloneAt(Share& share);
    void GiveOutEarly(Reader& reader, Dir* dir, int fd, const std::set<std::string>* mounted);
    static std::size_t EarlyBytes(const Dir* dir);
    Share* ShareToHelp() const;
    bool Awaited() const;
    void Help(Reader& reader, Share& share, std::unique_lock<std::mutex>& lock);
    void WorkOn(Share& share, std::string& sjis, const Reader* owner = nullptr);
    // Sets the consumer's pump to be served while it reads (Serve) for its lifetime.
    struct Serving {
        Serving(ReadAhead& ra, MessagePump* pump);
        ~Serving();
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;
        ReadAhead& ra_;
    };
    bool Serve(const Reader& reader);
    void Examine(Share& share, std::size_t chunk, std::string& sjis);
    void RunShare(Reader& reader, Share& share, Dir* reading);
    static void Place(Share& share);
    static void Tally(Share& share, std::size_t chunk);
    static void Copy(Share& share, std::size_t chunk);
    void RootRead();
    void EndIfAllRead();
    void Release();
    void ListInsertBefore(Dir* place, Dir* dir);
    void ListRemove(Dir* dir);
    void FreeRecord(Dir* dir);
    void FreeTree(Dir* dir);

    platform::DirEnumerator& fs_;
    ReadAheadLimits limits_;
    BlockPool pool_;  // every directory's record; before them, so that it outlives them
    char drive_ = 0;
    std::string rootPath_;
    std::optional<EntryRules> rules_;
    int rootFd_ = -1;
    Dir* root_ = nullptr;
    std::atomic<uint64_t> serials_{1};

    std::mutex mutex_;
    std::condition_variable ready_;        // the consumer: its directory read, or a fault
    std::condition_variable descriptors_;  // readers out of descriptors: one may be free
    Dir* head_ = nullptr;                  // the list of known directories, in walk order
    Dir* tail_ = nullptr;
    std::atomic<Dir*> wanted_{nullptr};  // the directory the consumer waits for
    // The directory the consumer is in (the last taken and not done): written by it, read by
    // the readers (relaxed: it only tells which directories are near, see Near).
    std::atomic<const Dir*> current_{nullptr};
    std::atomic<std::size_t> inFlight_{0};  // being read, or read and not taken
    std::atomic<std::size_t> bytes_{0};     // held by directories read and not taken
    std::atomic<bool> full_{false};         // a reader waits for room within the bounds
    Fault fault_ = Fault::None;
    int faultError_ = 0;  // NoDescriptors: EMFILE or ENFILE
    std::atomic<bool> stop_{false};
    std::size_t reading_ = 0;                   // directories claimed and not yet read
    std::atomic<bool> exhausted_{false};        // every directory is read: the readers end
    std::vector<Reader*> readers_;              // every running reader thread's own
    std::vector<Reader*> idlers_;               // the readers waiting for work, the latest last
    std::atomic<unsigned> idleReaders_{0};      // idlers_.size(), changed under the lock
    std::atomic<unsigned> descriptorWaits_{0};  // readers waiting on descriptors_
    uint64_t finished_ = 0;                     // directories finished, and descriptors given back
    std::vector<std::thread> threads_;
    std::unique_ptr<Reader> here_;  // the consumer's own, when no reader thread could start
    // The consumer's pump while it reads a directory itself, and when it last served it
    // (steady clock, ns): the consumer's alone.
    MessagePump* serving_ = nullptr;
    int64_t servedAt_ = 0;
    std::vector<Share*> shares_;  // directories whose entries readers may help examine
    std::size_t sharing_ = 0;     // directories in GatherShared, between or in its shares

    // Spare readers wait here, by a lock of their own, while the disk is not being read.
    std::mutex parking_;
    std::condition_variable spares_;
    std::atomic<int64_t> lastDisk_;       // when a reader last met the disk: steady clock, ns
    std::atomic<uint64_t> diskNotes_{0};  // how often a reader met the disk
    std::atomic<unsigned> parked_{0};     // spares waiting on spares_

    // WaitCounts' fields, in their order: counted where each wait is entered (relaxed).
    enum WaitKind : uint8_t {
        kForWork,
        kForRoom,
        kForDisk,
        kForDir,
        kForDescriptor,
        kInRootsPlace,
        kForHelpers,
        kWaitKinds
    };
    void Count(WaitKind kind) { waits_[kind].fetch_add(1, std::memory_order_relaxed); }
    std::atomic<uint64_t> waits_[kWaitKinds] = {};

    // Directories the consumer is through with, newest first (Done), and the lock of their
    // release (Release).
    std::atomic<Dir*> retired_{nullptr};
    std::mutex releasing_;
    std::vector<Dir*> releaseBatch_;  // under releasing_
};

}  // namespace search
