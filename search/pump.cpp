#include "search/pump.h"

namespace search {

volatile int16_t SearchAborted = 0;

}  // namespace search
