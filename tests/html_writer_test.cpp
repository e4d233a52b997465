// Page text rendering and document assembly, rendered into memory.
#include "core/html_writer.h"

#include <gtest/gtest.h>

#include "core/conversion.h"
#include "core/runtime_encoding.h"
#include "core/templates.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::Bytes;
using test::Units;

struct RenderCase {
  const char* text;  // units, in the test notation
  RuntimeEncoding encoding;
  const char* expected;  // bytes, in the same notation ({U+XX} is a byte)
  uint64_t added;
};

constexpr auto C = RuntimeEncoding::CLocale;
constexpr auto J = RuntimeEncoding::CodePage932;

std::string Rendered(const RenderCase& c, uint64_t& added) {
  SelectRuntimeEncoding(c.encoding);
  gConversionState = ConversionState{};
  const std::u16string text = Units(c.text);
  MemorySink sink;
  WritePageText(sink, text.data(), text.size());
  SelectRuntimeEncoding(RuntimeEncoding::CLocale);
  added = gConversionState.fileSize;
  return sink.str();
}

TEST(WritePageText, RendersAndCounts) {
  const RenderCase cases[] = {
      // line ends
      {"a{CR}{LF}b", C, "a<br>b", 4},
      {"a{CR}{LF}b", J, "a<br>b", 4},
      {"{LF}{CR}", C, "<br><br>", 4},
      {"{CR}{CR}{LF}", C, "<br><br>", 4},
      {"x{CR}", C, "x<br>", 3},
      // escapes; "&" and the quotation mark stay as they are outside addresses
      {"x<y>z", C, "x&lt;y&gt;z", 11},
      {"a&b{Q}c", C, "a&b{Q}c", 5},
      // reply references
      {">>12", C, "<a href={Q}#12{Q}>&gt;&gt;12</a>", 4},
      {">>007", C, "<a href={Q}#7{Q}>&gt;&gt;7</a>", 5},
      {">>000", C, "<a href={Q}#0{Q}>&gt;&gt;0</a>", 5},
      {">>>5", C, "&gt;<a href={Q}#5{Q}>&gt;&gt;5</a>", 7},
      {">>{SP}5", C, "&gt;&gt;{SP}5", 10},
      {"a>>", C, "a&gt;&gt;", 9},
      {">>99999999999999999999x", C,
       "<a href={Q}#99999999999999999999{Q}>&gt;&gt;99999999999999999999</a>x", 23},
      {"{U+FF1E}{U+FF1E}{U+FF11}", J, "{U+81}{U+84}{U+81}{U+84}{U+82}{U+50}", 6},
      // web addresses
      {"x{SP}http://x/yz{SP}w", C, "x{SP}<a href={Q}http://x/yz{Q}>http://x/yz</a>{SP}w", 15},
      {"ttp://x/y", C, "<a href={Q}http://x/y{Q}>ttp://x/y</a>", 9},
      {"HTTP://X", C, "<a href={Q}HTTP://X{Q}>HTTP://X</a>", 8},
      {"Ttp://x", C, "<a href={Q}hTtp://x{Q}>Ttp://x</a>", 7},
      {"https://x", C, "https://x", 9},
      {"http:/x", C, "http:/x", 7},
      {"http://", C, "<a href={Q}http://{Q}>http://</a>", 7},
      {"http:/", C, "http:/", 6},
      {"ttp:/", C, "ttp:/", 5},
      {"xhttp://y", C, "x<a href={Q}http://y{Q}>http://y</a>", 9},
      {"http://a{Q}<&>{LF}", C,
       "<a href={Q}http://a&quot;&lt;&amp;&gt;{Q}>http://a&quot;&lt;&amp;&gt;</a><br>", 14},
      {"http://a{U+3000}b{SP}", J,
       "<a href={Q}http://a{U+81}{U+40}b{Q}>http://a{U+81}{U+40}b</a>{SP}", 11},
      {"http://a{U+3042}{NUL}", C, "<a href={Q}http://a?{Q}>http://a?</a>", 10},
      // other characters
      {"a{NUL}b", C, "ab", 3},
      {"{U+00E9}", C, "{U+E9}", 1},
      {"{U+3042}", C, "&#x3042;", 7},
      {"{U+3042}", J, "{U+82}{U+A0}", 2},
      {"{U+0E01}", J, "&#x0e01;", 7},
      {"{U+D83D}{U+DE00}", J, "&#xd83d;&#xde00;", 14},
      {"{U+FF71}", J, "{U+B1}", 1}};
  for (const RenderCase& c : cases) {
    uint64_t added = 0;
    EXPECT_EQ(Rendered(c, added), Bytes(c.expected)) << "text: " << c.text;
    EXPECT_EQ(added, c.added) << "text: " << c.text;
  }
}

TEST(WritePageTextLongRuns, CrossesTheSinkBuffer) {
  // Runs longer than the sink's buffer, with double-byte codes straddling its chunks.
  SelectRuntimeEncoding(RuntimeEncoding::CodePage932);
  gConversionState = ConversionState{};
  std::u16string text;
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    text += (i % 3 == 0) ? u"a" : u"\u3042";
    expected += (i % 3 == 0) ? "a" : "\x82\xA0";
    if (i % 1000 == 999) {
      text += u"\n";
      expected += "<br>";
    }
  }
  MemorySink sink;
  WritePageText(sink, text.data(), text.size());
  EXPECT_EQ(sink.str(), expected);
  EXPECT_EQ(gConversionState.fileSize, expected.size() - 100 * 2);
  SelectRuntimeEncoding(RuntimeEncoding::CLocale);
}

class WriteDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gTemplateSet;
    ParseTemplate("<h>%PAGE_NUM%/%FILE_SIZE%\n", gTemplateSet.header);
    ParseTemplate("[%PAGE_NUM%:%FILE_SIZE%]", gTemplateSet.pageHeader);
    ParseTemplate("(%PAGE_NUM%:%FILE_SIZE%)", gTemplateSet.pageFooter);
    ParseTemplate("<f>%PAGE_NUM%/%PAGE_COUNT%", gTemplateSet.footer);
    gConversionState = ConversionState{};
  }
  void TearDown() override { gTemplateSet = saved_; }
  TemplateSet saved_;
};

TEST_F(WriteDocumentTest, EachTemplateSeesItsPageAndCount) {
  std::u16string text = u"ab<";
  Collection collection;
  collection.pageCount = 3;
  collection.pages = std::make_unique<Page[]>(3);
  collection.pages[0] = Page{nullptr, text.data(), 0, 2};
  collection.pages[1] = Page{nullptr, text.data(), 0, 0};
  collection.pages[2] = Page{nullptr, text.data() + 2, 0, 1};
  gConversionState.pageCount = 3;
  MemorySink sink;
  WriteDocument(sink, collection);
  EXPECT_EQ(sink.str(), "<h>0/0\r\n[1:0]ab(1:2)[2:2](2:2)[3:2]&lt;(3:6)<f>3/3");
}

TEST_F(WriteDocumentTest, NoPagesGiveHeaderThenFooter) {
  Collection collection;
  MemorySink sink;
  WriteDocument(sink, collection);
  EXPECT_EQ(sink.str(), "<h>0/0\r\n<f>0/0");
}

}  // namespace
}  // namespace kvn
