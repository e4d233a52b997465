// Bracket-title collections: heading lines "[AA][title]" before each picture.
#include "readings/readings.h"

namespace kvn {

void ReadBracketTitles(PageList&, const char16_t*, uint64_t) {}

}  // namespace kvn
