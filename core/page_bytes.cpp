// Page text of code page 932 bytes, rendered without decoding them.
//
// Where the output is code page 932 too, a character whose bytes are what encoding its unit gives
// back is its own output: a run of such characters is copied as it stands, and counts one per
// byte, as its codes would. Only the characters that mean something here (CR, LF, "<", ">", ":"
// and the zero byte, every one a byte below 0x40, which is never part of a pair) and the few
// codes that do not come back as themselves leave the run and take the rule of their unit.
// Addresses are found at their "://", whose "ttp" or "http" the run has passed over.
#include "core/page_bytes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

#include "core/byte_blocks.h"
#include "core/cp932.h"
#include "core/html_escape.h"
#include "core/page_markup.h"
#include "core/page_text.h"

// Not on Windows, whose compilers do not keep the stack aligned for 64-byte vectors.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(_WIN32)
#define KVN_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace kvn {
namespace {

// A character's place in a run, by its first byte and the byte after it: its width while it stays
// in the run, 0 where it leaves it. For the block scan the pairs are also kept by the two bytes as
// they lie, one little-endian word: 1 where the pair leaves the run.
struct ByteSteps {
  uint8_t steps[256][256];
  uint8_t pairLeaves[256 * 256];

  ByteSteps() {
    const uint16_t* const table = cp932::EncodeTable();
    for (int first = 0; first < 256; ++first) {
      // Only a lead byte's character depends on the byte after it.
      const unsigned char probe[2] = {static_cast<unsigned char>(first), 0x80};
      const bool lead = cp932::CharacterWidth(probe, 2, 0) == 2;
      for (int next = 0; next < (lead ? 256 : 1); ++next) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(first),
                                        static_cast<unsigned char>(next)};
        const size_t width = cp932::CharacterWidth(bytes, 2, 0);
        char16_t unit = 0;
        cp932::DecodePlain(bytes, width, &unit);
        const uint16_t code = table[unit];
        const uint16_t own = width == 2 ? static_cast<uint16_t>(first << 8 | next) : bytes[0];
        // "h" and "t" stay: an address is found at its colon.
        const bool stays =
            code == own && (IsSchemeLetter(unit) || !IsSpecial(unit)) && unit != u':';
        steps[first][next] = stays ? static_cast<uint8_t>(width) : 0;
        pairLeaves[first | next << 8] = !(stays && width == 2);
      }
      if (!lead) {
        std::memset(steps[first] + 1, steps[first][0], 255);
        for (int next = 0; next < 256; ++next) pairLeaves[first | next << 8] = 1;
      }
    }
  }

  // 1 when the pair at `bytes` leaves a run, else 0.
  uint8_t PairLeaves(const unsigned char* bytes) const {
    uint16_t word;
    std::memcpy(&word, bytes, sizeof word);
    return pairLeaves[word];
  }
};

const ByteSteps& ByteStepTable() {
  static const ByteSteps table;
  return table;
}

// The plain rule of the pairs that leave a run: nearly every pair stays, so the pairs are looked
// up once for any that leaves, and only then one by one for where.
uint64_t PairStopsPlain(const unsigned char* block, uint64_t pairs) {
  const ByteSteps& table = ByteStepTable();
  unsigned leaves = 0;
  for (uint64_t left = pairs; left != 0; left &= left - 1) {
    leaves |= table.PairLeaves(block + std::countr_zero(left));
  }
  if (leaves == 0) return 0;
  uint64_t stops = 0;
  for (uint64_t left = pairs; left != 0; left &= left - 1) {
    const auto at = static_cast<uint64_t>(std::countr_zero(left));
    stops |= uint64_t{table.PairLeaves(block + at)} << at;
  }
  return stops;
}

#if defined(KVN_X86_KERNELS)

