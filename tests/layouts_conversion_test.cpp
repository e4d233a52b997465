// Each layout converted end to end, from a code page 932 source and from a UTF-16LE source: its
// pages come out between their page header and page footer.
#include <gtest/gtest.h>

#include "core/conversion.h"
#include "core/cp932.h"
#include "core/output_encoding.h"
#include "core/templates.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

// A code that needs two bytes is written high byte first, so U+3042 becomes 82 A0, while a
// carriage return stays one byte.
std::string AsCp932(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units) {
    const uint16_t code = cp932::Encode(unit);
    if (code >= 0x100) bytes.push_back(static_cast<char>(code >> 8));
    bytes.push_back(static_cast<char>(code & 0xFF));
  }
  return bytes;
}

// Starts with the byte order mark FF FE, then writes each unit low byte first: U+3042 becomes 42
// 30.
std::string AsUtf16Le(std::u16string_view units) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST(LayoutConversion, PagesComeOutFramed) {
  TemplateSet templates;
  ParseTemplate("<%PAGE_COUNT%>", templates.header);
  ParseTemplate("[%PAGE_NUM%]", templates.pageHeader);
  ParseTemplate("[/]", templates.pageFooter);
  ParseTemplate("<end>", templates.footer);
  const ConversionOptions options{.encoding = OutputEncoding::CodePage932};

  struct Case {
    const char* layout;
    const char* source;  // units, in the test notation
    // Compared as it stands, without the test notation. A hex escape takes in every hex digit
    // after it, so a digit or a letter from a to f must not directly follow one.
    const char* html;    // bytes
  };
  // Line breaks next to a mark and at the end of a marked page are dropped, while plain text keeps
  // its last one. Two units of value 1 make a single break.
  const Case cases[] = {
      {"plain", "{U+3042}>>1{CR}{LF}", "<1>[1]\x82\xA0<a href=\"#1\">&gt;&gt;1</a><br>[/]<end>"},
      {"split", "A{CR}{LF}[SPLIT]{CR}{LF}{U+3042}{CR}{LF}", "<2>[1]A[/][2]\x82\xA0[/]<end>"},
      {"bracket titles", "[AA][one]{CR}{LF}X{CR}{LF}[AA][{U+3042}]{CR}{LF}Y{CR}{LF}Z",
       "<2>[1]X[/][2]Y<br>Z[/]<end>"},
      {"control marks", "AB{2}{2}t1{CR}{LF}C{1}{1}{U+3042}{2}{2}t2{CR}{LF}",
       "<2>[1]AB[/][2]C<br>\x82\xA0[/]<end>"},
      {"mojie names",
       "[MojieName=A]{CR}{LF}X{CR}{LF}[END]{CR}{LF}[MojieName=B]{CR}{LF}Y{CR}{LF}[END]",
       "<2>[1]X[/][2]Y[/]<end>"},
      {"list names", "[ListName=A]{LF}ttp://e.x/{U+3042}{LF}[END]{LF}",
       "<1>[1]<a href=\"http://e.x/\x82\xA0\">ttp://e.x/\x82\xA0</a>[/]<end>"},
  };
  // Each pass writes over the same two files, so a conversion has to replace an output that
  // already exists.
  test::ScratchFolder folder;
  const std::string output = folder / "out.html";
  for (const Case& c : cases) {
    const std::u16string units = test::Units(c.source);
    for (const std::string& bytes : {AsCp932(units), AsUtf16Le(units)}) {
      const std::string source = folder / "source.txt";
      test::WriteFile(source, bytes);
      EXPECT_EQ(ConvertFile(templates, source.c_str(), output.c_str(), options),
                ConversionResult::Converted)
          << c.layout;
      // Of the two sources only the UTF-16LE one starts with FF, so the first byte tells which
      // failed.
      EXPECT_EQ(test::ReadFile(output), c.html)
          << c.layout << (bytes[0] == '\xFF' ? " (UTF-16LE)" : "");
    }
  }
}

}  // namespace
}  // namespace kvn
