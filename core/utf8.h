// UTF-8 to UTF-16, for sources that begin with the UTF-8 mark.
#pragma once

#include <cstddef>

namespace kvn {

// Decodes `size` bytes into `out`, which must hold at least `size` units; returns the units
// written. Each ill-formed sequence becomes one U+FFFD per maximal subpart (the longest prefix of
// a well-formed sequence); a character above U+FFFF becomes a surrogate pair. Never fails.
size_t DecodeUtf8(const unsigned char* bytes, size_t size, char16_t* out);

// True when the bytes are well-formed UTF-8 throughout (no overlong form, no surrogate, nothing
// above U+10FFFF, no sequence cut by the end) and hold at least one byte at or above 0x80.
bool IsNonAsciiUtf8(const unsigned char* bytes, size_t size);

}  // namespace kvn
