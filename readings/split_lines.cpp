// Split-line collections: pictures separated by lines that begin with "[SPLIT]".
#include "core/layout_marks.h"
#include "readings/characters.h"
#include "readings/line_break.h"
#include "readings/readings.h"

namespace kvn {
namespace {

// The separators whose marks begin before `to`, searched from `i` on: each handed to
// `separator(end, next)`, the page before it ending at `end` and the next beginning at `next`.
// A separator on the last line hands the mark as `next`: the end rule decides what is left.
template <typename Unit, typename Separator>
void ForEachSeparator(const Unit* text, uint64_t length, uint64_t i, uint64_t to,
                      Separator&& separator) {
  while (i < to) {
    // Only a line break inside the current page can introduce a separator, so a "[SPLIT]" at
    // the start of a page is page text.
    const uint64_t mark = FindMarkAfterBreak(text, to, i);
    if (mark == to) return;
    if (!MarkAt(text, length, mark, kSplitMark)) {
      i = mark;
      continue;
    }
    const uint64_t lineBreak = BreakBefore(text, mark, i);
    // Whatever follows the mark on the separator line is ignored.
    const uint64_t lineEnd = FindLineBreak(text, length, mark + kSplitMark.size());
    if (lineEnd == length) {
      separator(lineBreak, mark);
      return;
    }
    i = lineEnd + LineBreakWidth(text, length, lineEnd);
    separator(lineBreak, i);
  }
}

// The start of the line that ends right before `position`, a line start after an LF.
template <typename Unit>
uint64_t StartOfLineBefore(const Unit* text, uint64_t position) {
  uint64_t start = position - 1;
  if (start > 0 && text[start - 1] == u'\r') --start;
  while (start > 0 && text[start - 1] != u'\r' && text[start - 1] != u'\n') --start;
  return start;
}

}  // namespace

template <typename Unit>
void SplitPages<Unit>::Separator(uint64_t end, uint64_t next) {
  if (end > start_) pages_.Add({.text = text_ + start_, .textLength = end - start_});
  start_ = next;
}

template <typename Unit>
void SplitPages<Unit>::Finish() {
  // A last page that begins with the mark and ends in "]" is a bare separator, not a picture.
  if (MarkAt(text_, length_, start_, kSplitMark) &&
      EndsWithCharacter(text_, start_, length_, u']')) {
    return;
  }
  const uint64_t end = EndBeforeTrailingBreak(text_, length_);
  if (start_ < end) pages_.Add({.text = text_ + start_, .textLength = end - start_});
}

template <typename Unit>
void ReadSplitLines(BasicPageVisitor<Unit>& pages, const Unit* text, uint64_t length) {
  SplitPages<Unit> split(pages, text, length);
  ForEachSeparator(text, length, 0, length,
                   [&](uint64_t end, uint64_t next) { split.Separator(end, next); });
  split.Finish();
}

template <typename Unit>
uint64_t SplitCutNear(const Unit* text, uint64_t length, uint64_t position) {
  for (uint64_t lineFeed = position; lineFeed < length; ++lineFeed) {
    lineFeed = FindUnit(text, length, lineFeed, u'\n', u'\n', u'\n');
    if (lineFeed + 1 >= length) break;
    const uint64_t start = StartOfLineBefore(text, lineFeed + 1);
    const uint64_t end = lineFeed > start && text[lineFeed - 1] == u'\r' ? lineFeed - 1 : lineFeed;
    if (start < end && text[start] != u'[') return lineFeed + 1;
  }
  return length;
}

template <typename Unit>
bool FindSplitSeparators(const Unit* text, uint64_t length, uint64_t from, uint64_t to,
                         std::vector<SplitSeparator>& separators, size_t most) {
  // The whole reading reaches `from` with its search at or before the line before, which is
  // page text; no mark can begin within that line.
  const uint64_t i = from == 0 ? 0 : StartOfLineBefore(text, from);
  bool fits = true;
  ForEachSeparator(text, length, i, to, [&](uint64_t end, uint64_t next) {
    fits = fits && separators.size() < most;
    if (fits) separators.push_back({end, next});
  });
  return fits;
}

template class SplitPages<char16_t>;
template class SplitPages<unsigned char>;
template void ReadSplitLines(PageVisitor&, const char16_t*, uint64_t);
template void ReadSplitLines(BytePageVisitor&, const unsigned char*, uint64_t);
template uint64_t SplitCutNear(const char16_t*, uint64_t, uint64_t);
template uint64_t SplitCutNear(const unsigned char*, uint64_t, uint64_t);
template bool FindSplitSeparators(const char16_t*, uint64_t, uint64_t, uint64_t,
                                  std::vector<SplitSeparator>&, size_t);
template bool FindSplitSeparators(const unsigned char*, uint64_t, uint64_t, uint64_t,
                                  std::vector<SplitSeparator>&, size_t);

}  // namespace kvn
