// UTF-8 to UTF-16 for sources, and code points to UTF-8 for UTF-8 pages.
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

// The length of the well-formed UTF-8 sequence that begins the `size` bytes (at least one), with
// its code point in `codePoint`; 0 where they begin with none: a byte that begins no sequence, or
// a sequence cut short or broken by the end or by another byte.
size_t Utf8CharacterAt(const unsigned char* bytes, size_t size, char32_t& codePoint);

// The longest UTF-8 form of a code point, and the character a lone surrogate is written as.
inline constexpr size_t kLongestUtf8 = 4;
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Writes the UTF-8 bytes of `codePoint` (at most U+10FFFF, no surrogate) at `out`, which has room
// for kLongestUtf8; returns their end.
inline char* PutUtf8(char* out, char32_t codePoint) {
  if (codePoint < 0x80) {
    *out++ = static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

}  // namespace kvn
