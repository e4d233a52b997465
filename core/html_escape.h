// HTML text one character at a time, for page text, titles and names alike: the escape table, the
// references to code points, the bytes of a code, and what each piece of page text adds to the
// size count (%FILE_SIZE%, as the README describes it).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/output_encoding.h"
#include "core/sink.h"

namespace kvn {

// The five characters that markup gives a meaning, by their ASCII value; empty for the others.
inline constexpr std::array<std::string_view, 128> kEscapes = [] {
  std::array<std::string_view, 128> escapes{};
  escapes['&'] = "&amp;";
  escapes['<'] = "&lt;";
  escapes['>'] = "&gt;";
  escapes['"'] = "&quot;";
  escapes['\''] = "&#39;";
  return escapes;
}();
inline constexpr size_t kLongestEscape = 6;  // "&quot;"

constexpr std::string_view EscapeOf(uint32_t c) {
  return c < kEscapes.size() ? kEscapes[c] : std::string_view();
}

// A reference to a code point, "&#x%04x;": lowercase hexadecimal, at least four digits (a
// character above U+FFFF has five or six). One unit's reference is always 8 bytes.
inline constexpr size_t kLongestReference = 12;
inline constexpr size_t kUnitReferenceLength = 8;

// Writes the reference at `out`, which has room for kLongestReference bytes; returns its end.
inline char* PutReference(char* out, uint32_t codePoint) {
  static constexpr char kHex[] = "0123456789abcdef";
  int digits = 4;
  while (digits < 8 && (codePoint >> (4 * digits)) != 0) ++digits;
  *out++ = '&';
  *out++ = '#';
  *out++ = 'x';
  for (int d = digits - 1; d >= 0; --d) *out++ = kHex[(codePoint >> (4 * d)) & 0xF];
  *out++ = ';';
  return out;
}

// The reference to one unit, at `out`, which has room for kUnitReferenceLength bytes: one store
// of its eight bytes, the digits a pair at a time from a table. For runs where most characters
// become references.
inline char* PutUnitReference(char* out, char16_t unit) {
  static constexpr auto kHexPairs = [] {
    std::array<uint16_t, 256> pairs{};
    constexpr char kHex[] = "0123456789abcdef";
    for (unsigned byte = 0; byte < 256; ++byte) {
      pairs[byte] = static_cast<uint16_t>(static_cast<unsigned char>(kHex[byte >> 4]) |
                                          static_cast<unsigned char>(kHex[byte & 0xF]) << 8);
    }
    return pairs;
  }();
  static_assert(std::endian::native == std::endian::little, "the store is laid out little-endian");
  // "&#x", four digits and ";": the first byte lowest.
  const uint64_t reference = uint64_t{'&'} | uint64_t{'#'} << 8 | uint64_t{'x'} << 16 |
                             uint64_t{kHexPairs[unit >> 8]} << 24 |
                             uint64_t{kHexPairs[unit & 0xFF]} << 40 | uint64_t{';'} << 56;
  std::memcpy(out, &reference, sizeof reference);
  return out + kUnitReferenceLength;
}

inline void WriteReference(Sink& sink, uint32_t codePoint) {
  char* const out = sink.Reserve(kLongestReference);
  sink.Commit(static_cast<size_t>(PutReference(out, codePoint) - out));
}

// A code of an encoding table is one byte below 0x100, else a lead byte (the high half) and a
// trail byte.
constexpr uint64_t CodeWidth(uint16_t code) {
  return code >= 0x100 ? 2 : 1;
}

// Writes the code's bytes at `out`, which has room for two; returns their end.
inline char* PutCode(char* out, uint16_t code) {
  if (code >= 0x100) *out++ = static_cast<char>(code >> 8);
  *out++ = static_cast<char>(code & 0xFF);
  return out;
}

inline void WriteCode(Sink& sink, uint16_t code) {
  char* const out = sink.Reserve(2);
  sink.Commit(static_cast<size_t>(PutCode(out, code) - out));
}

// The size count of page text. A character in the output encoding adds its bytes (CodeWidth),
// and a reply link or an address the characters of its text; the rest is fixed:
inline constexpr uint64_t kLineEndCount = 2;    // CR LF, CR or LF, written "<br>"
inline constexpr uint64_t kAngleCount = 4;      // "<" or ">", written as its escape
inline constexpr uint64_t kReferenceCount = 7;  // each unit written as a reference, so 14 a pair
inline constexpr uint64_t kZeroCount = 1;       // U+0000: its one byte, though it writes nothing

// What a unit of `code` in an encoding table adds to the size count, as itself or a reference.
constexpr uint64_t CountOfCode(uint16_t code) {
  return code == kRefusedCode ? kReferenceCount : CodeWidth(code);
}

// A unit through an encoding table (see EncodeTableOf), or as its reference where the table
// refuses it; returns what it adds to the size count.
inline uint64_t WriteEncodedUnit(Sink& sink, const uint16_t* table, char16_t unit) {
  const uint16_t code = table[unit];
  if (code == kRefusedCode) {
    WriteReference(sink, unit);
    return kReferenceCount;
  }
  WriteCode(sink, code);
  return CodeWidth(code);
}

}  // namespace kvn
