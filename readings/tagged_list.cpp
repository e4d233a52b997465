// Tagged-list collections: "[MojieName=" or "[ListName=" heading lines, "[END]" closing lines.
#include <string_view>

#include "core/layout_marks.h"
#include "readings/characters.h"
#include "readings/line_break.h"
#include "readings/readings.h"

namespace kvn {
namespace {

template <typename Unit>
struct OpenPage {
  const Unit* title = nullptr;
  uint64_t titleLength = 0;
  uint64_t textStart = 0;
};

// Reads the heading whose mark begins at `mark`. The search for "]" does not stop at line breaks,
// so it may run far ahead; the caller resumes at the returned text start, past it.
template <typename Unit>
OpenPage<Unit> ReadHeading(const Unit* text, uint64_t length, uint64_t mark, uint64_t markLength) {
  const uint64_t titleStart = mark + markLength;
  const uint64_t close = FindCharacter(text, length, titleStart, u']');
  // The rest of the heading line is skipped.
  return {text + titleStart, close - titleStart, NextLineStart(text, length, close)};
}

}  // namespace

template <typename Unit>
void ReadTaggedList(BasicPageVisitor<Unit>& pages, const Unit* text, uint64_t length,
                    const char16_t* mark) {
  const std::u16string_view headingMark(mark);

  // Lines before the first heading belong to no page.
  OpenPage<Unit> page;
  bool open = false;
  uint64_t i = 0;
  if (MarkAt(text, length, 0, headingMark)) {
    page = ReadHeading(text, length, 0, headingMark.size());
    open = true;
    i = page.textStart;
  }

  // Only line breaks from the page's text start on are looked at, so the first line of a page is
  // never taken for an "[END]" or heading line.
  while (i < length) {
    const uint64_t mark = FindMarkAfterBreak(text, length, i);
    if (mark == length) break;
    if (MarkAt(text, length, mark, kEndMark)) {
      // With no page open (before the first heading, or after a page already closed) an "[END]"
      // line closes nothing.
      if (open) {
        const uint64_t end = BreakBefore(text, mark, i);
        pages.Add({page.title, text + page.textStart, page.titleLength, end - page.textStart});
        open = false;
      }
      i = mark;
    } else if (MarkAt(text, length, mark, headingMark)) {
      // A page that was never closed is dropped.
      page = ReadHeading(text, length, mark, headingMark.size());
      open = true;
      i = page.textStart;
    } else {
      i = mark;
    }
  }
  // A page still open here had no "[END]" line and is dropped.
}

template void ReadTaggedList(PageVisitor&, const char16_t*, uint64_t, const char16_t*);
template void ReadTaggedList(BytePageVisitor&, const unsigned char*, uint64_t, const char16_t*);

}  // namespace kvn
