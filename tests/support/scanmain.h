// The scanner's main run inside a test's child process: the child ends with its status.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/scan.h"

namespace test_support {

// Runs cli::ScanMain on `args` (the program's name is put first), flushes what it wrote and
// ends this process with its status. For a forked child only: no destructor runs.
[[noreturn]] inline void ExitWithScanMain(std::vector<std::string> args) {
    args.insert(args.begin(), "rumoxit-scan");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = cli::ScanMain(static_cast<int>(args.size()), argv.data());
    fflush(nullptr);
    _exit(status);
}

}  // namespace test_support
