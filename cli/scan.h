// rumoxit-scan's whole program, apart from main, so that tests can run it in a process of
// their own with faults put in through the platform layer.
#pragma once

namespace cli {

// Returns the exit status (the README and the usage text list them).
int ScanMain(int argc, char** argv);

}  // namespace cli
