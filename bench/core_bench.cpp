// Micro-benchmarks of the core's hot paths, without a file system: the name order, the
// final sort of a large list, the listing, the output conversion, and the DOS time packing
// against localtime_r.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>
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
    const search::TDirRecord* dir = list.AddDir(nullptr, {}, "c:\\DATA\\", 'c', 1);
    for (const std::string& name : names) {
        search::TFindRecord r{};
        r.Name = name;
        r.Size = static_cast<int64_t>(name.size()) * 1000;
        r.Time = 0x28210000u;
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
    std::string out;
    out.reserve((1 << 20) + 4096);
    for (auto _ : state) {
        const std::vector<search::PFileNode>& order = list.OrderHint();
        std::size_t i = 0;
        for (search::PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next, ++i) {
            search::PrefetchPipeline(order, i, n);
            if (i + search::kPrefetchAhead < order.size() && order[i] == n) {
                __builtin_prefetch(order[i + search::kPrefetchAhead]->Line.data());
            }
            platform::AppendSjisAsUtf8(n->Line, out);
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
