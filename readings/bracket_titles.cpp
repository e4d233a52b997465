// Bracket-title collections: heading lines "[AA][title]" before each picture.
#include <algorithm>

#include "core/layout_marks.h"
#include "readings/characters.h"
#include "readings/line_break.h"
#include "readings/readings.h"

namespace kvn {
namespace {

// A page whose heading has been read and whose end is not known yet.
template <typename Unit>
struct PendingPage {
  const Unit* title = nullptr;
  uint64_t titleLength = 0;
  uint64_t textStart = 0;
};

// Reads the heading whose mark begins at `mark`. The searches for "[" and "]" do not stop at line
// breaks, so they may run far ahead; the caller resumes at the returned text start, past them.
template <typename Unit>
PendingPage<Unit> ReadHeading(const Unit* text, uint64_t length, uint64_t mark) {
  const uint64_t open = FindCharacter(text, length, mark + kBracketTitleMark.size(), u'[');
  if (open == length) return {text + length, 0, length};

  const uint64_t titleStart = open + 1;
  const uint64_t close = FindCharacter(text, length, titleStart, u']');
  if (close == length) return {text + titleStart, length - titleStart, length};

  // The rest of the heading line belongs to neither title nor text.
  return {text + titleStart, close - titleStart, NextLineStart(text, length, close + 1)};
}

template <typename Unit>
BasicPage<Unit> Close(const Unit* text, const PendingPage<Unit>& pending, uint64_t end) {
  return {pending.title, text + pending.textStart, pending.titleLength, end - pending.textStart};
}

}  // namespace

template <typename Unit>
void ReadBracketTitles(BasicPageVisitor<Unit>& pages, const Unit* text, uint64_t length) {
  // Text before the first heading is a page of its own, without a title, even when empty.
  PendingPage<Unit> pending;
  if (MarkAt(text, length, 0, kBracketTitleMark)) pending = ReadHeading(text, length, 0);

  // Headings are looked for only from the current page's text on, so a heading line right after
  // a heading line is page text.
  uint64_t i = pending.textStart;
  while (i < length) {
    const uint64_t mark = FindMarkAfterBreak(text, length, i);
    if (mark == length) break;
    if (!MarkAt(text, length, mark, kBracketTitleMark)) {
      i = mark;
      continue;
    }
    pages.Add(Close(text, pending, BreakBefore(text, mark, i)));
    pending = ReadHeading(text, length, mark);
    i = pending.textStart;
  }

  pages.Add(
      Close(text, pending, std::max(EndBeforeTrailingBreak(text, length), pending.textStart)));
}

template void ReadBracketTitles(PageVisitor&, const char16_t*, uint64_t);
template void ReadBracketTitles(BytePageVisitor&, const unsigned char*, uint64_t);

}  // namespace kvn
