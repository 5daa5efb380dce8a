// Micro-benchmarks of the core's hot paths, without a file system: the name order, the
// final sort of a large list, the listing, the output conversion, the conversion of host
// names, and the DOS time packing against localtime_r.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sjis.h"
#include "search/filelist.h"
#include "search/formats.h"
#include "search/listorder.h"

namespace {

// Names like the benchmark trees': repeated stems in varied case, a spread of extensions.
std::vector<std::string> Names(std::size_t n) {
    static const char* const kStems[] = {"readme", "REPORT", "Photo", "data", "\x95\x5c\x8e\xa6"};
    static const char* const kExts[] = {".txt", ".TXT", ".c", "", ".html"};
    std::vector<std::string> names;
    uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const std::size_t word = x % (n / 25 + 1);
        names.push_back(kStems[word % 5] + std::to_string(word) + kExts[(word / 7) % 5]);
    }
    return names;
}

void FillList(search::FileList& list, const std::vector<std::string>& names) {
    const search::TDirRecord* root = list.AddDir(nullptr, {}, {}, 'c', 1);
    const search::TDirRecord* dir = list.AddDir(root, "DATA", "DATA", 'c', 1);
    for (const std::string& name : names) {
        search::TFindRecord r{};
        r.Name = name;
        r.Size = static_cast<int64_t>(name.size()) * 1000;
        r.WrittenSec = 946684800;  // 2000-01-01
        list.Insert(r, dir);
    }
}

void BM_NameCompare(benchmark::State& state) {
    const std::vector<std::string> names = Names(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(search::NameCompare(names[i % 4096], names[(i + 1) % 4096]));
        ++i;
    }
}
BENCHMARK(BM_NameCompare);

void BM_InsertAndFinish(benchmark::State& state) {
    const std::vector<std::string> names = Names(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        search::FileList list;
        FillList(list, names);
        list.FinishInsertion();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertAndFinish)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ListNodes(benchmark::State& state) {
    const std::vector<std::string> names = Names(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_unique<search::FileList>();
        FillList(*list, names);
        list->FinishInsertion();
        state.ResumeTiming();
        benchmark::DoNotOptimize(search::ListNodes(*list));
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListNodes)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The scanner's output step: every line, in list order, converted to UTF-8 into one buffer
// written out every megabyte (here: dropped).
void BM_OutputLines(benchmark::State& state) {
    const std::vector<std::string> names = Names(static_cast<std::size_t>(state.range(0)));
    search::FileList list;
    FillList(list, names);
    search::ListNodes(list);
    std::string out, line;
    out.reserve((1 << 20) + 4096);
    for (auto _ : state) {
        const search::OrderHint order = list.Hint();
        std::size_t i = 0;
        for (search::PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next, ++i) {
            search::PrefetchPipeline(order, i, n);
            line.clear();
            search::AppendResultLine(line, *n);
            platform::AppendSjisAsUtf8(line, out);
            out += '\n';
            if (out.size() >= (1 << 20)) {
                benchmark::DoNotOptimize(out.data());
                out.clear();
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OutputLines)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Orderings of a million names, as prototypes for ordering on keys gathered during the walk:
// 24-byte keys (the first sixteen folded bytes of the name, big-endian; the insertion
// number; the name's index, its top bit saying the name is longer than the prefix), in one
// array, sorted in place or through a spare. Equal prefixes of longer names go to the full
// name order, then the later insertion first: the order of the list.
struct Key16 {
    uint64_t prefix;  // the first eight bytes, the radix sort's digits
    uint64_t rest;    // the next eight
    uint32_t seq;
    uint32_t index;
};
constexpr uint32_t kLong = 0x80000000u;

Key16 MakeKey(std::string_view name, uint32_t i) {
    uint64_t key[2] = {0, 0};
    bool trail = false;
    for (std::size_t k = 0; k < 16 && k < name.size(); ++k) {
        auto c = static_cast<unsigned char>(name[k]);
        if (!trail && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 0x20);
        key[k / 8] |= static_cast<uint64_t>(c) << (8 * (7 - k % 8));
        trail = !trail && platform::IsSjisLeadByte(static_cast<unsigned char>(name[k]));
    }
    return {key[0], key[1], i, i | (name.size() >= 16 ? kLong : 0)};
}

struct KeyOrder {
    const std::vector<std::string>* names;
    bool operator()(const Key16& a, const Key16& b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (a.rest != b.rest) return a.rest < b.rest;
        if ((a.index | b.index) & kLong) {
            const int c =
                search::NameCompare((*names)[a.index & ~kLong], (*names)[b.index & ~kLong]);
            if (c != 0) return c < 0;
        }
        return a.seq > b.seq;
    }
};

std::vector<Key16> Keys(const std::vector<std::string>& names) {
    std::vector<Key16> keys(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        keys[i] = MakeKey(names[i], static_cast<uint32_t>(i));
    return keys;
}

void BM_OrderKeysStdSort(benchmark::State& state) {
    const std::vector<std::string> names = Names(1000000);
    const std::vector<Key16> fresh = Keys(names);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Key16> keys = fresh;
        state.ResumeTiming();
        std::sort(keys.begin(), keys.end(), KeyOrder{&names});
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_OrderKeysStdSort)->Unit(benchmark::kMillisecond);

// Slices sorted on `threads` threads, then merged pairwise (in parallel) through a spare
// array: 16 more bytes per name while it runs.
void BM_OrderKeysParallelMerge(benchmark::State& state) {
    const std::vector<std::string> names = Names(1000000);
    const std::vector<Key16> fresh = Keys(names);
    const auto threads = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Key16> keys = fresh, spare(keys.size());
        state.ResumeTiming();
        const std::size_t n = keys.size(), slice = (n + threads - 1) / threads;
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                const std::size_t lo = std::min(n, t * slice), hi = std::min(n, lo + slice);
                std::sort(keys.begin() + lo, keys.begin() + hi, KeyOrder{&names});
            });
        }
        for (auto& th : pool) th.join();
        Key16* src = keys.data();
        Key16* dst = spare.data();
        for (std::size_t width = slice; width < n; width *= 2) {
            pool.clear();
            for (std::size_t lo = 0; lo < n; lo += 2 * width) {
                pool.emplace_back([=, &names] {
                    const std::size_t mid = std::min(n, lo + width),
                                      hi = std::min(n, lo + 2 * width);
                    std::merge(src + lo, src + mid, src + mid, src + hi, dst + lo,
                               KeyOrder{&names});
                });
            }
            for (auto& th : pool) th.join();
            std::swap(src, dst);
        }
        benchmark::DoNotOptimize(src);
    }
}
BENCHMARK(BM_OrderKeysParallelMerge)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond);

// In place, by the prefix's bytes from the first (256 buckets a level, each permuted into
// place, American-flag fashion), small buckets finished by std::sort with the full order;
// the first level's buckets shared out to `threads` threads. No spare array.
void RadixSort(Key16* a, std::size_t n, int byte, const KeyOrder& order) {
    if (n < 64 || byte == 8) {  // the rest of the order: the second word, names, insertion
        std::sort(a, a + n, order);
        return;
    }
    const int shift = 8 * (7 - byte);
    std::size_t count[256] = {}, start[256], next[256];
    for (std::size_t i = 0; i < n; ++i) ++count[(a[i].prefix >> shift) & 0xFF];
    std::size_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        start[b] = next[b] = sum;
        sum += count[b];
    }
    for (int b = 0; b < 256; ++b) {
        const std::size_t end = start[b] + count[b];
        while (next[b] < end) {
            const auto d = static_cast<int>((a[next[b]].prefix >> shift) & 0xFF);
            if (d == b) {
                ++next[b];
            } else {
                std::swap(a[next[b]], a[next[d]++]);
            }
        }
    }
    for (int b = 0; b < 256; ++b) {
        if (count[b] > 1) RadixSort(a + start[b], count[b], byte + 1, order);
    }
}

