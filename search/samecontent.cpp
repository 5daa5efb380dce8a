#include "search/samecontent.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/drives.h"
#include "search/crew.h"

namespace search {

namespace {

using platform::ContentReader;
using platform::FoundOpen;
using platform::OpenedFile;

// The first blocks of one name and size are kept for their exact comparison when they take
// at most this much; beyond it only their hashes are kept, and the files are read again.
constexpr std::size_t kKeepHeads = std::size_t{64} << 10;
// One side-by-side read of a file and up to kMaxBatch others takes at most this much.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxBatch = 15;
constexpr std::size_t kMinPiece = std::size_t{64} << 10;
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;

// One found file of a name that is compared: its node and its place in the list.
struct Entry {
    PFileNode node;
    uint32_t at;
};

// The entries of one name and size, sorted by file (device, inode) so that the names of one
// file stand together: at least two different files.
struct Job {
    uint32_t begin, end;
};

// Identical files of one job: the first entry of each file.
using Classes = std::vector<std::vector<uint32_t>>;

dev_t DevOf(const Entry& e) {
    return e.node->Path()->Dev;
}

bool SameFile(const Entry& a, const Entry& b) {
    return DevOf(a) == DevOf(b) && a.node->Ino == b.node->Ino;
}

// The bytes of the pieces read side by side in memory at once, handed out to the readers; a
// wait ends when bytes come back or the comparison stops.
class Budget {
  public:
    explicit Budget(std::size_t bytes) : free_(bytes), capacity_(bytes) {}
    // The bytes granted (at most the whole budget), or 0 once stopped.
    std::size_t Acquire(std::size_t bytes) {
        bytes = std::min(bytes, capacity_);
        std::unique_lock lock(m_);
        ++waiting_;
        cv_.wait(lock, [&] { return stopped_ || free_ >= bytes; });
        --waiting_;
        if (stopped_) return 0;
        free_ -= bytes;
        return bytes;
    }
    void Release(std::size_t bytes) {
        std::unique_lock lock(m_);
        free_ += bytes;
        if (waiting_ == 0) return;
        lock.unlock();
        cv_.notify_all();
    }
    void Stop() {
        {
            std::lock_guard lock(m_);
            stopped_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t free_;
    const std::size_t capacity_;
    unsigned waiting_ = 0;
    bool stopped_ = false;
};

// Memory for the pieces read side by side, mapped for itself and given back to the system
// when freed: from the allocator, the pieces of every reader would stay in its arena after
// use, and the memory taken would grow with the readers instead of staying in the budget.
// Small pieces come from the allocator, as mapping them would cost more than reading them.
class ContentMemory {
  public:
    explicit ContentMemory(std::size_t bytes) : size_(std::max<std::size_t>(bytes, 1)) {
        if (size_ < kMapFrom) {
            small_ = std::make_unique_for_overwrite<char[]>(size_);
            at_ = small_.get();
            return;
        }
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        at_ = static_cast<char*>(p);
    }
    ~ContentMemory() {
        if (!small_) munmap(at_, size_);
    }
    ContentMemory(const ContentMemory&) = delete;
    ContentMemory& operator=(const ContentMemory&) = delete;
    char* get() const { return at_; }

  private:
    static constexpr std::size_t kMapFrom = std::size_t{64} << 10;
    std::size_t size_;
    std::unique_ptr<char[]> small_;
    char* at_;
};

// What the crew shares: the work, the roots, the results and the stop.
struct Shared {
    Shared(const std::vector<Entry>& e, const std::vector<Job>& j, ContentReader& r)
        : entries(e), jobs(j), reader(r), results(j.size()) {}
    const std::vector<Entry>& entries;
    const std::vector<Job>& jobs;
    ContentReader& reader;
    std::array<int, 26> roots{};
    CompareProgress* progress = nullptr;
    std::vector<Classes> results;
    std::atomic<std::size_t> next{0};
    std::atomic<uint64_t> uncompared{0};
    std::atomic<bool> stop{false};
    Budget budget{kBytesInFlight};
    std::mutex m;
    bool outOfMemory = false;
    bool alone = false;  // no crew: the calling thread compares and looks at SearchAborted
};

// The host path of an entry below its drive's root.
std::string PathBelowRoot(const TFileNode& node) {
    std::string path;
    for (std::string_view part : HostComponents(node.Path())) {
        path.append(part);
        path += '/';
    }
    path.append(node.HostName());
    return path;
}

// One reader of the crew: takes jobs until there are none or the comparison stops.
class Comparer {
  public:
    explicit Comparer(Shared& s) : s_(s), scratch_(new char[kFirstBlock]) {}

    void Run() {
        for (std::size_t j; !Stopped() && (j = s_.next.fetch_add(1)) < s_.jobs.size();) {
            s_.results[j] = CompareJob(s_.jobs[j]);
        }
    }

  private:
    struct File {
        uint32_t begin, end;  // its entries
        uint64_t hash = 0;    // of its first block
        bool ok = true;
    };

    bool Stopped() const {
        return s_.stop.load(std::memory_order_relaxed) || (s_.alone && SearchAborted != 0);
    }
    const Entry& First(const File& f) const { return s_.entries[f.begin]; }
    int64_t Size(const File& f) const { return First(f).node->Size; }

    Classes CompareJob(const Job& job) {
        std::vector<File> files;
        for (uint32_t i = job.begin; i < job.end;) {
            uint32_t e = i + 1;
            while (e < job.end && SameFile(s_.entries[i], s_.entries[e])) ++e;
            files.push_back({i, e});
            i = e;
        }
        Classes out;
        const std::size_t head = static_cast<std::size_t>(
            std::min<int64_t>(Size(files[0]), static_cast<int64_t>(kFirstBlock)));
        const bool keep = files.size() * head <= kKeepHeads;
        if (keep) heads_.resize(files.size() * head);
        ReadHeads(files, head, keep ? heads_.data() : nullptr);
        std::vector<std::vector<File*>> candidates =
            ByHead(files, head, keep ? heads_.data() : nullptr);
        const bool whole = Size(files[0]) <= static_cast<int64_t>(kFirstBlock);
        for (std::vector<File*>& c : candidates) {
            if (keep && whole) {
                Emit(c, out);
            } else {
                Stream(std::move(c), keep ? static_cast<int64_t>(head) : 0, out);
            }
        }
        if (s_.progress) s_.progress->done.fetch_add(files.size(), std::memory_order_relaxed);
        return out;
    }

    // A file left out: every name of it counted.
    void Fail(File& f) {
        f.ok = false;
        s_.uncompared.fetch_add(f.end - f.begin, std::memory_order_relaxed);
    }

    OpenedFile Open(const File& f) {
        const TFileNode& node = *First(f).node;
        const int root = s_.roots[static_cast<std::size_t>(node.Path()->Drive - 'a')];
        if (root < 0) return {};
        return platform::OpenFoundFile(s_.reader, root, PathBelowRoot(node), FoundIdentity(node));
    }

    // Reads the first `head` bytes of every file, into heads[i * head] (or the scratch
    // block when null), and hashes them. A file read whole here is checked unchanged.
    void ReadHeads(std::vector<File>& files, std::size_t head, char* heads) {
        for (std::size_t i = 0; i < files.size() && !Stopped(); ++i) {
            File& f = files[i];
            const OpenedFile o = Open(f);
            if (o.result == FoundOpen::Link) f.ok = false;
            if (o.result == FoundOpen::Failed) Fail(f);
            if (o.result != FoundOpen::Opened) continue;
            char* buf = heads ? heads + i * head : scratch_.get();
            const bool read = s_.reader.ReadAt(o.fd, buf, head, 0) == static_cast<ssize_t>(head);
            const bool whole = Size(f) == static_cast<int64_t>(head);
            if (!read || (whole && !platform::StillFoundFile(s_.reader, o.fd,
                                                             FoundIdentity(*First(f).node)))) {
                Fail(f);
            }
            s_.reader.Close(o.fd);
            f.hash = std::hash<std::string_view>()(std::string_view(buf, head));
        }
    }

    // The files that may be identical, grouped by their first blocks: by the bytes
    // themselves when kept, else by their hashes. Only groups of two or more.
    std::vector<std::vector<File*>> ByHead(std::vector<File>& files, std::size_t head,
                                           const char* heads) {
        std::vector<File*> ok;
        for (File& f : files) {
            if (f.ok) ok.push_back(&f);
        }
        std::stable_sort(ok.begin(), ok.end(),
                         [](const File* a, const File* b) { return a->hash < b->hash; });
        std::vector<std::vector<File*>> groups;
        const auto bytes = [&](const File* f) { return heads + (f - files.data()) * head; };
        for (std::size_t i = 0; i < ok.size();) {
            std::size_t e = i + 1;
            while (e < ok.size() && ok[e]->hash == ok[i]->hash) ++e;
            if (heads == nullptr) {
                groups.emplace_back(ok.begin() + static_cast<std::ptrdiff_t>(i),
                                    ok.begin() + static_cast<std::ptrdiff_t>(e));
            } else {
                const std::size_t from = groups.size();
                for (std::size_t k = i; k < e; ++k) {
                    auto g =
                        std::find_if(groups.begin() + static_cast<std::ptrdiff_t>(from),
                                     groups.end(), [&](const std::vector<File*>& gr) {
                                         return std::memcmp(bytes(gr[0]), bytes(ok[k]), head) == 0;
                                     });
                    if (g == groups.end()) {
                        groups.push_back({ok[k]});
                    } else {
                        g->push_back(ok[k]);
                    }
                }
            }
            i = e;
        }
        std::erase_if(groups, [](const std::vector<File*>& g) { return g.size() < 2; });
        return groups;
    }

    void Emit(const std::vector<File*>& same, Classes& out) {
        if (same.size() < 2) return;
        std::vector<uint32_t> c;
        for (const File* f : same) c.push_back(f->begin);
        out.push_back(std::move(c));
    }

    // Splits `members` (equal so far, up to `from`) into the groups of identical files:
    // the first is read beside a batch of the others at a time, piece by piece; those that
    // match it to the end are its group, the rest are compared again among themselves.
    void Stream(std::vector<File*> members, int64_t from, Classes& out) {
        while (members.size() >= 2 && !Stopped()) {
            File* rep = members[0];
            std::vector<File*> same = {rep}, differ;
            std::size_t next = 1;
            bool repLost = false;
            while (next < members.size() && !repLost && !Stopped()) {
                const std::size_t n = std::min(kMaxBatch, members.size() - next);
                std::vector<File*> batch(members.begin() + static_cast<std::ptrdiff_t>(next),
                                         members.begin() + static_cast<std::ptrdiff_t>(next + n));
                next += n;
                std::vector<Verdict> verdicts(batch.size(), Verdict::Same);
                if (!CompareBatch(*rep, batch, from, verdicts)) {
                    repLost = true;
                    differ.insert(differ.end(), same.begin() + 1, same.end());
                    differ.insert(differ.end(), batch.begin(), batch.end());
                    differ.insert(differ.end(), members.begin() + static_cast<std::ptrdiff_t>(next),
                                  members.end());
                    break;
                }
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    if (verdicts[i] == Verdict::Same) same.push_back(batch[i]);
                    if (verdicts[i] == Verdict::Differs) differ.push_back(batch[i]);
                    if (verdicts[i] == Verdict::Failed) Fail(*batch[i]);
                }
            }
            if (repLost) {
                if (!Stopped()) Fail(*rep);
            } else {
                Emit(same, out);
            }
            members = std::move(differ);
            std::sort(members.begin(), members.end());  // back in the job's order
        }
    }

    enum class Verdict { Same, Differs, Failed };

    static std::size_t PieceFor(std::size_t files, int64_t left) {
        std::size_t piece =
            std::clamp(kBatchBytes / files, kMinPiece, kMaxPiece) & ~std::size_t{4095};
        return std::min<std::size_t>(piece, static_cast<std::size_t>(left));
    }

    // Reads `rep` and `batch` side by side from `from` to their end. False when `rep`
    // could not be read to its end unchanged (or the comparison stopped); else each
    // verdict says how the batch's file compared.
    bool CompareBatch(File& rep, const std::vector<File*>& batch, int64_t from,
                      std::vector<Verdict>& verdicts) {
        const OpenedFile r = Open(rep);
        if (r.result != FoundOpen::Opened) return false;
        std::vector<int> fds(batch.size(), -1);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const OpenedFile o = Open(*batch[i]);
            fds[i] = o.fd;
            if (o.result != FoundOpen::Opened) verdicts[i] = Verdict::Failed;
        }
        const bool repOk = ReadSideBySide(rep, r.fd, batch, fds, from, verdicts);
        s_.reader.Close(r.fd);
        for (int fd : fds) {
            if (fd >= 0) s_.reader.Close(fd);
        }
        return repOk;
    }

