#include "search/walker.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/sjis.h"
#include "search/entryrules.h"
#include "search/filelist.h"
#include "search/readahead.h"

namespace search {

namespace {

// The walk: depth first, in the order the directories deliver their entries, over the
// directories the read-ahead reads (search/readahead.h), on reader threads ahead of the walk
// or, with one thread, on the walk's own thread as it takes each.
class Walk {
  public:
    Walk(FileList& list, char drive, MessagePump& pump, platform::DirEnumerator& fs,
         unsigned threads)
        : list_(list), drive_(drive), pump_(pump), reader_(fs, LimitsFor(threads)) {}

    void Run(const std::string& hostRoot, const platform::Drive* table);

  private:
    // A directory being walked: the read directory, its record, and where the walk stands. A
    // directory entered before in this search (it moved during the walk) has no record: its
    // subdirectories are taken and given back, as the read-ahead needs, and nothing in it is
    // listed.
    struct Frame {
        ReadAhead::Dir* dir;
        const TDirRecord* record;
        std::size_t next = 0;  // the entry in hand
        uint32_t ofRun = 0;    // entries of the run in hand already met
    };

    // One thread: no reader thread; the walk's own reads each directory as it takes it.
    static ReadAheadLimits LimitsFor(unsigned threads) {
        ReadAheadLimits limits;
        limits.readers = threads <= 1 ? 0 : threads;
        limits.coreReaders = WorkThreads(threads);  // the rest only while the disk is read
        return limits;
    }
    bool Step(Frame& frame);

    FileList& list_;
    char drive_;
    MessagePump& pump_;
    ReadAhead reader_;
    std::vector<Frame> frames_;
};

// Meets the next entry of `frame`; true when it was a subdirectory now being walked.
bool Walk::Step(Frame& frame) {
    const ReadAhead::Entry& e = frame.dir->entries()[frame.next];
    ++list_.Progress().entries;
    if (e.kind == EntryKind::Other) {
        if (++frame.ofRun == e.run) {
            ++frame.next;
            frame.ofRun = 0;
        }
        return false;
    }
    ++frame.next;
    if (e.kind == EntryKind::File) {
        if (frame.record == nullptr) return false;
        list_.Insert(FindRecordOf(e.kept, frame.dir->SjisName(e), frame.dir->HostName(e)),
                     frame.record);
        ++list_.Progress().found;
        return false;
    }
    ReadAhead::Dir* child = reader_.Take(e, pump_);
    if (child == nullptr) return false;  // not walked: unreadable, or not on this drive
    const TDirRecord* record =
        frame.record == nullptr
            ? nullptr
            : list_.EnterDir(frame.record, frame.dir->HostName(e), frame.dir->SjisName(e), drive_,
                             child->dev(), child->ino());
    frames_.push_back(Frame{child, record});
    return true;
}

void Walk::Run(const std::string& hostRoot, const platform::Drive* table) {
    ReadAhead::Dir* root = reader_.Start(drive_, hostRoot, table, &pump_);
    if (root == nullptr) return;
    const TDirRecord* record = list_.EnterDir(nullptr, {}, {}, drive_, root->dev(), root->ino());
    if (record == nullptr) {  // walked already, as (part of) a drive before this one
        reader_.Stop();
        reader_.Done(root);
        return;
    }
    frames_.push_back(Frame{root, record});
    while (!frames_.empty()) {
        Frame& frame = frames_.back();
        if (SearchAborted != 0) reader_.Stop();  // before any directory still in reach goes
        if (frame.next >= frame.dir->entries().size() || SearchAborted != 0) {
            reader_.Done(frame.dir);
            frames_.pop_back();
            if (!frames_.empty()) pump_.Pump();  // the parent's step that walked this directory
            continue;
        }
        if (!Step(frame)) pump_.Pump();
    }
    reader_.Stop();
}

void WalkDrive(FileList& list, char drive, const std::string& hostRoot, MessagePump& pump,
               platform::DirEnumerator& fs, const platform::Drive* table, unsigned threads) {
    {
        Walk walk(list, drive, pump, fs, threads);
        walk.Run(hostRoot, table);
    }
    // The readers' own buffers are free now, but stay in their allocator arenas, resident,
    // while the list is ordered and shown: given back to the system, they leave the peak to
    // the list itself. (The records went with the read-ahead's pool.)
    if (threads > 1) malloc_trim(0);
    list.SetOrderingThreads(WorkThreads(threads));
    list.FinishInsertionOrAbort(pump);
}

unsigned Cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned WalkThreads() {
    if (const char* env = std::getenv("RUMOXIT_THREADS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1) return static_cast<unsigned>(std::min(n, 64ul));
    }
    return std::min(2 * Cores(), kMaxReaders);
}

unsigned WorkThreads(unsigned readers) {
    return std::clamp(readers, 1u, Cores());
}

std::string WalkFailureText(const WalkFailure& failure) {
    std::string text;
    platform::Utf8ToSjis(std::string(1, failure.drive()) +
                             "ドライブを最後まで検索できません\r開いているファイルが多すぎます",
                         text);
    return text;
}

void AllFileSearchCore(FileList& list, char drive, const std::string& hostRoot, MessagePump& pump,
                       platform::DirEnumerator& fs, unsigned threads) {
    WalkDrive(list, drive, hostRoot, pump, fs, nullptr, threads);
}

void AllFileSearchCore(FileList& list, const platform::Drive& drive, MessagePump& pump,
                       platform::DirEnumerator& fs, unsigned threads) {
    WalkDrive(list, drive.letter, drive.root, pump, fs, &drive, threads);
}

}  // namespace search