constexpr bool IsTrailByte(int byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// The leave table in the form a vector reads, each lead byte by its class: a clean lead leaves
// exactly where its next byte is no trail, and an empty row everywhere; eight others, the most
// common in art first, have a bit per trail; the pairs of the rest are looked up.
struct LeaveBits {
  static constexpr uint8_t kBitmapped = 8;
  static constexpr uint8_t kClean = 16;
  static constexpr uint8_t kEmpty = 32;
  static constexpr uint8_t kLookedUp = 64;

  alignas(64) uint8_t rows[256] = {};     // row * 32 + trail / 8, bit trail % 8
  alignas(64) uint8_t classes[128] = {};  // by lead - 0x80
  const ByteSteps& table = ByteStepTable();

  LeaveBits() {
    constexpr int kCommonFirst[] = {0x81, 0x82, 0x83, 0x84, 0x88, 0x98, 0xEA, 0x87};
    int rowsUsed = 0;
    const auto dirty = [&](int lead) { return (classes[lead - 0x80] & (kClean | kEmpty)) == 0; };
    for (int lead = 0x80; lead < 0x100; ++lead) {
      bool clean = true;
      bool empty = true;
      for (int trail = 0; trail < 256; ++trail) {
        const bool leaves = table.pairLeaves[lead | trail << 8] != 0;
        clean = clean && leaves == !IsTrailByte(trail);
        empty = empty && leaves;
      }
      classes[lead - 0x80] = clean ? kClean : empty ? kEmpty : kLookedUp;
    }
    const auto bitmap = [&](int lead) {
      if (rowsUsed == 8 || !dirty(lead) || (classes[lead - 0x80] & kBitmapped)) return;
      for (int trail = 0; trail < 256; ++trail) {
        if (table.pairLeaves[lead | trail << 8] != 0) {
          rows[rowsUsed * 32 + trail / 8] |= static_cast<uint8_t>(1 << trail % 8);
        }
      }
      classes[lead - 0x80] = static_cast<uint8_t>(kBitmapped | rowsUsed++);
    };
    for (const int lead : kCommonFirst) bitmap(lead);
    for (int lead = 0x80; lead < 0x100; ++lead) bitmap(lead);
  }
};

const LeaveBits& LeaveBitTable() {
  static const LeaveBits bits;
  return bits;
}

// 64 pairs at once with byte permutes: each lead's class, the bit of a bitmapped lead's trail, the
// trail check of a clean lead, and a look-up only for the pairs of the others. Reads the byte
// after the block, the trail of a pair at its end.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] uint64_t PairStopsAvx512(const unsigned char* block,
                                                                        uint64_t pairs) {
  if (pairs == 0) return 0;
  const LeaveBits& bits = LeaveBitTable();
  const __m512i lead = _mm512_loadu_si512(block);
  const __m512i trail = _mm512_loadu_si512(block + 1);
  const __m512i classes = _mm512_permutex2var_epi8(_mm512_load_si512(bits.classes), lead,
                                                   _mm512_load_si512(bits.classes + 64));
  // Bytes have no shifts: 16-bit shifts, masked to the bits that stay within each byte.
  const __m512i index = _mm512_or_si512(
      _mm512_and_si512(_mm512_slli_epi16(classes, 5), _mm512_set1_epi8(static_cast<char>(0xE0))),
      _mm512_and_si512(_mm512_srli_epi16(trail, 3), _mm512_set1_epi8(0x1F)));
  const __m512i rowBits =
      _mm512_mask_blend_epi8(_mm512_movepi8_mask(index),
                             _mm512_permutex2var_epi8(_mm512_load_si512(bits.rows), index,
                                                      _mm512_load_si512(bits.rows + 64)),
                             _mm512_permutex2var_epi8(_mm512_load_si512(bits.rows + 128), index,
                                                      _mm512_load_si512(bits.rows + 192)));
  const __m512i bitOf = _mm512_shuffle_epi8(_mm512_set1_epi64(0x8040201008040201ll),
                                            _mm512_and_si512(trail, _mm512_set1_epi8(7)));
  const uint64_t bitmapped =
      _mm512_test_epi8_mask(classes, _mm512_set1_epi8(LeaveBits::kBitmapped));
  const uint64_t clean = _mm512_test_epi8_mask(classes, _mm512_set1_epi8(LeaveBits::kClean));
  const uint64_t empty = _mm512_test_epi8_mask(classes, _mm512_set1_epi8(LeaveBits::kEmpty));
  const uint64_t lookedUp = _mm512_test_epi8_mask(classes, _mm512_set1_epi8(LeaveBits::kLookedUp));
  const uint64_t bitmappedLeaves = _mm512_test_epi8_mask(rowBits, bitOf);
  const uint64_t trailValid =
      _mm512_cmple_epu8_mask(_mm512_sub_epi8(trail, _mm512_set1_epi8(0x40)),
                             _mm512_set1_epi8(0x7E - 0x40)) |
      _mm512_cmple_epu8_mask(_mm512_sub_epi8(trail, _mm512_set1_epi8(static_cast<char>(0x80))),
                             _mm512_set1_epi8(0x7C));
  uint64_t stops = pairs & ((bitmapped & bitmappedLeaves) | (clean & ~trailValid) | empty);
  for (uint64_t left = pairs & lookedUp; left != 0; left &= left - 1) {
    const auto at = static_cast<uint64_t>(std::countr_zero(left));
    stops |= uint64_t{bits.table.PairLeaves(block + at)} << at;
  }
  return stops;
}

#endif

