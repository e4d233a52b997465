// Code page 932: decoding by byte class and the generated pair table, encoding by a table built
// once by inverting it.
#include "core/cp932.h"

#include <array>

namespace kvn::cp932 {
namespace {

#include "core/cp932_tables.inc"

constexpr char16_t kInvalid = 0x30FB;
constexpr uint16_t kLeadMark = 0xFFFF;  // in kSingleUnits: the byte starts a pair
constexpr uint8_t kNotTrail = 0xFF;     // in kTrailColumns
constexpr int kRows = 60;
constexpr int kColumns = 188;

// The unit of each byte read on its own, or kLeadMark for a lead byte.
constexpr std::array<uint16_t, 256> kSingleUnits = [] {
  std::array<uint16_t, 256> units{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      units[b] = static_cast<uint16_t>(b);
    } else if (b >= 0xA1 && b <= 0xDF) {
      units[b] = static_cast<uint16_t>(0xFF61 + (b - 0xA1));
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      units[b] = kLeadMark;
    }
  }
  // The bytes Windows passes through to private-use and control units.
  units[0x80] = 0x0080;
  units[0xA0] = 0xF8F0;
  units[0xFD] = 0xF8F1;
  units[0xFE] = 0xF8F2;
  units[0xFF] = 0xF8F3;
  return units;
}();

// Row of a lead byte in kPairUnits (other bytes give 0 and are never looked up).
constexpr std::array<uint8_t, 256> kLeadRows = [] {
  std::array<uint8_t, 256> rows{};
  for (int b = 0x81; b <= 0x9F; ++b) rows[b] = static_cast<uint8_t>(b - 0x81);
  for (int b = 0xE0; b <= 0xFC; ++b) rows[b] = static_cast<uint8_t>(b - 0xE0 + 31);
  return rows;
}();

// Column of a trail byte in kPairUnits, kNotTrail for a byte that cannot end a pair.
constexpr std::array<uint8_t, 256> kTrailColumns = [] {
  std::array<uint8_t, 256> columns{};
  columns.fill(kNotTrail);
  for (int b = 0x40; b <= 0x7E; ++b) columns[b] = static_cast<uint8_t>(b - 0x40);
  for (int b = 0x80; b <= 0xFC; ++b) columns[b] = static_cast<uint8_t>(b - 0x80 + 63);
  return columns;
}();

static_assert(sizeof(kPairUnits) / sizeof(kPairUnits[0]) == kRows);
static_assert(sizeof(kPairUnits[0]) / sizeof(kPairUnits[0][0]) == kColumns);

// Decodes the pair starting with `lead` (`next` is the following byte, 0 when there is none) and
// returns the bytes used: 2 for a mapped pair and for an unmapped pair with a trail 0x80-0xFC
// (one U+30FB), 1 with U+30FB when `next` is no trail or an ASCII trail of an unmapped pair, so
// that `next` is decoded again on its own.
inline size_t DecodePair(unsigned char lead, unsigned char next, char16_t& unit) {
  const uint8_t column = kTrailColumns[next];
  if (column != kNotTrail) {
    const uint16_t mapped = kPairUnits[kLeadRows[lead]][column];
    if (mapped != 0) {
      unit = mapped;
      return 2;
    }
    if (next >= 0x80) {
      unit = kInvalid;
      return 2;
    }
  }
  unit = kInvalid;
  return 1;
}

// The encode table: every unit that some code decodes to, mapped to that code; kRefused elsewhere.
// Where several pairs decode to one unit, kPreferredCodes decides.
struct EncodeCodes {
  uint16_t codes[0x10000];

  EncodeCodes() {
    for (uint16_t& code : codes) code = kRefused;
    for (int b = 0; b < 256; ++b) {
      if (kSingleUnits[b] != kLeadMark) codes[kSingleUnits[b]] = static_cast<uint16_t>(b);
    }
    for (int row = 0; row < kRows; ++row) {
      const int lead = row < 31 ? 0x81 + row : 0xE0 + (row - 31);
      for (int column = 0; column < kColumns; ++column) {
        const uint16_t unit = kPairUnits[row][column];
        const int trail = column < 63 ? 0x40 + column : 0x80 + (column - 63);
        if (unit != 0 && codes[unit] == kRefused) {
          codes[unit] = static_cast<uint16_t>(lead << 8 | trail);
        }
      }
    }
    for (const auto& [unit, code] : kPreferredCodes) codes[unit] = code;
  }
};

}  // namespace

// Invalid bytes and pairs become U+30FB as the header describes; writes one unit per step of one
// or two bytes, so never more units than bytes.
size_t Decode(const unsigned char* bytes, size_t size, char16_t* out) {
  size_t written = 0;
  size_t i = 0;
  while (i < size) {
    const uint16_t single = kSingleUnits[bytes[i]];
    if (single != kLeadMark) {
      out[written++] = single;
      ++i;
    } else {
      const unsigned char next = i + 1 < size ? bytes[i + 1] : 0;
      i += DecodePair(bytes[i], next, out[written++]);
    }
  }
  return written;
}

// As Decode; a lead byte followed by the terminating zero becomes U+30FB and decoding stops at the
// zero, which is not counted in `consumed`. A pair counts as one unit against `maxUnits`.
size_t DecodeTerminated(const unsigned char* bytes, size_t maxUnits, char16_t* out,
                        size_t& consumed) {
  size_t written = 0;
  size_t i = 0;
  while (written < maxUnits && bytes[i] != 0) {
    const uint16_t single = kSingleUnits[bytes[i]];
    if (single != kLeadMark) {
      out[written++] = single;
      ++i;
    } else {
      // The byte after a nonzero byte exists: at worst it is the terminator.
      i += DecodePair(bytes[i], bytes[i + 1], out[written++]);
    }
  }
  consumed = i;
  return written;
}

// kRefused for surrogates and for every unit no code decodes to, the one-way best-fit characters
// of other converters included.
uint16_t Encode(char16_t unit) {
  return EncodeTable()[unit];
}

// Built on first use; the initialisation of the local static is thread-safe.
const uint16_t* EncodeTable() {
  static const EncodeCodes table;
  return table.codes;
}

}  // namespace kvn::cp932
