// Page text of units: a table of cases with their bytes and size counts, and the fast runs and
// the plain runs against the plain renderer on every unit, every chunk boundary and random text.
#include "core/page_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/output_encoding.h"
#include "core/sink.h"
#include "tests/plain_renderer.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::Bytes;
using test::PlainPageText;
using test::PlainText;
using test::Random;
using test::Units;

struct RenderCase {
  const char* text;  // units, in the test notation
  OutputEncoding encoding;
  const char* expected;  // bytes, in the same notation ({U+XX} is a byte)
  uint64_t added;
};

constexpr auto C = OutputEncoding::CLocale;
constexpr auto B = OutputEncoding::CLocaleBytes;
constexpr auto J = OutputEncoding::CodePage932;

// The cases hold for the writer and for the plain renderer the other tests compare it with.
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
      {"http://a{U+00E9}", C, "<a href={Q}http://a?{Q}>http://a?</a>", 9},
      {"http://a{U+00E9}", B, "<a href={Q}http://a{U+E9}{Q}>http://a{U+E9}</a>", 9},
      // other characters
      {"a{NUL}b", C, "ab", 3},
      // the "C" locale: ASCII as itself, from U+0080 a reference; a host's bytes as they are
      {"{U+007F}{U+0080}{U+00B4}{U+00FF}", C, "{U+7F}&#x0080;&#x00b4;&#x00ff;", 22},
      {"{U+007F}{U+0080}{U+00B4}{U+00FF}", B, "{U+7F}{U+80}{U+B4}{U+FF}", 4},
      {"{U+0100}", B, "&#x0100;", 7},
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
    const std::u16string text = Units(c.text);
    MemorySink sink;
    EXPECT_EQ(WritePageText(sink, EncodeTableOf(c.encoding), text.data(), text.size()), c.added)
        << "text: " << c.text;
    EXPECT_EQ(sink.str(), Bytes(c.expected)) << "text: " << c.text;
    const PlainText plain = PlainPageText(text.data(), text.size(), c.encoding);
    EXPECT_EQ(plain.bytes, Bytes(c.expected)) << "plain renderer, text: " << c.text;
    EXPECT_EQ(plain.count, c.added) << "plain renderer, text: " << c.text;
  }
}

TEST(WritePageText, APairCutByThePageEndIsTwoHalves) {
  const std::u16string text = u"\xD83D\xDE00";
  const uint16_t* const table = EncodeTableOf(J);
  MemorySink first, second;
  EXPECT_EQ(WritePageText(first, table, text.data(), 1), 7u);
  EXPECT_EQ(WritePageText(second, table, text.data() + 1, 1), 7u);
  EXPECT_EQ(first.str() + second.str(), "&#xd83d;&#xde00;");
}

TEST(WritePageText, LongRunsCrossTheSinkBuffer) {
  // Runs longer than the sink's buffer, with double-byte codes straddling its chunks.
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
  const uint64_t added = WritePageText(sink, EncodeTableOf(J), text.data(), text.size());
  EXPECT_EQ(sink.str(), expected);
  EXPECT_EQ(added, expected.size() - 100 * 2);
}

// The fast runs, the plain runs and the plain renderer write the same bytes and count.
void ExpectSameRendering(const std::u16string& text, OutputEncoding encoding,
                         const std::string& what) {
  const PlainText plain = PlainPageText(text.data(), text.size(), encoding);
  if (encoding == OutputEncoding::Utf8) {
    MemorySink sink;
    const uint64_t count = WritePageTextUtf8(sink, text.data(), text.size());
    ASSERT_EQ(sink.str(), plain.bytes) << what;
    ASSERT_EQ(count, plain.count) << what;
    return;
  }
  const uint16_t* const table = EncodeTableOf(encoding);
  MemorySink fast, plainRuns;
  const uint64_t fastCount = WritePageText(fast, table, text.data(), text.size());
  const uint64_t plainRunsCount = WritePageTextPlain(plainRuns, table, text.data(), text.size());
  ASSERT_EQ(fast.str(), plain.bytes) << what;
  ASSERT_EQ(fastCount, plain.count) << what;
  ASSERT_EQ(plainRuns.str(), plain.bytes) << what << ", plain runs";
  ASSERT_EQ(plainRunsCount, plain.count) << what << ", plain runs";
}

class FastRenderTest : public testing::TestWithParam<OutputEncoding> {};

TEST_P(FastRenderTest, EveryUnit) {
  // Every unit, between ordinary characters, in one long text that crosses many chunks.
  std::u16string text;
  for (uint32_t unit = 0; unit < 0x10000; ++unit) {
    text += static_cast<char16_t>(unit);
    text += u"\u3042a";
  }
  ExpectSameRendering(text, GetParam(), "every unit");
}

TEST_P(FastRenderTest, EverySpecialCharacterAroundEveryChunkBoundary) {
  // The runs are cut into chunks of a few thousand units; a special character, a refused unit or
  // a double-byte character lands on each side of the cuts.
  const std::u16string specials[] = {u"\r\n",
                                     u"\r",
                                     u"\n",
                                     u"<",
                                     u">>12",
                                     u">",
                                     std::u16string(1, u'\0'),
                                     u"http://a.b c",
                                     u"ttp://x",
                                     u"h",
                                     u"T",
                                     u"\U0001F600",
                                     std::u16string(1, char16_t{0xD800}),
                                     u"\u3042",
                                     u"\u00E9",
                                     u"\uFFFF"};
  for (const std::u16string& special : specials) {
    for (size_t before = 2030; before < 2060; ++before) {
      std::u16string text(before, u'\u3000');
      text += special;
      text += std::u16string(4100 - before, u'a');
      text += special;
      ExpectSameRendering(text, GetParam(),
                          test::Show(special) + " after " + std::to_string(before));
    }
  }
}

TEST_P(FastRenderTest, RandomMixtures) {
  Random random(5);
  const char16_t palette[] = {u'a',
                              u'h',
                              u't',
                              u'p',
                              u':',
                              u'/',
                              u'>',
                              u'<',
                              u'1',
                              u'\r',
                              u'\n',
                              u' ',
                              u'\0',
                              u'\u3000',
                              u'\uFF5C',
                              u'\uFF71',
                              u'\u00FF',
                              char16_t{0xD83D},
                              char16_t{0xDE00},
                              u'\uE000',
                              u'\u20AC'};
  for (int round = 0; round < 300; ++round) {
    std::u16string text(random.Below(9000), u'\0');
    for (char16_t& unit : text) unit = palette[random.Below(std::size(palette))];
    ExpectSameRendering(text, GetParam(), "round " + std::to_string(round));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEncoding, FastRenderTest,
                         testing::Values(OutputEncoding::CLocale, OutputEncoding::CLocaleBytes,
                                         OutputEncoding::CodePage932, OutputEncoding::Utf8));

}  // namespace
}  // namespace kvn
