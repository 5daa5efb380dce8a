// The scanner's result lines, made on several threads and written in list order.
//
// The list is cut into blocks of consecutive nodes, found from the list's order hint without
// a pass over the list; the list's crew (search/crew.h) makes the lines of a block each, every
// directory's path converted once by the first worker that needs it and shared, and the calling
// thread hands the finished blocks to `write` in order. A block that does not end where the next
// begins (the list changed since it was put in order) makes the calling thread write the
// rest along the list itself. At most a few blocks more than there are workers wait to be
// written, so the memory taken is small and fixed, whatever the list's length.
//
// With one thread the lines are made on the calling thread alone, as they are written.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "search/filelist.h"

namespace cli {

// Writes the line of every data node of `list` (each ended by '\n') through `write`, which
// returns false to stop. Returns whether every block was written. Throws std::bad_alloc when
// a thread ran out of memory (after every worker has stopped).
bool WriteResultLines(const search::FileList& list, unsigned threads,
                      const std::function<bool(std::string_view)>& write);

}  // namespace cli
