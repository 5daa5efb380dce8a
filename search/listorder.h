// Shared by the passes over the whole list (the filter, the listing): the data nodes in list
// order, to fetch nodes from memory ahead of the cursor. A hint only; the passes follow Next,
// and an entry that does not match the node in hand means the hint is stale.
#pragma once

#include <cstddef>
#include <vector>

#include "search/filelist.h"

namespace search {

constexpr std::size_t kPrefetchAhead = 8;

const std::vector<PFileNode>& ListOrderHint();

}  // namespace search
