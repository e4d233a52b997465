// Control-mark collections: U+0002 pairs end a picture, U+0001 pairs are line breaks.
#include "readings/line_break.h"
#include "readings/readings.h"

namespace kvn {

template <typename Unit>
void ReadControlMarks(BasicPageVisitor<Unit>& pages, Unit* text, uint64_t length) {
  uint64_t start = 0;
  uint64_t i = 0;
  while (i < length) {
    const char16_t unit = text[i];  // a byte 0x01 or 0x02 is a character of its own
    const bool pair = (unit == u'\x01' || unit == u'\x02') && i + 1 < length && text[i + 1] == unit;
    if (!pair) {
      i = FindUnit(text, length, i + 1, u'\x01', u'\x02', u'\x02');  // where a pair may start
      continue;
    }
    if (unit == u'\x01') {
      // Rewritten in place so that the writer sees an ordinary line break.
      text[i] = static_cast<Unit>(u'\r');
      text[i + 1] = static_cast<Unit>(u'\n');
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

template void ReadControlMarks(PageVisitor&, char16_t*, uint64_t);
template void ReadControlMarks(BytePageVisitor&, unsigned char*, uint64_t);

}  // namespace kvn