    // Where the files still compared next hold data, from `at`: a hole in every one of
    // them is zeros in every one.
    int64_t SkipCommonHole(int repFd, const std::vector<int>& fds,
                           const std::vector<Verdict>& verdicts, int64_t at, int64_t size) {
        const auto next = [&](int fd) {
            const int64_t d = s_.reader.NextData(fd, at);
            return d < 0 ? size : d;
        };
        int64_t to = next(repFd);
        for (std::size_t i = 0; i < fds.size() && to > at; ++i) {
            if (verdicts[i] == Verdict::Same) to = std::min(to, next(fds[i]));
        }
        return std::max(at, to);
    }

    bool ReadSideBySide(const File& rep, int repFd, const std::vector<File*>& batch,
                        const std::vector<int>& fds, int64_t from, std::vector<Verdict>& verdicts) {
        const int64_t size = Size(rep);
        const std::size_t piece = PieceFor(batch.size() + 1, size - from);
        const std::size_t want = piece * (batch.size() + 1);
        const std::size_t held = want == 0 ? 0 : s_.budget.Acquire(want);
        if (want != 0 && held == 0) return false;
        // The budget may grant less than asked: the pieces shrink to fit.
        const std::size_t each =
            want == 0 ? 0 : std::max<std::size_t>(held / (batch.size() + 1), 1);
        const ContentMemory bufs(held);
        s_.reader.WillReadWhole(repFd);
        for (int fd : fds) {
            if (fd >= 0) s_.reader.WillReadWhole(fd);
        }
        bool repOk = true;
        const auto open = [&] {
            return std::any_of(verdicts.begin(), verdicts.end(),
                               [](Verdict v) { return v == Verdict::Same; });
        };
        for (int64_t at = from; at < size && repOk && open() && !Stopped();) {
            if ((at = SkipCommonHole(repFd, fds, verdicts, at, size)) >= size) break;
            const std::size_t len =
                std::min<std::size_t>(each, static_cast<std::size_t>(size - at));
            repOk = s_.reader.ReadAt(repFd, bufs.get(), len, at) == static_cast<ssize_t>(len);
            for (std::size_t i = 0; repOk && i < batch.size(); ++i) {
                if (verdicts[i] != Verdict::Same) continue;
                char* mine = bufs.get() + (i + 1) * each;
                if (s_.reader.ReadAt(fds[i], mine, len, at) != static_cast<ssize_t>(len)) {
                    verdicts[i] = Verdict::Failed;
                } else if (std::memcmp(mine, bufs.get(), len) != 0) {
                    verdicts[i] = Verdict::Differs;
                }
            }
            at += static_cast<int64_t>(len);
        }
        if (held != 0) s_.budget.Release(held);
        if (Stopped()) return false;
        repOk =
            repOk && platform::StillFoundFile(s_.reader, repFd, FoundIdentity(*First(rep).node));
        for (std::size_t i = 0; repOk && i < batch.size(); ++i) {
            if (verdicts[i] == Verdict::Same &&
                !platform::StillFoundFile(s_.reader, fds[i],
                                          FoundIdentity(*First(*batch[i]).node))) {
                verdicts[i] = Verdict::Failed;
            }
        }
        return repOk;
    }

