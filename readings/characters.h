// Whole characters: in decoded text each unit is one; in code page 932 bytes a lead byte and its
// trail are one, and a search for an ASCII character must step over such pairs, whose trail byte
// may look like it.
#pragma once

#include <cstdint>

#include "core/cp932.h"

namespace kvn {

inline uint64_t CharacterEnd(const char16_t*, uint64_t, uint64_t position) {
  return position + 1;
}
inline uint64_t CharacterEnd(const unsigned char* bytes, uint64_t length, uint64_t position) {
  return position + cp932::CharacterWidth(bytes, length, position);
}

// The first character from `position` (which begins one) on that is the ASCII `ascii`, or
// `length`.
template <typename Unit>
inline uint64_t FindCharacter(const Unit* text, uint64_t length, uint64_t position,
                              char16_t ascii) {
  while (position < length && text[position] != ascii) {
    position = CharacterEnd(text, length, position);
  }
  return position;
}

// Whether the last character of text[from, length) is the ASCII `ascii`; `from` begins one.
inline bool EndsWithCharacter(const char16_t* text, uint64_t from, uint64_t length,
                              char16_t ascii) {
  return length > from && text[length - 1] == ascii;
}
inline bool EndsWithCharacter(const unsigned char* bytes, uint64_t from, uint64_t length,
                              char16_t ascii) {
  return length > from && bytes[length - 1] == ascii &&
         cp932::StartsCharacter(bytes, from, length - 1);
}

}  // namespace kvn
