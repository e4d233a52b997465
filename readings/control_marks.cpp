// Control-mark collections: U+0002 pairs end a picture, U+0001 pairs are line breaks.
#include "readings/readings.h"

namespace kvn {

void ReadControlMarks(PageList&, char16_t*, uint64_t) {}

}  // namespace kvn
