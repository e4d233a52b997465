// The block scans the readings and the layout detection share: each finds the first position of
// a unit (or a mark's start) a block at a time where the machine allows, and the plain rule beside
// it finds the same, one unit at a time.
//
// A text is either decoded units (char16_t) or code page 932 bytes left undecoded (unsigned
// char). Every unit the scans look for (CR, LF, U+0001, U+0002, "[" after a break) is a byte
// below 0x40 or stands right after one, and such a byte is never part of a two-byte character, so
// the same positions hold in both forms.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvn {

#if defined(__SSE2__)
// Moves `position` on 16 units at a time while `hits` (eight units in, a mask of 16-bit lanes out)
// marks none of them; true when one is marked, with `position` on the first. Stops before a block
// that would pass `length`, for the plain rule to finish.
template <typename Hits>
inline bool ScanBlocks(const char16_t* text, uint64_t length, uint64_t& position, Hits hits) {
  while (position < length && length - position >= 16) {
    const __m128i low = hits(text + position);
    const __m128i high = hits(text + position + 8);
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
    if (mask != 0) {
      position += static_cast<uint64_t>(std::countr_zero(mask));
      return true;
    }
    position += 16;
  }
  return false;
}

// The same over bytes, 32 at a time: `hits` takes 16 bytes and gives a mask of 8-bit lanes.
template <typename Hits>
inline bool ScanBlocks(const unsigned char* text, uint64_t length, uint64_t& position, Hits hits) {
  while (position < length && length - position >= 32) {
    const auto low = static_cast<uint32_t>(_mm_movemask_epi8(hits(text + position)));
    const auto high = static_cast<uint32_t>(_mm_movemask_epi8(hits(text + position + 16)));
    const uint32_t mask = low | high << 16;
    if (mask != 0) {
      position += static_cast<uint64_t>(std::countr_zero(mask));
      return true;
    }
    position += 32;
  }
  return false;
}

inline __m128i LoadBlock(const char16_t* units) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
}
inline __m128i LoadBlock(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}
inline __m128i Spread(const char16_t*, char16_t unit) {
  return _mm_set1_epi16(static_cast<short>(unit));
}
inline __m128i Spread(const unsigned char*, char16_t unit) {
  return _mm_set1_epi8(static_cast<char>(unit));
}
inline __m128i Equal(const char16_t*, __m128i a, __m128i b) {
  return _mm_cmpeq_epi16(a, b);
}
inline __m128i Equal(const unsigned char*, __m128i a, __m128i b) {
  return _mm_cmpeq_epi8(a, b);
}
#endif

// The first position from `position` on where a line break begins, or `length` when none does.
template <typename Unit>
inline uint64_t FindLineBreakPlain(const Unit* text, uint64_t length, uint64_t position) {
  while (position < length && text[position] != u'\r' && text[position] != u'\n') ++position;
  return position;
}

// The first position from `position` on that holds one of the units `a`, `b` or `c` (each below
// 0x40), or `length`.
template <typename Unit>
inline uint64_t FindUnitPlain(const Unit* text, uint64_t length, uint64_t position, char16_t a,
                              char16_t b, char16_t c) {
  while (position < length && text[position] != a && text[position] != b && text[position] != c) {
    ++position;
  }
  return position;
}

// The same, a block at a time where the machine allows: for the control marks U+0001 and U+0002,
// which are rare in any text, and the line ends that detection stops at.
template <typename Unit>
inline uint64_t FindUnit(const Unit* text, uint64_t length, uint64_t position, char16_t a,
                         char16_t b, char16_t c) {
#if defined(__SSE2__)
  const __m128i va = Spread(text, a);
  const __m128i vb = Spread(text, b);
  const __m128i vc = Spread(text, c);
  auto hits = [&](const Unit* units) {
    const __m128i v = LoadBlock(units);
    return _mm_or_si128(_mm_or_si128(Equal(text, v, va), Equal(text, v, vb)), Equal(text, v, vc));
  };
  if (ScanBlocks(text, length, position, hits)) return position;
#endif
  return FindUnitPlain(text, length, position, a, b, c);
}

// The first line break from `position` on, a block at a time where the machine allows: the
// readings spend their time looking for the next line break, since marks count only after one.
template <typename Unit>
inline uint64_t FindLineBreak(const Unit* text, uint64_t length, uint64_t position) {
  return FindUnit(text, length, position, u'\r', u'\n', u'\n');
}

// Where a layout mark may begin: the first position `mark` with from < mark < length, text[mark]
// "[" and a line break ending right before it (text[mark - 1] CR or LF); `length` when there is
// none. Every mark of the readings begins with "[", and counts only after a line break.
template <typename Unit>
inline uint64_t FindMarkAfterBreakPlain(const Unit* text, uint64_t length, uint64_t from) {
  for (uint64_t mark = from + 1; mark < length; ++mark) {
    if (text[mark] == u'[' && (text[mark - 1] == u'\r' || text[mark - 1] == u'\n')) return mark;
  }
  return length;
}

// The same, a block at a time where the machine allows: art lines seldom begin with "[", so the
// readings pass over whole lines at once. Both conditions are tested in the block, since "[" on
// its own is common in code page 932 bytes, as the trail of pairs such as U+30FC.
template <typename Unit>
inline uint64_t FindMarkAfterBreak(const Unit* text, uint64_t length, uint64_t from) {
  uint64_t mark = from + 1;
#if defined(__SSE2__)
  const __m128i cr = Spread(text, u'\r');
  const __m128i lf = Spread(text, u'\n');
  const __m128i bracket = Spread(text, u'[');
  auto candidates = [&](const Unit* units) {
    const __m128i here = LoadBlock(units);
    const __m128i before = LoadBlock(units - 1);
    return _mm_and_si128(Equal(text, here, bracket),
                         _mm_or_si128(Equal(text, before, cr), Equal(text, before, lf)));
  };
  if (ScanBlocks(text, length, mark, candidates)) return mark;
#endif
  return mark < length ? FindMarkAfterBreakPlain(text, length, mark - 1) : length;
}

}  // namespace kvn
