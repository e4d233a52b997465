// Split-line collections: pictures separated by lines that begin with "[SPLIT]".
#include "readings/readings.h"

namespace kvn {

void ReadSplitLines(PageList&, const char16_t*, uint64_t) {}

}  // namespace kvn
