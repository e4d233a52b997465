// Page text rendering and document assembly, rendered into memory.
#include "core/document.h"

#include <gtest/gtest.h>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/page_text.h"
#include "core/runtime_encoding.h"
#include "core/templates.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::Bytes;
using test::Units;

// Both strings use the test notation, but text is read as UTF-16 units and expected as bytes.
struct RenderCase {
  const char* text;  // units, in the test notation
  RuntimeEncoding encoding;
  const char* expected;  // bytes, in the same notation ({U+XX} is a byte)
  // The count WritePageText returns, which is not the output length. A line break counts 2 though
  // it writes four bytes, a link counts its source units, a numeric reference counts 7 per unit,
  // and a NUL counts 1 though it writes nothing. Five characters with two angle brackets among
  // them give 3 + 2 * 4 = 11.
  uint64_t added;
};

// Under C, U+00E9 comes out as the single byte E9 and U+3042 as a reference; under J, U+3042 is
// the two bytes 82 A0.
constexpr auto C = RuntimeEncoding::CLocale;
constexpr auto J = RuntimeEncoding::CodePage932;

// The selected encoding is shared state: it is set before RuntimeEncodeTable() is asked for the
// table, and set back afterwards because other tests here expect CLocale without selecting it.
std::string Rendered(const RenderCase& c, uint64_t& added) {
  SelectRuntimeEncoding(c.encoding);
  const std::u16string text = Units(c.text);
  MemorySink sink;
  added = WritePageText(sink, RuntimeEncodeTable(), text.data(), text.size());
  SelectRuntimeEncoding(RuntimeEncoding::CLocale);
  return sink.str();
}

TEST(WritePageText, RendersAndCounts) {
  // A web address may lack its leading h, which is then added to the href alone. It ends at a
  // space, NUL or line end but takes in an ideographic space. In a reply reference, the two angle
  // brackets next to the digits form the link: with three brackets and a 5, the first is escaped
  // and counts 4, the link counts 3, together 7. Leading zeros are dropped, and twenty nines come
  // out whole, more than 64 bits can hold.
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
      // surrogates: a pair is one character, one reference; anything else unit by unit
      {"{U+D83D}{U+DE00}", J, "&#x1f600;", 14},
      {"{U+D83D}{U+DE00}", C, "&#x1f600;", 14},
      {"a{U+DBFF}{U+DFFF}", C, "a&#x10ffff;", 15},
      {"{U+D83D}x", J, "&#xd83d;x", 8},
      {"{U+DE00}", J, "&#xde00;", 7},
      {"{U+DE00}{U+D83D}", J, "&#xde00;&#xd83d;", 14},
      {"{U+D83D}{U+D83D}{U+DE00}", J, "&#xd83d;&#x1f600;", 21},
      {"http://a{U+D83D}{U+DE00}", J,
       "<a href={Q}http://a?"
       "?{Q}>http://a?"
       "?</a>",
       10},
      {"{U+FF71}", J, "{U+B1}", 1}};
  for (const RenderCase& c : cases) {
    uint64_t added = 0;
    // Rendered fills added while this check runs, so the count has to be compared in a later
    // statement.
    EXPECT_EQ(Rendered(c, added), Bytes(c.expected)) << "text: " << c.text;
    EXPECT_EQ(added, c.added) << "text: " << c.text;
  }
}

// The length passed is 1, so the other half must not be joined although it lies next to it in the
// buffer. Each half counts 7, and 7 + 7 equals the 14 of an uncut pair, so the total is the same
// wherever the page ends.
TEST(WritePageText, APairCutByThePageEndIsTwoHalves) {
  const std::u16string text = u"\xD83D\xDE00";
  MemorySink first, second;
  EXPECT_EQ(WritePageText(first, RuntimeEncodeTable(), text.data(), 1), 7u);
  EXPECT_EQ(WritePageText(second, RuntimeEncodeTable(), text.data() + 1, 1), 7u);
  EXPECT_EQ(first.str() + second.str(), "&#xd83d;&#xde00;");
}

