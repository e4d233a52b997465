// How a message shows a path: what could command the terminal, break the line or make the name
// read as another is "?", by the rule of the console's encoding; every other byte stays.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/messages.h"

namespace kvn::cli {
namespace {

std::string Shown(std::string_view path, bool inCodePage932) {
  std::ostringstream out;
  WriteShownPath(out, path, inCodePage932);
  return out.str();
}

struct ShownCase {
  const char* what;
  std::string path;
  std::string utf8;   // as shown where messages are UTF-8
  std::string cp932;  // as shown where they are code page 932
};

const ShownCase kCases[] = {
    {"C0 and DEL", "\x1b[2J\n\x7f.txt", "?[2J??.txt", "?[2J??.txt"},
    {"U+009B, a CSI, and U+0085", "a\xC2\x9BH\xC2\x85.txt", "a?H?.txt", "a\xC2\x9BH\xC2\x85.txt"},
    {"the first character past C1", "\xC2\xA0.txt", "\xC2\xA0.txt", "\xC2\xA0.txt"},
    {"a raw 0x9B", "a\x9BH.txt", "a?H.txt", "a\x9BH.txt"},
    {"a sequence cut by another byte", "\xE3\x81.txt", "??.txt", "\xE3\x81.txt"},
    {"a sequence cut by the end", "a\xF0\x9F\x98", "a???", "a\xF0\x9F\x98"},
    {"an overlong form, a surrogate, a byte that begins nothing", "\xC0\xAF\xED\xA0\x80\xF5",
     "??????", "\xC0\xAF\xED\xA0\x80\xF5"},
    {"bidirectional overrides and isolates",
     "a\xE2\x80\xAEtxt.exe\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "a?txt.exe???",
     "a\xE2\x80\xAEtxt.exe\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9"},
    {"Japanese, accented and beyond U+FFFF", "表示/été😀.txt", "表示/été😀.txt", "表示/été😀.txt"},
    // 表示 in code page 932: leads 0x95 and 0x8E, one with a trail byte "\".
    {"code page 932 bytes", "\x95\x5C\x8E\xA6.txt", "?\\??.txt", "\x95\x5C\x8E\xA6.txt"},
    {"nothing", "", "", ""},
};

TEST(ShownPathTest, ShowsEachPathByTheRuleOfItsEncoding) {
  for (const ShownCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Shown(c.path, false), c.utf8);
    EXPECT_EQ(Shown(c.path, true), c.cp932);
  }
}

// Counts the writes that reach it: a message is one, so that another program's messages on the
// same stream cannot cut into it.
class CountingBuffer final : public std::streambuf {
 public:
  int writes = 0;
  std::string bytes;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    ++writes;
    bytes.append(text, static_cast<size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
};

TEST(ShownPathTest, AMessageIsWrittenAtOnce) {
  CountingBuffer buffer;
  std::ostream errors(&buffer);
  Report(errors, Message{"label:", "\nhappened.\n"}, "a\x1b.txt", "reason\n");
  EXPECT_EQ(buffer.writes, 1);
  EXPECT_EQ(buffer.bytes, "label:a?.txt\nhappened.\nreason\n");
}

}  // namespace
}  // namespace kvn::cli
