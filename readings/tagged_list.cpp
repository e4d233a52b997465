// Tagged-list collections: "[MojieName=" or "[ListName=" heading lines, "[END]" closing lines.
#include "readings/readings.h"

namespace kvn {

void ReadTaggedList(PageList&, const char16_t*, uint64_t, const char16_t*) {}

}  // namespace kvn
