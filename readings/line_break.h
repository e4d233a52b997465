// The line-break rule the readings share: CR LF is one break of width 2 when both units lie
// within the text; a lone CR or a lone LF is a break of width 1.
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
#endif

// Width of the line break at `position` (which must be < length): 0, 1 or 2.
inline uint64_t LineBreakWidth(const char16_t* text, uint64_t length, uint64_t position) {
  const char16_t unit = text[position];
  if (unit == u'\n') return 1;
  if (unit != u'\r') return 0;
  return (position + 1 < length && text[position + 1] == u'\n') ? 2 : 1;
}

// The first position from `position` on where a line break begins, or `length` when none does.
inline uint64_t FindLineBreakPlain(const char16_t* text, uint64_t length, uint64_t position) {
  while (position < length && text[position] != u'\r' && text[position] != u'\n') ++position;
  return position;
}

// The first position from `position` on that holds one of the units `a`, `b` or `c`, or `length`.
inline uint64_t FindUnitPlain(const char16_t* text, uint64_t length, uint64_t position, char16_t a,
                              char16_t b, char16_t c) {
  while (position < length && text[position] != a && text[position] != b && text[position] != c) {
    ++position;
  }
  return position;
}

// The same, 16 units at a time where the machine allows: for the control marks U+0001 and U+0002,
// which are rare in any text, and the line ends that detection stops at.
inline uint64_t FindUnit(const char16_t* text, uint64_t length, uint64_t position, char16_t a,
                         char16_t b, char16_t c) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
  const __m128i vc = _mm_set1_epi16(static_cast<short>(c));
  auto hits = [&](const char16_t* units) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)),
                        _mm_cmpeq_epi16(v, vc));
  };
  if (ScanBlocks(text, length, position, hits)) return position;
#endif
  return FindUnitPlain(text, length, position, a, b, c);
}

// The first line break from `position` on, 16 units at a time where the machine allows: the
// readings spend their time looking for the next line break, since marks count only after one.
inline uint64_t FindLineBreak(const char16_t* text, uint64_t length, uint64_t position) {
  return FindUnit(text, length, position, u'\r', u'\n', u'\n');
}

// Where a layout mark may begin: the first position `mark` with from < mark < length, text[mark]
// "[" and a line break ending right before it (text[mark - 1] CR or LF); `length` when there is
// none. Every mark of the readings begins with "[", and counts only after a line break.
inline uint64_t FindMarkAfterBreakPlain(const char16_t* text, uint64_t length, uint64_t from) {
  for (uint64_t mark = from + 1; mark < length; ++mark) {
    if (text[mark] == u'[' && (text[mark - 1] == u'\r' || text[mark - 1] == u'\n')) return mark;
  }
  return length;
}

// The same, 16 units at a time where the machine allows: art lines seldom begin with "[", so the
// readings pass over whole lines at once.
inline uint64_t FindMarkAfterBreak(const char16_t* text, uint64_t length, uint64_t from) {
  uint64_t mark = from + 1;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi16(u'\r');
  const __m128i lf = _mm_set1_epi16(u'\n');
  const __m128i bracket = _mm_set1_epi16(u'[');
  auto candidates = [&](const char16_t* units) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units - 1));
    return _mm_and_si128(_mm_cmpeq_epi16(here, bracket),
                         _mm_or_si128(_mm_cmpeq_epi16(before, cr), _mm_cmpeq_epi16(before, lf)));
  };
  if (ScanBlocks(text, length, mark, candidates)) return mark;
#endif
  return mark < length ? FindMarkAfterBreakPlain(text, length, mark - 1) : length;
}

// Where the line break that ends right before `mark` begins: a CR LF pair counts as one break
// when both units lie at or after `from`, where the reading's scan began.
inline uint64_t BreakBefore(const char16_t* text, uint64_t mark, uint64_t from) {
  return (text[mark - 1] == u'\n' && mark >= from + 2 && text[mark - 2] == u'\r') ? mark - 2
                                                                                  : mark - 1;
}

// The start of the line after the one that holds `position`, or `length` when no line follows.
inline uint64_t NextLineStart(const char16_t* text, uint64_t length, uint64_t position) {
  const uint64_t lineBreak = FindLineBreak(text, length, position);
  return lineBreak < length ? lineBreak + LineBreakWidth(text, length, lineBreak) : length;
}

// The end of the text less one trailing line break, where a final page of text ends.
inline uint64_t EndBeforeTrailingBreak(const char16_t* text, uint64_t length) {
  if (length >= 2 && LineBreakWidth(text, length, length - 2) == 2) return length - 2;
  if (length >= 1 && LineBreakWidth(text, length, length - 1) == 1) return length - 1;
  return length;
}

}  // namespace kvn
