// How the tests print a deletion's result.
#pragma once

#include <ostream>

#include "platform/deleter.h"

namespace platform {
inline void PrintTo(DeleteResult r, std::ostream* os) {
    static const char* const kNames[] = {"Deleted",     "Vanished", "Replaced", "SetAside",
                                         "Unreachable", "NoRoom",   "Stranded", "Failed"};
    *os << kNames[static_cast<int>(r)];
}
}  // namespace platform
