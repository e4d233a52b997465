// The line-break rule the readings share: CR LF is one break of width 2 when both units lie
// within the text; a lone CR or a lone LF is a break of width 1. The same positions hold in both
// forms of text (see core/scan.h).
#pragma once

#include <cstdint>

#include "core/scan.h"

namespace kvn {

// Width of the line break at `position` (which must be < length): 0, 1 or 2.
template <typename Unit>
inline uint64_t LineBreakWidth(const Unit* text, uint64_t length, uint64_t position) {
  const char16_t unit = text[position];
  if (unit == u'\n') return 1;
  if (unit != u'\r') return 0;
  return (position + 1 < length && text[position + 1] == u'\n') ? 2 : 1;
}

// Where the line break that ends right before `mark` begins: a CR LF pair counts as one break
// when both units lie at or after `from`, where the reading's scan began.
template <typename Unit>
inline uint64_t BreakBefore(const Unit* text, uint64_t mark, uint64_t from) {
  return (text[mark - 1] == u'\n' && mark >= from + 2 && text[mark - 2] == u'\r') ? mark - 2
                                                                                  : mark - 1;
}

// The start of the line after the one that holds `position`, or `length` when no line follows.
template <typename Unit>
inline uint64_t NextLineStart(const Unit* text, uint64_t length, uint64_t position) {
  // A heading's line mostly ends right after its title: that is looked at before a block scan.
  const bool here = position < length && (text[position] == u'\r' || text[position] == u'\n');
  const uint64_t lineBreak = here ? position : FindLineBreak(text, length, position);
  return lineBreak < length ? lineBreak + LineBreakWidth(text, length, lineBreak) : length;
}

// The end of the text less one trailing line break, where a final page of text ends.
template <typename Unit>
inline uint64_t EndBeforeTrailingBreak(const Unit* text, uint64_t length) {
  if (length >= 2 && LineBreakWidth(text, length, length - 2) == 2) return length - 2;
  if (length >= 1 && LineBreakWidth(text, length, length - 1) == 1) return length - 1;
  return length;
}

}  // namespace kvn