PairStops BestPairStops() {
  static const PairStops best = PairStopKernels().back().stops;
  return best;
}

// The plain rule of a run of bytes: from `position`, which begins a character, to the first
// character that leaves it, or `length`.
uint64_t ByteRunEndPlain(const ByteSteps& table, const unsigned char* text, uint64_t position,
                         uint64_t length) {
  const auto& steps = table.steps;
  while (position < length) {
    const uint8_t step = steps[text[position]][position + 1 < length ? text[position + 1] : 0];
    if (step == 0) break;
    position += step;
  }
  return position;
}

// The same, 64 bytes at a time, each block classified by the widest kernel the processor has. A
// block's lead bytes (0x81-0x9F,
// 0xE0-0xFC) are paired by their runs: in a run of them that begins a character, every second
// byte is a trail, and so is the byte after a run of odd length. That gives every character's
// start without a step per character; only each pair's code is then looked up. A block is
// classified once for all the runs in it: every character that leaves a run ends on a byte that
// no pair can take for its trail, so the starts found for the block still hold after it.
class ByteRunEnds {
 public:
  ByteRunEnds(const unsigned char* text, uint64_t length)
      : classify_(BestByteBlockKernel()),
        pairStops_(BestPairStops()),
        text_(text),
        length_(length) {}

  // The end of the run from `position`, which begins a character.
  uint64_t From(uint64_t position) {
    uint64_t trailFirst = 0;  // 1 when the block's first byte is the trail of a pair before it
    if (position >= blockStart_ && position - blockStart_ < 64) {
      const uint64_t ahead = stops_ & (~uint64_t{0} << (position - blockStart_));
      if (ahead != 0) return blockStart_ + static_cast<uint64_t>(std::countr_zero(ahead));
      position = blockStart_ + 64;
      trailFirst = carry_;
    }
    // The byte after a block is read for the pair that may end there.
    while (length_ - position > 64) {
      Classify(position, trailFirst);
      if (stops_ != 0) return blockStart_ + static_cast<uint64_t>(std::countr_zero(stops_));
      position += 64;
      trailFirst = carry_;
    }
    if (position >= length_) return length_;
    // The last 64 bytes or fewer, which each page of a small source has, are classified in a
    // copy padded with zeros: the plain rule reads a zero past the end too, and a step per byte
    // there cost as much as the blocks before it.
    const uint64_t count = length_ - position;
    std::memcpy(tail_, text_ + position, static_cast<size_t>(count));
    std::memset(tail_ + count, 0, sizeof tail_ - static_cast<size_t>(count));
    Classify(tail_, position, trailFirst);
    if (count < 64) stops_ |= uint64_t{1} << count;
    carry_ = 0;
    if (stops_ == 0) return length_;
    return std::min(length_, blockStart_ + static_cast<uint64_t>(std::countr_zero(stops_)));
  }

 private:
  void Classify(uint64_t start, uint64_t trailFirst) { Classify(text_ + start, start, trailFirst); }

  void Classify(const unsigned char* block, uint64_t start, uint64_t trailFirst) {
    constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
    const auto [leadCapable, special] = classify_(block);
    const uint64_t runs = leadCapable & ~trailFirst;
    const uint64_t runStarts = runs & ~(runs << 1);
    // Adding a run's start bit clears the run and sets the byte after it: for the runs that
    // begin on an even byte, this marks each run and the byte after it.
    const uint64_t evenRuns = (runs + (runStarts & ~kOddBits)) ^ runs;
    const uint64_t trails =
        ((runs << 1) & ((evenRuns & kOddBits) | (~evenRuns & ~kOddBits))) | trailFirst;
    const uint64_t pairs = leadCapable & ~trails;
    const uint64_t stops = special | pairStops_(block, pairs);
    blockStart_ = start;
    stops_ = stops;
    carry_ = pairs >> 63;  // the last byte begins a pair
  }

  uint64_t blockStart_ = ~uint64_t{0};
  uint64_t stops_ = 0;
  uint64_t carry_ = 0;
  const ClassifyByteBlock classify_;
  const PairStops pairStops_;
  const unsigned char* text_;
  uint64_t length_;
  alignas(64) unsigned char tail_[128];  // a block and the byte after it
};

// Where an address whose "://" begins at `colon` starts, or `colon` when none does. The run that
// reached the colon began at `runStart`; the scheme's letters lie in it, since none of them leaves
// a run, and the first character that begins one is where the writer of units finds it.
uint64_t AddressStartAt(const unsigned char* text, uint64_t runStart, uint64_t colon,
                        uint64_t length) {
  for (const uint64_t back : {4, 3}) {
    if (colon < runStart + back) continue;
    const uint64_t start = colon - back;
    if (AddressLength(text, start, length) > 0 && cp932::StartsCharacter(text, runStart, start)) {
      return start;
    }
  }
  return colon;
}

