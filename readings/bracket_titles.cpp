// Bracket-title collections: heading lines "[AA][title]" before each picture.
#include <algorithm>

#include "core/layout_marks.h"
#include "readings/line_break.h"
#include "readings/readings.h"

namespace kvn {
namespace {

// A page whose heading has been read and whose end is not known yet.
struct PendingPage {
  const char16_t* title = nullptr;
  uint64_t titleLength = 0;
  uint64_t textStart = 0;
};

// Reads the heading whose mark begins at `mark`. The searches for "[" and "]" do not stop at line
// breaks, so they may run far ahead; the caller resumes at the returned text start, past them.
PendingPage ReadHeading(const char16_t* text, uint64_t length, uint64_t mark) {
  uint64_t open = mark + kBracketTitleMark.size();
  while (open < length && text[open] != u'[') ++open;
  if (open == length) return {text + length, 0, length};

  const uint64_t titleStart = open + 1;
  uint64_t close = titleStart;
  while (close < length && text[close] != u']') ++close;
  if (close == length) return {text + titleStart, length - titleStart, length};

  // The rest of the heading line belongs to neither title nor text.
  return {text + titleStart, close - titleStart, NextLineStart(text, length, close + 1)};
}

Page Close(const char16_t* text, const PendingPage& pending, uint64_t end) {
  return {pending.title, text + pending.textStart, pending.titleLength, end - pending.textStart};
}

}  // namespace

void ReadBracketTitles(PageVisitor& pages, const char16_t* text, uint64_t length) {
  // Text before the first heading is a page of its own, without a title, even when empty.
  PendingPage pending;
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

}  // namespace kvn
