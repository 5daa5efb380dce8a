// The command line of RUMOXIT.EXE, read before Qt starts, so that --help and --version
// answer without a display and a mistyped option is refused instead of being ignored. The
// options that Qt takes itself (-display, -platform, -session from the session manager...)
// are let through for Qt to read.
#pragma once

#include <cstdio>
#include <optional>

namespace app {

// Reads argv. Nothing when the program is to start; otherwise the exit status to end with:
// 0 after --help or --version (written to out), 2 for a usage error (the message and the
// usage written to err) or a failed write to out.
std::optional<int> HandleCommandLine(int argc, char** argv, std::FILE* out = stdout,
                                     std::FILE* err = stderr);

}  // namespace app
