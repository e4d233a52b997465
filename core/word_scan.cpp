// The word scans: the plain rules, a table step per code page 932 character, and the x86 vector
// kernels over units, compiled for their instruction set by target attributes (as the block
// classes are), so that a build without SSE2 still takes it where the processor has it.
#include "core/word_scan.h"

#include <array>
#include <bit>

#include "core/cp932.h"
#include "core/html_escape.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KVN_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace kvn {
namespace {

// A character's step by its first byte and the byte after it (first | next << 8): its width in
// the low bits, and what its unit is.
constexpr uint8_t kWordStep = 4;
constexpr uint8_t kFrameStep = 8;
constexpr uint8_t kLineEndStep = 16;
constexpr uint8_t kSelfStep = 32;  // as title text on a code page 932 page, its own bytes

bool WritesItself(char16_t unit, int own) {
  return unit >= 0x20 && unit != 0x7F && EscapeOf(unit).empty() && cp932::Encode(unit) == own;
}

struct WordSteps {
  uint8_t steps[256 * 256];
  // Bit `next` of row `first` where the two bytes are one character. The walks take their next
  // position from these 8 KiB, which stay in the nearest cache, not from the 64 KiB of steps.
  uint64_t pairs[256][4] = {};
  WordSteps() {
    for (int first = 0; first < 256; ++first) {
      for (int next = 0; next < 256; ++next) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(first),
                                        static_cast<unsigned char>(next)};
        char16_t unit = 0;
        const size_t width = cp932::DecodeCharacter(bytes, 2, 0, unit);
        steps[first | next << 8] = static_cast<uint8_t>(
            width | (IsWordUnit(unit) ? kWordStep : 0) | (IsFrameUnit(unit) ? kFrameStep : 0) |
            (unit == u'\n' || unit == u'\r' ? kLineEndStep : 0) |
            (WritesItself(unit, width == 2 ? first << 8 | next : first) ? kSelfStep : 0));
        if (width == 2) pairs[first][next >> 6] |= uint64_t{1} << (next & 63);
      }
    }
  }
};

const WordSteps& WordStepTable() {
  static const WordSteps table;
  return table;
}

// The width of the character at `i` (i < length), the same as its step's; a lead byte that is
// last reads as a pair with 0.
inline uint64_t WidthAt(const WordSteps& table, const unsigned char* text, uint64_t i,
                        uint64_t length) {
  const unsigned next = i + 1 < length ? text[i + 1] : 0;
  return 1 + (table.pairs[text[i]][next >> 6] >> (next & 63) & 1);
}

}  // namespace

uint64_t FindWordPlain(const char16_t* text, uint64_t length) {
  uint64_t i = 0;
  while (i < length && !IsWordUnit(text[i])) ++i;
  return i;
}

uint64_t FindWordPlain(const unsigned char* text, uint64_t length) {
  uint64_t i = 0;
  while (i < length) {
    char16_t unit;
    const size_t width =
        cp932::DecodeCharacter(text, static_cast<size_t>(length), static_cast<size_t>(i), unit);
    if (IsWordUnit(unit)) return i;
    i += width;
  }
  return length;
}

uint64_t FindWord(const unsigned char* text, uint64_t length) {
  const WordSteps& table = WordStepTable();
  const uint8_t* const steps = table.steps;
  uint64_t i = 0;
  while (length - i > 1) {
    if (steps[text[i] | text[i + 1] << 8] & kWordStep) return i;
    i += WidthAt(table, text, i, length);
  }
  // The last byte alone: a lead byte there is a character of its own, as a pair with 0 reads.
  if (i < length && (steps[text[i]] & kWordStep)) return i;
  return length;
}

// The step of the character at `i` (i < length); a lead byte that is last reads as a pair with 0.
inline uint8_t StepAt(const uint8_t* steps, const unsigned char* text, uint64_t i,
                      uint64_t length) {
  return steps[text[i] | (i + 1 < length ? text[i + 1] : 0) << 8];
}

