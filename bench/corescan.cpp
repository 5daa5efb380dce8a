// rumoxit-corescan [-s] [-e PATTERN] DIR: the scanner's core steps over one directory,
// without its options and drive table. For profiling the core alone; the benchmarks prefer
// the real rumoxit-scan.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/lineblocks.h"
#include "platform/sjis.h"
#include "search/filelist.h"
#include "search/formats.h"
#include "search/walker.h"

namespace {

// The resident memory now and at its peak so far, KiB, from /proc/self/status.
std::string Memory() {
    std::string out;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strncmp(line, "VmRSS:", 6) == 0 || std::strncmp(line, "VmHWM:", 6) == 0) {
                line[std::strcspn(line, "\n")] = '\0';
                out += "  ";
                out += line;
            }
        }
        std::fclose(f);
    }
    return out;
}

// With RUMOXIT_PHASES set, the time of each phase goes to stderr, with the memory.
void Phase(const char* name) {
    static auto last = std::chrono::steady_clock::now();
    const auto now = std::chrono::steady_clock::now();
    if (std::getenv("RUMOXIT_PHASES") != nullptr) {
        std::fprintf(stderr, "%-8s %.3f s%s\n", name,
                     std::chrono::duration<double>(now - last).count(), Memory().c_str());
    }
    last = now;
}

}  // namespace

int main(int argc, char** argv) {
    bool same = false;
    std::string pattern = "*";
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-s") == 0) {
            same = true;
        } else if (std::strcmp(argv[i], "-e") == 0 && i + 1 < argc) {
            platform::Utf8ToSjis(argv[++i], pattern);
        } else {
            dir = argv[i];
        }
    }
    if (dir == nullptr) {
        std::fprintf(stderr, "usage: rumoxit-corescan [-s] [-e PATTERN] DIR\n");
        return 2;
    }
    search::SearchAborted = 0;
    search::SetExtPattern(pattern);
    search::FileList list;
    search::NullPump pump;
    Phase("start");
    search::AllFileSearchCore(list, 'c', dir, pump, platform::HostDirEnumerator(),
                              search::WalkThreads());
    Phase("walk");
    if (same) list.SameFileSearch(pump);
    Phase("filter");
    const search::ListingTotals totals = search::ListNodes(list);
    Phase("lines");
    cli::WriteResultLines(list, search::WorkThreads(search::WalkThreads()),
                          [](std::string_view block) {
                              return fwrite(block.data(), 1, block.size(), stdout) == block.size();
                          });
    Phase("output");
    std::fprintf(stderr, "%s %s\n", search::CountText(totals.count).c_str(),
                 search::ByteTotalText(totals.total).c_str());
    return totals.fileCount > 0 ? 0 : 1;
}