// One copy of an address of bytes, decoded a piece at a time; returns its units.
uint64_t WriteAddressBytes(Sink& sink, const uint16_t* table, const unsigned char* address,
                           uint64_t length) {
  return cp932::DecodeInPieces(address, length, [&](const char16_t* units, size_t count) {
    WriteAddressCopy(sink, table, units, count);
  });
}

// The plain rule's runs, for the same loop as the block scan.
class PlainByteRunEnds {
 public:
  PlainByteRunEnds(const unsigned char* text, uint64_t length)
      : table_(ByteStepTable()), text_(text), length_(length) {}
  uint64_t From(uint64_t position) const {
    return ByteRunEndPlain(ByteStepTable(), text_, position, length_);
  }

 private:
  const ByteSteps& table_;
  const unsigned char* text_;
  uint64_t length_;
};

// Copies the bytes from `from` to `to` into the sink. A short run, as most are, is copied as one
// fixed block where the text goes on that far: the bytes past `to` land in room that is not
// committed.
inline void CopyRun(Sink& sink, const unsigned char* text, uint64_t from, uint64_t to,
                    uint64_t length) {
  constexpr size_t kBlock = 64;
  const auto* const bytes = reinterpret_cast<const char*>(text + from);
  const auto count = static_cast<size_t>(to - from);
  if (count <= kBlock && length - from >= kBlock) {
    std::memcpy(sink.Reserve(kBlock), bytes, kBlock);
    sink.Commit(count);
    return;
  }
  sink.PutRaw(std::string_view(bytes, count));
}

// A character that left the run and is none of the markup characters: ":" that begins no
// address, or a code that does not come back as itself, written by the rule of its unit. Returns
// the position after it.
uint64_t WriteOtherCharacter(Sink& sink, const uint16_t* table, const unsigned char* text,
                             uint64_t position, uint64_t length, uint64_t& added) {
  if (text[position] == ':') {
    sink.Put(':');
    added += 1;
    return position + 1;
  }
  const size_t width = cp932::CharacterWidth(text, length, position);
  char16_t unit = 0;
  cp932::Decode(text + position, width, &unit);
  added += WriteEncodedUnit(sink, table, unit);
  return position + width;
}

template <typename RunEnds>
uint64_t WritePageBytesWith(Sink& sink, const unsigned char* text, uint64_t length) {
  const uint16_t* const table = cp932::EncodeTable();
  RunEnds runEnds(text, length);
  uint64_t added = 0;
  uint64_t position = 0;
  while (position < length) {
    const uint64_t end = runEnds.From(position);
    const uint64_t copyEnd =
        end < length && text[end] == ':' ? AddressStartAt(text, position, end, length) : end;
    CopyRun(sink, text, position, copyEnd, length);
    added += copyEnd - position;  // each byte of a copied code counts one
    position = copyEnd;
    if (position >= length) break;

    if (position < end) {
      const uint64_t n = AddressLength(text, position, length);
      uint64_t units = 0;
      WriteAddressLink(sink, text[position],
                       [&] { units = WriteAddressBytes(sink, table, text + position, n); });
      added += units;
      position += n;
      continue;
    }
    position = WriteLeftCharacter(sink, text, position, length, added, [&](uint64_t at) {
      return WriteOtherCharacter(sink, table, text, at, length, added);
    });
  }
  return added;
}

}  // namespace

uint64_t WritePageText(Sink& sink, const uint16_t* table, const unsigned char* text,
                       uint64_t length) {
  if (table == cp932::EncodeTable()) return WritePageBytesWith<ByteRunEnds>(sink, text, length);
  std::u16string units(static_cast<size_t>(length), u'\0');
  units.resize(cp932::Decode(text, static_cast<size_t>(length), units.data()));
  return WritePageText(sink, table, units.data(), units.size());
}

std::span<const PairStopKernel> PairStopKernels() {
  static const auto kernels = [] {
    struct List {
      std::array<PairStopKernel, 2> kernels{};
      size_t count = 0;
    } list;
    list.kernels[list.count++] = {"plain", PairStopsPlain};
#if defined(KVN_X86_KERNELS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) {
      list.kernels[list.count++] = {"avx512vbmi", PairStopsAvx512};
    }
#endif
    return list;
  }();
  return {kernels.kernels.data(), kernels.count};
}

uint64_t WritePageTextByteRunsPlain(Sink& sink, const unsigned char* text, uint64_t length) {
  return WritePageBytesWith<PlainByteRunEnds>(sink, text, length);
}

}  // namespace kvn
