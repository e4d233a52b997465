// Code page 932 art for the tests.
#include "tests/cp932_art.h"

#include <iterator>

namespace kvn::test {
namespace {

// Entries are one or two bytes long, and two of the pairs end in the byte of "[" or "]", so a
// bytewise search can meet a bracket inside a character.
const char* const kFiller[] = {"\x82\xA0", "\x81\x40", "\x83\x80", "\xB1",     "a",
                               " ",        "\x88\x9F", "\xE0\x40", "\x83\x68", "\x82\x74",
                               "\x81\x5B", "\x81\x5D", "\xFC\x4B", "\x9F\xFC"};

}  // namespace

// Counts entries, not bytes: two pieces give two to four bytes.
std::string Cp932Filler(size_t pieces, Random& random) {
  std::string text;
  for (size_t k = 0; k < pieces; ++k) text += kFiller[random.Below(std::size(kFiller))];
  return text;
}

// The last entry may overshoot and is cut, possibly through a pair: for size 3, two pairs make 4
// bytes and the second keeps only its lead.
std::string Cp932FillerOfSize(size_t size, Random& random) {
  std::string text;
  while (text.size() < size) text += kFiller[random.Below(std::size(kFiller))];
  text.resize(size);
  return text;
}

std::string Cp932Collection(const std::string& layout, Random& random) {
  std::string text;
  for (uint32_t page = random.Below(30) + 1; page > 0; --page) {
    std::string title = Cp932Filler(random.Below(6), random);
    if (random.Below(5) == 0) title += "\r\n";
    if (layout == "bracket") text += "[AA][" + title + "]" + Cp932Filler(2, random) + "\r\n";
    if (layout == "mojie") text += "[MojieName=" + title + "]\r\n";
    if (layout == "list") text += "[ListName=" + title + "]\n";
    for (uint32_t line = random.Below(8); line > 0; --line) {
      text += Cp932Filler(random.Below(30), random);
      if (random.Below(10) == 0) text += "\x81";  // a lead cut off by the line break
      text += random.Below(4) == 0 ? "\n" : (random.Below(8) == 0 ? "\r" : "\r\n");
      // Lands directly before the next line or marker, so "[[SPLIT]" can occur.
      if (random.Below(20) == 0) text += "[";
    }
    if (layout == "split") text += random.Below(2) ? "[SPLIT]\r\n" : "[split] \x81\x5D\n";
    // About one page in four goes without its end marker and runs into the next header.
    if (layout == "mojie" || layout == "list") text += random.Below(4) ? "[END]\r\n" : "";
    // The literal is split before "a" because a hex escape would take that letter as another
    // digit.
    if (layout == "control")
      text +=
          "\x01\x01"
          "a\x02\x02" +
          title + "\r\n";
  }
  if (random.Below(4) == 0) text += "[SPLIT]\x81\x5D";  // a last separator ending in a pair
  if (random.Below(4) == 0) text += "[SPLIT]]";
  return text;
}

}  // namespace kvn::test
