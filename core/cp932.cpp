// Code page 932: decoding by byte class and the generated pair table, encoding by a table built
// once by inverting it.
#include "core/cp932.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KVN_CP932_SSE2 1
#endif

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

// One step of the plain rule at byte `i`: writes one unit, returns the bytes used.
inline size_t DecodeStep(const unsigned char* bytes, size_t i, size_t size, char16_t* out) {
  const uint16_t single = kSingleUnits[bytes[i]];
  if (single != kLeadMark) {
    *out = single;
    return 1;
  }
  const unsigned char next = i + 1 < size ? bytes[i + 1] : 0;
  return DecodePair(bytes[i], next, *out);
}

#if KVN_CP932_SSE2

// The fast path: blocks of 32 bytes are classified at once, their single-byte units computed at
// once, and a bit-scan loop walks the lead bytes, so the single-or-double branch of the plain rule
// disappears. Anything unusual (a byte 0x80, 0xA0 or 0xFD-0xFF outside a pair, a pair that the
// table does not map, a lead without a trail) leaves the block to the plain rule.
constexpr unsigned kBlock = 32;
// Room the fast path needs after a block's start: it may write 32 units past what it decoded and
// read the byte after the block; in place, this keeps its writes below every byte not yet read.
constexpr size_t kFastMargin = 4 * kBlock;

// The unit of each (lead row, trail byte), 0 where the pair is unmapped or the byte is no trail:
// kPairUnits indexed by the byte itself, so the fast path looks a pair up without a branch.
struct PairsByTrail {
  uint16_t units[kRows][256] = {};
  constexpr PairsByTrail() {
    for (int row = 0; row < kRows; ++row) {
      for (int trail = 0; trail < 256; ++trail) {
        if (kTrailColumns[trail] != kNotTrail)
          units[row][trail] = kPairUnits[row][kTrailColumns[trail]];
      }
    }
  }
};
constexpr PairsByTrail kPairsByTrail;

struct BlockClasses {
  uint32_t leads;    // bytes 0x81-0x9F and 0xE0-0xFC
  uint32_t unusual;  // bytes 0x80, 0xA0 and 0xFD-0xFF
};

// Classifies 16 bytes and writes the unit each would decode to on its own (meaningless for lead
// bytes and unusual bytes, which never use it).
inline BlockClasses ClassifyHalf(const unsigned char* bytes, char16_t* singles) {
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  // Bytes 0x80-0xFF become 0x00-0x7F, so that signed compares order them; ASCII goes negative.
  const __m128i x = _mm_xor_si128(raw, _mm_set1_epi8(static_cast<char>(0x80)));
  auto above = [&](int value) {
    return _mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(value)));
  };
  auto below = [&](int value) {
    return _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(value)));
  };
  const __m128i leads = _mm_or_si128(_mm_and_si128(above(0x00), below(0x20)),   // 0x81-0x9F
                                     _mm_and_si128(above(0x5F), below(0x7D)));  // 0xE0-0xFC
  const __m128i kana = _mm_and_si128(above(0x20), below(0x60));                 // 0xA1-0xDF
  const __m128i unusual = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x20))),
      above(0x7C));  // 0x80, 0xA0, 0xFD-0xFF
  // Units: the byte itself, or U+FF61-U+FF9F for half-width kana (byte + 0xFEC0).
  const __m128i zero = _mm_setzero_si128();
  const __m128i kanaOffset = _mm_set1_epi16(static_cast<short>(0xFEC0));
  const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(raw, zero),
                                    _mm_and_si128(_mm_unpacklo_epi8(kana, kana), kanaOffset));
  const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(raw, zero),
                                     _mm_and_si128(_mm_unpackhi_epi8(kana, kana), kanaOffset));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(singles), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(singles + 8), high);
  return {static_cast<uint32_t>(_mm_movemask_epi8(leads)),
          static_cast<uint32_t>(_mm_movemask_epi8(unusual))};
}

inline BlockClasses ClassifyBlock(const unsigned char* bytes, char16_t* singles) {
  const BlockClasses low = ClassifyHalf(bytes, singles);
  const BlockClasses high = ClassifyHalf(bytes + 16, singles + 16);
  return {low.leads | high.leads << 16, low.unusual | high.unusual << 16};
}