void BM_OrderKeysRadix(benchmark::State& state) {
    const std::vector<std::string> names = Names(1000000);
    const std::vector<Key16> fresh = Keys(names);
    const auto threads = static_cast<unsigned>(state.range(0));
    const KeyOrder order{&names};
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Key16> keys = fresh;
        state.ResumeTiming();
        // The first level on this thread, the buckets below it on the pool.
        Key16* a = keys.data();
        const std::size_t n = keys.size();
        std::size_t count[256] = {}, start[256], next[256];
        for (std::size_t i = 0; i < n; ++i) ++count[a[i].prefix >> 56];
        std::size_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            start[b] = next[b] = sum;
            sum += count[b];
        }
        for (int b = 0; b < 256; ++b) {
            while (next[b] < start[b] + count[b]) {
                const auto d = static_cast<int>(a[next[b]].prefix >> 56);
                if (d == b) {
                    ++next[b];
                } else {
                    std::swap(a[next[b]], a[next[d]++]);
                }
            }
        }
        std::atomic<int> bucket{0};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                for (int b; (b = bucket++) < 256;) {
                    if (count[b] > 1) RadixSort(a + start[b], count[b], 1, order);
                }
            });
        }
        for (auto& th : pool) th.join();
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_OrderKeysRadix)->Arg(1)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond);

// The walk's conversion of host names to Shift-JIS, as the readers make it for every entry
// they keep: names of the benchmark trees' kinds, a quarter of them Japanese, and one that
// does not convert.
void BM_HostNameToSjis(benchmark::State& state) {
    static const char* const kNames[] = {"readme42.txt",
                                         "REPORT1999.TXT",
                                         "\xE8\xA1\xA8\xE7\xA4\xBA"
                                         "17.html",
                                         "Photo 7.jpg",
                                         "data.tar.gz",
                                         "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF"
                                         "3.c",
                                         "notes.md",
                                         "index.htm",
                                         "\xEF\xBD\xB6\xEF\xBE\x85\xF0\x9F\x98\x80.txt"};
    std::string out;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::HostNameToSjis(kNames[i % 9], out));
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
}
BENCHMARK(BM_HostNameToSjis);

// Japanese names only: each conversion goes through the code page.
void BM_JapaneseNameToSjis(benchmark::State& state) {
    const std::string name = "\xE8\xA1\xA8\xE7\xA4\xBA\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.txt";
    std::string out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::HostNameToSjis(name, out));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_JapaneseNameToSjis);

void BM_PackDosTime(benchmark::State& state) {
    int64_t t = 1700000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(search::PackDosTime(t));
        t += 7;  // files a few seconds apart, as in one directory
    }
}
BENCHMARK(BM_PackDosTime);

void BM_Localtime(benchmark::State& state) {
    time_t t = 1700000000;
    struct tm tm {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(localtime_r(&t, &tm));
        t += 7;
    }
}
BENCHMARK(BM_Localtime);

}  // namespace

BENCHMARK_MAIN();
