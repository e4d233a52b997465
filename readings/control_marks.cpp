// Control-mark collections: U+0002 pairs end a picture, U+0001 pairs are line breaks.
#include "readings/line_break.h"
#include "readings/readings.h"

namespace kvn {

void ReadControlMarks(PageVisitor& pages, char16_t* text, uint64_t length) {
  uint64_t start = 0;
  uint64_t i = 0;
  while (i < length) {
    const char16_t unit = text[i];
    const bool pair = (unit == u'\x01' || unit == u'\x02') && i + 1 < length && text[i + 1] == unit;
    if (!pair) {
      i = FindUnit(text, length, i + 1, u'\x01', u'\x02', u'\x02');  // where a pair may start
      continue;
    }
    if (unit == u'\x01') {
      // Rewritten in place so that the writer sees an ordinary line break.
      text[i] = u'\r';
      text[i + 1] = u'\n';
      i += 2;
      continue;
    }

    // The title runs to the end of its line and is taken as it stands, marks included.
    const uint64_t titleStart = i + 2;
    const uint64_t titleEnd = FindLineBreak(text, length, titleStart);
    pages.Add({text + titleStart, text + start, titleEnd - titleStart, i - start});
    start = i = NextLineStart(text, length, titleEnd);
  }
  // Whatever follows the last title line belongs to no page.
}

}  // namespace kvn