TEST(WritePageTextLongRuns, CrossesTheSinkBuffer) {
  // Runs longer than the sink's buffer, with double-byte codes straddling its chunks.
  SelectRuntimeEncoding(RuntimeEncoding::CodePage932);
  std::u16string text;
  std::string expected;
  // Three units give five bytes, an odd step that moves the double-byte codes between even and odd
  // offsets.
  for (int i = 0; i < 100000; ++i) {
    text += (i % 3 == 0) ? u"a" : u"\u3042";
    expected += (i % 3 == 0) ? "a" : "\x82\xA0";
    if (i % 1000 == 999) {
      text += u"\n";
      expected += "<br>";
    }
  }
  MemorySink sink;
  const uint64_t added = WritePageText(sink, RuntimeEncodeTable(), text.data(), text.size());
  EXPECT_EQ(sink.str(), expected);
  // Each of the 100 line breaks puts four bytes into expected but counts 2, so the result is
  // 167066 - 200 = 166866.
  EXPECT_EQ(added, expected.size() - 100 * 2);
  SelectRuntimeEncoding(RuntimeEncoding::CLocale);
}

class WriteDocumentTest : public ::testing::Test {
 protected:
  // Each template has its own brackets, so one output string shows which template was expanded
  // where and with what values.
  void SetUp() override {
    ParseTemplate("<h>%PAGE_NUM%/%FILE_SIZE%\n", templates_.header);
    ParseTemplate("[%PAGE_NUM%:%FILE_SIZE%]", templates_.pageHeader);
    ParseTemplate("(%PAGE_NUM%:%FILE_SIZE%)", templates_.pageFooter);
    ParseTemplate("<f>%PAGE_NUM%/%PAGE_COUNT%", templates_.footer);
  }
  TemplateSet templates_;
};

// Reads `notation` as a collection and writes it with the fixture's templates.
std::string Document(const TemplateSet& templates, std::u16string& text) {
  const auto collection = ReadCollection(text.data(), text.size());
  EXPECT_NE(collection, nullptr);
  ConversionState state;
  state.pageCount = collection->pageCount;
  MemorySink sink;
  WriteDocument(sink, templates, *collection, state);
  return sink.str();
}

TEST_F(WriteDocumentTest, EachTemplateSeesItsPageAndCount) {
  // Three pages, the second one empty, each followed by its title mark. FILE_SIZE is the running
  // sum of the page counts without template text: 2 after the first page, still 2 after the empty
  // one, then 2 + 4 = 6 with the escaped bracket. The header is expanded before the first page and
  // shows 0.
  std::u16string text = Units("ab{2}{2}t{LF}{2}{2}u{LF}<{2}{2}v");
  EXPECT_EQ(Document(templates_, text), "<h>0/0\r\n[1:0]ab(1:2)[2:2](2:2)[3:2]&lt;(3:6)<f>3/3");
}

TEST_F(WriteDocumentTest, NoPagesGiveHeaderThenFooter) {
  // The block has no closing [END] line, so it yields no page and neither page template is
  // written.
  std::u16string text = Units("[MojieName=A]{LF}X");
  EXPECT_EQ(Document(templates_, text), "<h>0/0\r\n<f>0/0");
}