ByteLabel FindByteLabel(const unsigned char* text, uint64_t length, uint64_t characters) {
  uint64_t at = FindWord(text, length);
  if (at == length) return {};
  // No line end is part of a pair, so the line's start is a character's start.
  while (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') --at;
  const WordSteps& table = WordStepTable();
  const uint8_t* const steps = table.steps;
  ByteLabel label;
  // The frames before the label's start.
  uint8_t step = 0;
  while (at < length && ((step = StepAt(steps, text, at, length)) & kFrameStep)) {
    at += WidthAt(table, text, at, length);
  }
  if (at == length || (step & kLineEndStep)) return label;
  label.start = label.end = at;
  uint64_t kept = 0;     // characters from the label's start to its end
  uint64_t pending = 0;  // frames after the end, kept only where another character follows
  uint64_t self = 1;     // 1 while every kept character writes itself, and so for the pending
  uint64_t pendingSelf = 1;
  // Frames and other characters alternate at random in art: they are told apart by masks, not
  // by a branch that fails half the time.
  while (at < length) {
    step = StepAt(steps, text, at, length);
    if (step & kLineEndStep) break;
    const uint64_t next = at + WidthAt(table, text, at, length);
    const uint64_t solid = (step & kFrameStep) == 0;
    if ((solid & (kept + pending + 1 > characters)) != 0) {
      // The pending frames that still fit, and then the cut.
      for (uint64_t k = kept; k < characters; ++k) {
        self &= StepAt(steps, text, label.end, length) >> 5;
        label.end += WidthAt(table, text, label.end, length);
      }
      label.cut = true;
      label.writesItself = self != 0;
      return label;
    }
    const uint64_t mask = 0 - solid;
    const uint64_t charSelf = step >> 5 & 1;
    self = ((self & pendingSelf & charSelf) & mask) | (self & ~mask);
    pendingSelf = (1 & mask) | ((pendingSelf & charSelf) & ~mask);
    kept += (pending + 1) & mask;
    pending = (pending + 1) & ~mask;
    label.end = (next & mask) | (label.end & ~mask);
    at = next;
  }
  label.writesItself = self != 0;
  return label;
}

#if defined(KVN_X86_KERNELS)
namespace {

// The lanes of `v` (16-bit units) from lo to hi, by the unsigned distance from lo; `v` is a
// vector of kind T, and SUB, SUBS, SET and EQ its operations.
#define KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, lo, hi) \
  EQ(SUBS(SUB(v, SET(static_cast<short>(lo))), SET(static_cast<short>((hi) - (lo)))), ZERO)

// The word lanes of `v`, the ranges of IsWordUnit one by one (ASCII letters of both cases at
// once: they differ in 0x20 alone).
#define KVN_WORD_LANES(SUB, SUBS, SET, EQ, OR, ANDNOT, ZERO, v)                      \
  OR(OR(OR(OR(KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0x30, 0x39),                 \
              KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, OR(v, SET(0x20)), 0x61, 0x7A)), \
           OR(ANDNOT(OR(EQ(v, SET(0xD7)), EQ(v, SET(0xF7))),                         \
                     KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0xC0, 0x24F)),        \
              KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0x3041, 0x3096))),           \
        OR(OR(KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0x30A1, 0x30FA),             \
              KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0x3400, 0x4DBF)),            \
           OR(KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0x4E00, 0x9FFF),             \
              KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0xF900, 0xFAFF)))),          \
     OR(OR(KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0xFF10, 0xFF19),                \
           KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0xFF21, 0xFF3A)),               \
        OR(KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0xFF41, 0xFF5A),                \
           KVN_IN_RANGE(SUB, SUBS, SET, EQ, ZERO, v, 0xD800, 0xDBFF))))

[[gnu::target("sse2")]] uint64_t FindWordSse2(const char16_t* text, uint64_t length) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t i = 0;
  for (; length - i >= 8; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i words = KVN_WORD_LANES(_mm_sub_epi16, _mm_subs_epu16, _mm_set1_epi16,
                                         _mm_cmpeq_epi16, _mm_or_si128, _mm_andnot_si128, zero, v);
    if (const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(words)); mask != 0) {
      return i + static_cast<uint64_t>(std::countr_zero(mask)) / 2;
    }
  }
  return i + FindWordPlain(text + i, length - i);
}

[[gnu::target("avx2")]] uint64_t FindWordAvx2(const char16_t* text, uint64_t length) {
  const __m256i zero = _mm256_setzero_si256();
  uint64_t i = 0;
  for (; length - i >= 16; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i words =
        KVN_WORD_LANES(_mm256_sub_epi16, _mm256_subs_epu16, _mm256_set1_epi16, _mm256_cmpeq_epi16,
                       _mm256_or_si256, _mm256_andnot_si256, zero, v);
    if (const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(words)); mask != 0) {
      return i + static_cast<uint64_t>(std::countr_zero(mask)) / 2;
    }
  }
  return i + FindWordPlain(text + i, length - i);
}

#undef KVN_WORD_LANES
#undef KVN_IN_RANGE

}  // namespace
#endif

std::span<const WordKernel> WordKernels() {
  static const auto kernels = [] {
    struct List {
      std::array<WordKernel, 3> kernels{};
      size_t count = 0;
    } list;
    list.kernels[list.count++] = {"plain", static_cast<FindWordUnits>(FindWordPlain)};
#if defined(KVN_X86_KERNELS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) list.kernels[list.count++] = {"sse2", FindWordSse2};
    if (__builtin_cpu_supports("avx2")) list.kernels[list.count++] = {"avx2", FindWordAvx2};
#endif
    return list;
  }();
  return {kernels.kernels.data(), kernels.count};
}

uint64_t FindWord(const char16_t* text, uint64_t length) {
  static const FindWordUnits best = WordKernels().back().find;
  return best(text, length);
}

}  // namespace kvn