    Shared& s_;
    std::unique_ptr<char[]> scratch_;
    std::vector<char> heads_;  // the kept first blocks of a job, at most kKeepHeads
};

// The equally named nodes in list order, grouped into jobs of one name and size.
void MakeJobs(const FileList& list, std::vector<Entry>& entries, std::vector<Job>& jobs,
              uint64_t& files) {
    std::vector<PFileNode> order;
    for (PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next) order.push_back(n);
    std::vector<Entry> run;
    for (std::size_t i = 0; i < order.size();) {
        std::size_t e = i + 1;
        while (e < order.size() && NodeNameCompare(*order[e], *order[i]) == 0) ++e;
        run.clear();
        for (std::size_t k = i; k < e; ++k) {
            run.push_back({order[k], static_cast<uint32_t>(k)});
        }
        std::sort(run.begin(), run.end(), [](const Entry& a, const Entry& b) {
            return std::make_tuple(a.node->Size, DevOf(a), a.node->Ino, a.at) <
                   std::make_tuple(b.node->Size, DevOf(b), b.node->Ino, b.at);
        });
        for (std::size_t a = 0; a < run.size();) {
            std::size_t b = a + 1, distinct = 1;
            for (; b < run.size() && run[b].node->Size == run[a].node->Size; ++b) {
                if (!SameFile(run[b], run[b - 1])) ++distinct;
            }
            if (distinct >= 2) {
                jobs.push_back({static_cast<uint32_t>(entries.size()),
                                static_cast<uint32_t>(entries.size() + (b - a))});
                entries.insert(entries.end(), run.begin() + static_cast<std::ptrdiff_t>(a),
                               run.begin() + static_cast<std::ptrdiff_t>(b));
                files += distinct;
            }
            a = b;
        }
        i = e;
    }
}

void OpenRoots(Shared& s) {
    s.roots.fill(-1);
    std::array<bool, 26> used{};
    for (const Entry& e : s.entries)
        used[static_cast<std::size_t>(e.node->Path()->Drive - 'a')] = true;
    for (std::size_t i = 0; i < used.size(); ++i) {
        const platform::Drive* d =
            used[i] ? platform::Drives().Find(static_cast<char>('a' + i)) : nullptr;
        if (d) s.roots[i] = platform::OpenDriveRoot(s.reader, *d);
    }
}

void CloseRoots(Shared& s) {
    for (int fd : s.roots) {
        if (fd >= 0) s.reader.Close(fd);
    }
}

// Compares on the calling thread until the work is done or the comparison stops.
void Compare(Shared& s) {
    try {
        Comparer(s).Run();
    } catch (const std::bad_alloc&) {
        std::lock_guard lock(s.m);
        s.outOfMemory = true;
        s.stop = true;
    }
    if (s.stop) s.budget.Stop();
}

// Runs the comparison on the list's crew to its end while the caller serves its pump; stops
// it once SearchAborted is set. Without a helper to be had the calling thread compares, and
// its reads look at SearchAborted.
void RunCrew(Shared& s, unsigned threads, MessagePump& pump, Crew& crew) {
    const unsigned helpers = crew.Gather(threads);
    if (helpers == 0) {
        s.alone = true;
        Compare(s);
        return;
    }
    crew.Serve(
        helpers, [&s](unsigned) { Compare(s); }, &pump,
        [&] {
            pump.Idle();
            if (SearchAborted != 0 && !s.stop.exchange(true)) s.budget.Stop();
            return true;  // the readers stop on s.stop
        });
}

// The groups in list order, each one's files in list order.
void Gather(const Shared& s, ContentGroups& out) {
    std::vector<std::vector<Entry>> groups;
    for (std::size_t j = 0; j < s.jobs.size(); ++j) {
        for (const std::vector<uint32_t>& c : s.results[j]) {
            std::vector<Entry> g;
            for (uint32_t first : c) {
                for (uint32_t e = first;
                     e < s.jobs[j].end && SameFile(s.entries[e], s.entries[first]); ++e) {
                    g.push_back(s.entries[e]);
                }
            }
            std::sort(g.begin(), g.end(),
                      [](const Entry& a, const Entry& b) { return a.at < b.at; });
            out.redundant +=
                static_cast<double>(c.size() - 1) * static_cast<double>(g[0].node->Size);
            groups.push_back(std::move(g));
        }
    }
    std::sort(
        groups.begin(), groups.end(),
        [](const std::vector<Entry>& a, const std::vector<Entry>& b) { return a[0].at < b[0].at; });
    for (const std::vector<Entry>& g : groups) {
        for (const Entry& e : g) out.nodes.push_back(e.node);
        out.groupEnds.push_back(out.nodes.size());
    }
}

}  // namespace

bool SameContentSearch(const FileList& list, MessagePump& pump, ContentGroups& out,
                       unsigned threads, CompareProgress* progress,
                       platform::ContentReader& reader) {
    out = ContentGroups();
    std::vector<Entry> entries;
    std::vector<Job> jobs;
    uint64_t files = 0;
    MakeJobs(list, entries, jobs, files);
    if (progress) progress->total = files;
    Shared s(entries, jobs, reader);
    s.progress = progress;
    OpenRoots(s);
    if (!jobs.empty()) {
        RunCrew(s,
                std::clamp<unsigned>(threads, 1,
                                     static_cast<unsigned>(std::min<std::size_t>(jobs.size(), 64))),
                pump, list.Helpers());
    }
    CloseRoots(s);
    if (s.outOfMemory) throw std::bad_alloc();
    if (SearchAborted != 0 || s.stop) return false;
    Gather(s, out);
    out.uncompared = s.uncompared;
    return true;
}

}  // namespace search
