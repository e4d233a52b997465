// Layout detection: which reading a collection's text is read by, from the first line that
// begins with a layout mark, or from a control-mark pair on any line.
#pragma once

#include <cstdint>

#include "core/collection.h"

namespace kvn {

// Over decoded units or code page 932 bytes, with the same answer for bytes as for the units
// they decode to.
CollectionKind DetectKind(const char16_t* text, uint64_t length);
CollectionKind DetectKind(const unsigned char* bytes, uint64_t length);

}  // namespace kvn