// Copies `count` (at most 32) units, writing up to 32 units whatever the count.
inline void CopyUnits(char16_t* out, const char16_t* units, unsigned count) {
  std::memcpy(out, units, 16 * sizeof(char16_t));
  if (count > 16) std::memcpy(out + 16, units + 16, 16 * sizeof(char16_t));
}

// The lead bytes that begin pairs, given the lead-capable bytes of a block that begins on a
// character: in each run of lead-capable bytes the first is a lead, the next its trail, and so on,
// so the leads are the run's bits at an even distance from its start. Adding a run's start bit to
// the run clears it, which picks out the runs that start at odd positions.
inline uint32_t PairStarts(uint32_t leadCapable) {
  constexpr uint32_t kEven = 0x55555555;
  const uint32_t runStarts = leadCapable & ~(leadCapable << 1);
  const uint64_t cleared = uint64_t{leadCapable} + (runStarts & ~kEven);
  const auto oddRuns = static_cast<uint32_t>(leadCapable & ~cleared);
  return leadCapable & (kEven ^ oddRuns);
}

// Decodes whole blocks while kFastMargin bytes remain; returns the bytes used and adds the units
// written to `written`. Stops on a character boundary.
size_t DecodeBlocks(const unsigned char* bytes, size_t size, char16_t* out, size_t& written) {
  // The upper half is slack for CopyUnits; zeroed once so that no copy reads unset memory.
  char16_t singles[2 * kBlock] = {};
  size_t i = 0;
  size_t w = written;
  while (size - i >= kFastMargin) {
    const BlockClasses classes = ClassifyBlock(bytes + i, singles);
    const uint32_t leads = PairStarts(classes.leads);
    // An unusual byte that is no trail leaves the block to the plain rule.
    bool exact = (classes.unusual & ~(leads | leads << 1)) != 0;
    unsigned pos = 0;
    for (uint32_t rest = leads; rest != 0 && !exact; rest &= rest - 1) {
      const auto lead = static_cast<unsigned>(std::countr_zero(rest));
      const uint16_t unit = kPairsByTrail.units[kLeadRows[bytes[i + lead]]][bytes[i + lead + 1]];
      exact = unit == 0;
      CopyUnits(out + w, singles + pos, lead - pos);
      w += lead - pos;
      out[w++] = unit;
      pos = lead + 2;
    }
    if (exact) {
      // The plain rule takes the whole block, and may end one byte past it.
      w = written;
      const size_t blockEnd = i + kBlock;
      while (i < blockEnd) i += DecodeStep(bytes, i, size, out + w++);
      written = w;
      continue;
    }
    if (pos < kBlock) {
      CopyUnits(out + w, singles + pos, kBlock - pos);
      w += kBlock - pos;
      pos = kBlock;
    }
    i += pos;
    written = w;
  }
  return i;
}

#endif  // KVN_CP932_SSE2

}  // namespace

size_t CharacterWidth(const unsigned char* bytes, size_t size, size_t i) {
  char16_t unit;
  return DecodeStep(bytes, i, size, &unit);
}

size_t DecodeCharacter(const unsigned char* bytes, size_t size, size_t i, char16_t& unit) {
  return DecodeStep(bytes, i, size, &unit);
}

size_t DecodePlain(const unsigned char* bytes, size_t size, char16_t* out) {
  size_t written = 0;
  for (size_t i = 0; i < size; ++written) i += DecodeStep(bytes, i, size, out + written);
  return written;
}

// The fast path where the machine has it, then the plain rule for the rest; both write one unit
// per step of one or two bytes, so never more units than bytes.
size_t Decode(const unsigned char* bytes, size_t size, char16_t* out) {
  size_t written = 0;
  size_t i = 0;
#if KVN_CP932_SSE2
  i = DecodeBlocks(bytes, size, out, written);
#endif
  return written + DecodePlain(bytes + i, size - i, out + written);
}

size_t DecodePrefix(const unsigned char* bytes, size_t size, char16_t* out, size_t& consumed) {
  size_t written = 0;
  size_t i = 0;
#if KVN_CP932_SSE2
  i = DecodeBlocks(bytes, size, out, written);  // it stops well before the end
#endif
  while (i < size && !(i + 1 == size && kSingleUnits[bytes[i]] == kLeadMark)) {
    i += DecodeStep(bytes, i, size, out + written++);
  }
  consumed = i;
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
