// Split-line collections: pictures separated by lines that begin with "[SPLIT]".
#include "core/layout_marks.h"
#include "readings/characters.h"
#include "readings/line_break.h"
#include "readings/readings.h"

namespace kvn {

template <typename Unit>
void ReadSplitLines(BasicPageVisitor<Unit>& pages, const Unit* text, uint64_t length) {
  uint64_t start = 0;
  uint64_t i = 0;
  while (i < length) {
    // Only a line break inside the current page can introduce a separator, so a "[SPLIT]" at
    // the start of a page is page text.
    const uint64_t mark = FindMarkAfterBreak(text, length, i);
    if (mark == length) break;
    if (!MarkAt(text, length, mark, kSplitMark)) {
      i = mark;
      continue;
    }
    const uint64_t lineBreak = BreakBefore(text, mark, i);
    if (lineBreak > start) pages.Add({.text = text + start, .textLength = lineBreak - start});
    // Whatever follows the mark on the separator line is ignored.
    const uint64_t lineEnd = FindLineBreak(text, length, mark + kSplitMark.size());
    if (lineEnd == length) {
      // The separator is the last line: what is left starts at the mark, and the end rule below
      // decides whether it is a page.
      start = mark;
      break;
    }
    start = i = lineEnd + LineBreakWidth(text, length, lineEnd);
  }

  // A last page that begins with the mark and ends in "]" is a bare separator, not a picture.
  if (MarkAt(text, length, start, kSplitMark) && EndsWithCharacter(text, start, length, u']')) {
    return;
  }
  const uint64_t end = EndBeforeTrailingBreak(text, length);
  if (start < end) pages.Add({.text = text + start, .textLength = end - start});
}

template void ReadSplitLines(PageVisitor&, const char16_t*, uint64_t);
template void ReadSplitLines(BytePageVisitor&, const unsigned char*, uint64_t);

}  // namespace kvn
