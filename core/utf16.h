// Surrogate pairs: the two units of a character above U+FFFF.
#pragma once

#include <cstdint>

namespace kvn {

constexpr bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr uint32_t CombineSurrogates(char16_t high, char16_t low) {
  return 0x10000 + ((uint32_t{high} - 0xD800) << 10) + (uint32_t{low} - 0xDC00);
}

}  // namespace kvn
