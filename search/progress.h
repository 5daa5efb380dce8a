// Shared between the list and the walker: a new list starts the walk counters afresh.
#pragma once

namespace search {

void ResetWalkProgress();

}  // namespace search