// PAGE_TITLE and PAGE_INDEX in every template, for every layout.
TEST(PageTitles, ReachEveryTemplate) {
  TemplateSet templates;
  // The title is empty here because no page has begun, yet PAGE_INDEX already lists every page.
  // The footer follows the last page and still shows that page's title.
  ParseTemplate("<h %PAGE_TITLE%>\n%PAGE_INDEX%", templates.header);
  ParseTemplate("[%PAGE_NUM% %PAGE_TITLE%]", templates.pageHeader);
  ParseTemplate("(%PAGE_TITLE%)", templates.pageFooter);
  ParseTemplate("<f %PAGE_TITLE%>", templates.footer);
  struct Case {
    const char* layout;
    const char* text;
    const char* html;
  };
  // Titles are escaped more fully than page text: the ampersand and both kinds of quotation mark
  // become references too.
  const Case cases[] = {
      {"plain", "x", "<h >\r\n<li><a href=\"#1\">1</a></li>\r\n[1 ]x()<f >"},
      {"split", "a{LF}[SPLIT]{LF}b",
       "<h >\r\n<li><a href=\"#1\">1</a></li>\r\n<li><a href=\"#2\">2</a></li>\r\n"
       "[1 ]a()[2 ]b()<f >"},
      {"bracket titles", "[AA][one]{LF}X{LF}[AA][<b>&{Q}']{LF}Y",
       "<h >\r\n<li><a href=\"#1\">one</a></li>\r\n"
       "<li><a href=\"#2\">&lt;b&gt;&amp;&quot;&#39;</a></li>\r\n"
       "[1 one]X(one)[2 &lt;b&gt;&amp;&quot;&#39;]Y(&lt;b&gt;&amp;&quot;&#39;)"
       "<f &lt;b&gt;&amp;&quot;&#39;>"},
      // A title's line breaks and control units become spaces; a blank title indexes as N.
      {"mojie names",
       "[MojieName=a{CR}{LF}b{CR}c{LF}d{1}e{U+7F}]{LF}X{LF}[END]{LF}"
       "[MojieName={SP}{TAB}]{LF}Y{LF}[END]",
       "<h >\r\n<li><a href=\"#1\">a b c d e </a></li>\r\n<li><a href=\"#2\">2</a></li>\r\n"
       "[1 a b c d e ]X(a b c d e )[2  {SP}]Y( {SP})<f  {SP}>"},
      {"list names", "[ListName={U+3042}{U+0E01}{U+D83D}{U+DE00}]{LF}X{LF}[END]",
       "<h >\r\n<li><a href=\"#1\">&#x3042;&#x0e01;&#x1f600;</a></li>\r\n"
       "[1 &#x3042;&#x0e01;&#x1f600;]X(&#x3042;&#x0e01;&#x1f600;)"
       "<f &#x3042;&#x0e01;&#x1f600;>"},
      {"control marks", "A{2}{2}t1{CR}{LF}B{2}{2}t2",
       "<h >\r\n<li><a href=\"#1\">t1</a></li>\r\n<li><a href=\"#2\">t2</a></li>\r\n"
       "[1 t1]A(t1)[2 t2]B(t2)<f t2>"},
      {"no pages", "[MojieName=A]{LF}X", "<h >\r\n<f >"},
  };
  for (const Case& c : cases) {
    std::u16string text = Units(c.text);
    EXPECT_EQ(Document(templates, text), Bytes(c.html)) << c.layout;
  }
}

TEST(PageTitles, UseTheOutputEncoding) {
  TemplateSet templates;
  ParseTemplate("%PAGE_INDEX%", templates.header);
  ParseTemplate("[%PAGE_TITLE%]", templates.pageHeader);
  // The index and the page header must both follow this choice: the first title character has a
  // code and becomes 82 A0, while the Thai letter and the lone surrogate have none and become
  // references.
  SelectRuntimeEncoding(RuntimeEncoding::CodePage932);
  std::u16string text = Units("[AA][{U+3042}{U+0E01}{U+D83D}]{LF}X");
  EXPECT_EQ(Document(templates, text),
            Bytes("<li><a href=\"#1\">{U+82}{U+A0}&#x0e01;&#xd83d;</a></li>\r\n"
                  "[{U+82}{U+A0}&#x0e01;&#xd83d;]X"));
  // If this were left out, a later test that expects U+3042 as a reference would get bytes
  // instead.
  SelectRuntimeEncoding(RuntimeEncoding::CLocale);
}

}  // namespace
}  // namespace kvn
