// Code page 932 (Windows-31J), table-driven and identical on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvn::cp932 {

// Decodes `size` bytes into `out`, which must hold at least `size` units; returns the number of
// units written. `out` may share a buffer with the bytes when they begin at or after byte `size`
// of it: no unit is written over a byte not yet read. Never fails and never drops text: every
// invalid byte or pair becomes U+30FB.
//   0x00-0x7F as themselves; 0x80 to U+0080; 0xA0 to U+F8F0; 0xFD-0xFF to U+F8F1-U+F8F3;
//   0xA1-0xDF to U+FF61-U+FF9F; a lead 0x81-0x9F or 0xE0-0xFC with a trail 0x40-0x7E or
//   0x80-0xFC as the table maps the pair (0xF040-0xF9FC to U+E000-U+E757).
//   An unmapped pair with a trail 0x80-0xFC is one U+30FB for both bytes; an unmapped pair with
//   an ASCII trail is U+30FB for the lead, and the trail is decoded again on its own; a lead
//   followed by a non-trail byte, or last, is U+30FB and the next byte is decoded on its own.
size_t Decode(const unsigned char* bytes, size_t size, char16_t* out);

// As Decode, for bytes that continue past `size`: a lead byte that is the last byte is left for
// the next call, since its trail may follow. `consumed` receives the bytes used.
size_t DecodePrefix(const unsigned char* bytes, size_t size, char16_t* out, size_t& consumed);

// The same rule, one byte or pair at a time: the reference the fast path is tested against.
size_t DecodePlain(const unsigned char* bytes, size_t size, char16_t* out);

// Decodes bytes up to the first zero byte or until `maxUnits` units are written, whichever comes
// first; `consumed` receives the bytes used. For in-memory texts.
size_t DecodeTerminated(const unsigned char* bytes, size_t maxUnits, char16_t* out,
                        size_t& consumed);

// The bytes that the character beginning at `bytes[i]` (i < size) takes as Decode reads it: 2 for
// a lead byte that Decode reads with the byte after it, 1 otherwise.
size_t CharacterWidth(const unsigned char* bytes, size_t size, size_t i);

// The unit of the character beginning at `bytes[i]` (i < size), as Decode reads it; returns the
// bytes it takes, as CharacterWidth.
size_t DecodeCharacter(const unsigned char* bytes, size_t size, size_t i, char16_t& unit);

// Whether a character begins at `bytes[at]`, in bytes whose characters begin at `bytes[from]`
// (from <= at). A byte below 0x40 is a character of its own, so the characters are read from the
// last one before `at`.
inline bool StartsCharacter(const unsigned char* bytes, uint64_t from, uint64_t at) {
  uint64_t position = from;
  for (uint64_t k = at; k > from; --k) {
    if (bytes[k - 1] < 0x40) {
      position = k;
      break;
    }
  }
  while (position < at) position += CharacterWidth(bytes, static_cast<size_t>(at + 1), position);
  return position == at;
}

// Decodes `length` bytes a piece at a time into a small buffer and hands each piece to
// visit(units, count). The pieces are cut between characters and never inside a CR LF pair, so a
// rule that looks at the next unit sees what it would see over the whole. Returns the units.
template <typename Visit>
uint64_t DecodeInPieces(const unsigned char* bytes, uint64_t length, Visit visit) {
  constexpr size_t kPiece = 512;
  char16_t units[kPiece + 1];
  uint64_t total = 0;
  uint64_t k = 0;
  while (k < length) {
    size_t take = length - k < kPiece ? static_cast<size_t>(length - k) : kPiece;
    size_t used = take;
    size_t count = 0;
    if (k + take == length) {
      count = Decode(bytes + k, take, units);
    } else {
      if (bytes[k + take - 1] == '\r' && bytes[k + take] == '\n') ++take;
      count = DecodePrefix(bytes + k, take, units, used);
    }
    visit(static_cast<const char16_t*>(units), count);
    total += count;
    k += used;
  }
  return total;
}

// The code of one unit: a value below 0x100 is one byte, a value from 0x8140 on is two bytes (lead
// in the high half). kRefused where no code decodes to the unit (best-fit extras included).
inline constexpr uint16_t kRefused = 0xFFFF;
uint16_t Encode(char16_t unit);

// The whole encoding table, 65536 entries, for loops that encode runs.
const uint16_t* EncodeTable();

}  // namespace kvn::cp932
