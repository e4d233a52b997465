// The document around the pages: what each template sees, titles in every template, the byte form
// against the units, and the pages on a pool against the pages in order.
#include "core/document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/cp932.h"
#include "core/html_text.h"
#include "core/output_encoding.h"
#include "core/parts.h"
#include "core/sink.h"
#include "core/templates.h"
#include "core/worker_pool.h"
#include "tests/cp932_art.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::Bytes;
using test::Cp932Collection;
using test::Cp932Filler;
using test::Random;
using test::Units;

std::u16string Decoded(const std::string& bytes) {
  std::u16string units(bytes.size(), u'\0');
  units.resize(cp932::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             units.data()));
  return units;
}

class WriteDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ParseTemplate("<h>%PAGE_NUM%/%FILE_SIZE%\n", templates_.header);
    ParseTemplate("[%PAGE_NUM%:%FILE_SIZE%]", templates_.pageHeader);
    ParseTemplate("(%PAGE_NUM%:%FILE_SIZE%)", templates_.pageFooter);
    ParseTemplate("<f>%PAGE_NUM%/%PAGE_COUNT%", templates_.footer);
  }
  TemplateSet templates_;
};

// Reads `text` as a collection and writes it with `templates` in `encoding`.
std::string Document(const TemplateSet& templates, std::u16string& text,
                     OutputEncoding encoding = OutputEncoding::CLocale) {
  const auto collection = ReadCollection(text.data(), text.size());
  EXPECT_NE(collection, nullptr);
  ConversionState state;
  state.pageCount = collection->pageCount;
  state.encoding = encoding;
  MemorySink sink;
  WriteDocument(sink, templates, *collection, state);
  return sink.str();
}

TEST_F(WriteDocumentTest, EachTemplateSeesItsPageAndCount) {
  std::u16string text = Units("ab{2}{2}t{LF}{2}{2}u{LF}<{2}{2}v");
  EXPECT_EQ(Document(templates_, text), "<h>0/0\r\n[1:0]ab(1:2)[2:2](2:2)[3:2]&lt;(3:6)<f>3/3");
}

TEST_F(WriteDocumentTest, NoPagesGiveHeaderThenFooter) {
  std::u16string text = Units("[MojieName=A]{LF}X");
  EXPECT_EQ(Document(templates_, text), "<h>0/0\r\n<f>0/0");
}

// PAGE_TITLE and PAGE_INDEX in every template, for every layout.
TEST(PageTitles, ReachEveryTemplate) {
  TemplateSet templates;
  ParseTemplate("<h %PAGE_TITLE%>\n%PAGE_INDEX%", templates.header);
  ParseTemplate("[%PAGE_NUM% %PAGE_TITLE%]", templates.pageHeader);
  ParseTemplate("(%PAGE_TITLE%)", templates.pageFooter);
  ParseTemplate("<f %PAGE_TITLE%>", templates.footer);
  struct Case {
    const char* layout;
    const char* text;
    const char* html;
  };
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

// PAGE_LABELS: the title where there is one, else the first line with a word character, its frame
// cut off, at most 20 characters and "…" when more followed; else the number. In lists of 100.
TEST(PageLabels, NameEachPageByTitleOrFirstLineOfWords) {
  TemplateSet templates;
  ParseTemplate("%PAGE_LABELS%", templates.header);
  struct Case {
    const char* why;
    const char* text;
    const char* label;
  };
  const Case cases[] = {
      {"a title wins", "[AA][t]{LF}words", "t"},
      {"a blank title gives way to the text", "[MojieName={SP}]{LF}cat{LF}[END]", "cat"},
      {"frame lines and art without words are passed over",
       "{SP}{U+250C}{U+2500}{U+2510}{LF}{U+2502}({U+30FB}{U+03C9}{U+30FB}){U+2502}{LF}"
       "{U+2502}{U+3000}{U+306D}{U+3053}{SP}{SP}{U+3000}{U+2502}{LF}{U+2502}dog{U+2502}",
       "&#x306d;&#x3053;"},
      {"inner spaces stay, control units become spaces", "|{SP}a{SP}{SP}b{TAB}c{SP}|", "a  b c"},
      {"markup is escaped and no link is made", "<b>&{Q} >>1 http://x",
       "&lt;b&gt;&amp;&quot; &gt;&gt;1 http://x"},
      {"twenty characters fit", "abcdefghijklmnopqrst{SP}{SP}{SP}{U+2502}", "abcdefghijklmnopqrst"},
      {"more are cut", "abcdefghijklmnopqrstu", "abcdefghijklmnopqrst&#x2026;"},
      {"a frame character within the cap counts", "abcdefghijklmnopqrs{SP}{SP}u",
       "abcdefghijklmnopqrs &#x2026;"},
      {"a pair is one character", "{U+D842}{U+DFB7}bcdefghijklmnopqrst",
       "&#x20bb7;bcdefghijklmnopqrst"},
      {"a CR ends a line too", "{U+2500}{CR}x", "x"},
      {"no word anywhere", "{SP}{U+3000}{LF}{U+2500}{U+30FB}{LF}", "1"},
      {"an all-blank picture", "{SP}{U+3000}{LF}{TAB}{CR}{LF}", "1"},
  };
  for (const Case& c : cases) {
    std::u16string text = Units(c.text);
    const std::string html = Document(templates, text);
    const std::string head = "<ol start=\"1\">\r\n<li><a href=\"#1\">";
    ASSERT_EQ(html.substr(0, head.size()), head) << c.why;
    const size_t end = html.find("</a></li>");
    EXPECT_EQ(html.substr(head.size(), end - head.size()), Bytes(c.label)) << c.why;
  }
  // A new list every hundred pages.
  std::u16string hundreds;
  for (int i = 0; i < 201; ++i) hundreds += u"p\n[SPLIT]\n";
  const std::string html = Document(templates, hundreds);
  EXPECT_EQ(html.find("<ol start=\"1\">\r\n"), 0u);
  EXPECT_NE(html.find("<li><a href=\"#100\">p</a></li>\r\n</ol>\r\n<ol start=\"101\">\r\n<li><a "
                      "href=\"#101\">p"),
            std::string::npos);
  // The last list ends after the last page; the pages follow.
  EXPECT_NE(html.find("<ol start=\"201\">\r\n<li><a href=\"#201\">p</a></li>\r\n</ol>\r\np"),
            std::string::npos);
  EXPECT_EQ(html.find("<ol start=\"301\">"), std::string::npos);
}

// Labels of code page 932 bytes are those of their units, where a line without a word character is
// only looked through: words behind invalid pairs, leads before a line end or last, long lines.
TEST(PageLabels, BytesLabelAsTheirUnits) {
  TemplateSet templates;
  ParseTemplate("%PAGE_LABELS%", templates.header);
  const std::string cases[] = {
      "\x81\x40\x84\xa5\r\n\x82\xa0x",  // a frame line, then a kana
      "\x85\x41\r\n",                   // an unmapped pair: its ASCII trail is a word
      "\x85\x81z",                      // an unmapped pair with a high trail, then a word
      "\x82\n\x82\ra\x82",              // leads before line ends and last
      "\xa0\xfd\x80\xb1\x81\x45\x81\x5b\n\x81\x57",  // no word, then a kanji of the symbols
      std::string(300, '-') + "\x88\x9f" + std::string(600, 'b') + "\r\nc",
      "\x81\x5b\x81\x5b|abcdefghijklmnopqrstuvwxyz|\r\n",
  };
  // Seeded lines of frames, words, strokes, escapes, controls and odd bytes around the cut.
  const char* const pieces[] = {" ",        "\t",   "\x81\x40", "|",        "\x81\x62", "\x84\xa5",
                                "a",        "0",    "\x82\xa0", "\x88\x9f", "\x81\x5b", "-",
                                "\x83\xd6", "\xb1", "<",        "&",        "\x01",     "\r\n",
                                "\n",       "\r",   "\x85\x41", "\x82",     "\x7f",     "\xa0"};
  std::vector<std::string> generated(std::begin(cases), std::end(cases));
  test::Random random(9);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (uint32_t k = 1 + random.Below(60); k > 0; --k) bytes += pieces[random.Below(24)];
    generated.push_back(bytes);
  }
  for (std::string bytes : generated) {
    std::u16string units = Decoded(bytes);
    const auto fromUnits = ReadCollection(units.data(), units.size());
    const auto fromBytes =
        ReadCollection(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    ASSERT_TRUE(fromUnits && fromBytes);
    for (const OutputEncoding encoding :
         {OutputEncoding::CLocale, OutputEncoding::CodePage932, OutputEncoding::Utf8}) {
      MemorySink unitSink, byteSink;
      ConversionState unitState;
      ByteConversionState byteState;
      unitState.encoding = byteState.encoding = encoding;
      WriteDocument(unitSink, templates, *fromUnits, unitState);
      WriteDocument(byteSink, templates, *fromBytes, byteState);
      ASSERT_EQ(unitSink.str(), byteSink.str()) << bytes;
    }
  }
}

TEST(PageTitles, UseTheOutputEncoding) {
  TemplateSet templates;
  ParseTemplate("%PAGE_INDEX%", templates.header);
  ParseTemplate("[%PAGE_TITLE%]", templates.pageHeader);
  std::u16string text = Units("[AA][{U+3042}{U+0E01}{U+D83D}]{LF}X");
  EXPECT_EQ(Document(templates, text, OutputEncoding::CodePage932),
            Bytes("<li><a href=\"#1\">{U+82}{U+A0}&#x0e01;&#xd83d;</a></li>\r\n"
                  "[{U+82}{U+A0}&#x0e01;&#xd83d;]X"));
}

// A title of bytes writes what its units write: each byte alone and beside ASCII (an ASCII title
// is copied as it stands), in every output encoding.
TEST(PageTitles, TitlesOfBytesWriteWhatTheirUnitsWrite) {
  for (const OutputEncoding encoding :
       {OutputEncoding::CodePage932, OutputEncoding::CLocale, OutputEncoding::Utf8}) {
    for (int value = 0; value < 256; ++value) {
      for (const std::string& title : {std::string(1, static_cast<char>(value)),
                                       "ab" + std::string(1, static_cast<char>(value)) +
                                           "\x82\xa0"
                                           "c"}) {
        MemorySink fromBytes;
        WriteTitleText(fromBytes, encoding, reinterpret_cast<const unsigned char*>(title.data()),
                       title.size());
        const std::u16string units = Decoded(title);
        MemorySink fromUnits;
        WriteTitleText(fromUnits, encoding, units.data(), units.size());
        EXPECT_EQ(fromBytes.str(), fromUnits.str()) << "byte " << value;
      }
    }
  }
}

TEST(CodePage932Document, DocumentsFromBytesEqualDocumentsFromUnits) {
  TemplateSet templates;
  ParseTemplate("<h1>%FILE_NAME% %PAGE_COUNT%</h1>\n%PAGE_INDEX%\n%PAGE_LABELS%", templates.header);
  ParseTemplate("<p id=%PAGE_NUM%>%FILE_SIZE% [%PAGE_TITLE%]\n", templates.pageHeader);
  ParseTemplate("</p>%FILE_SIZE%\n", templates.pageFooter);
  ParseTemplate("%PAGE_NUM% %FILE_SIZE% %PAGE_TITLE% %PAGE_COUNT%\n", templates.footer);
  WorkerPool pool(3);
  Random random(5);
  for (const std::string layout : {"plain", "split", "bracket", "control", "mojie", "list"}) {
    for (int round = 0; round < 60; ++round) {
      std::string bytes = Cp932Collection(layout, random);
      // Now and then a title longer than a decoding piece, with CR LF across a piece's end.
      if (layout == "bracket" && round % 10 == 0) {
        bytes = "[AA][" + std::string(511, 'x') + "\r\n" + Cp932Filler(400, random) + "]\r\nart";
      }
      std::u16string units = Decoded(bytes);
      const auto fromUnits = ReadCollection(units.data(), units.size());
      const auto fromBytes =
          ReadCollection(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
      if (!fromUnits) continue;
      // Both output encodings: the "C" locale form decodes each page of bytes as it writes it.
      for (const OutputEncoding encoding : {OutputEncoding::CodePage932, OutputEncoding::CLocale}) {
        for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
          MemorySink unitSink, byteSink;
          ConversionState unitState;
          ByteConversionState byteState;
          unitState.fileName = byteState.fileName = "name";
          unitState.pageCount = fromUnits->pageCount;
          byteState.pageCount = fromBytes->pageCount;
          unitState.encoding = byteState.encoding = encoding;
          WriteDocument(unitSink, templates, *fromUnits, unitState, workers);
          WriteDocument(byteSink, templates, *fromBytes, byteState, workers);
          ASSERT_EQ(unitSink.str(), byteSink.str())
              << layout << " round " << round << (workers ? " on a pool" : "")
              << (encoding == OutputEncoding::CLocale ? " in the C locale" : "");
          ASSERT_EQ(unitState.fileSize, byteState.fileSize);
        }
      }
    }
  }
}

// A collection of a few megabytes in a layout, with the marks, titles, specials and invalid bytes
// that the pieces and batches of a threaded conversion must carry across their cuts. "long-lines"
// is the split layout with two lines of over a million units, one opening a page and one amid
// its lines, which no piece of a page can cut.
std::string GeneratedSource(const std::string& layout, bool utf16, Random& random) {
  static const char16_t kArt[] = {u'\u3000', u'\uFF0F', u'\uFF3C', u'\u2227', u'\u30FB', u'\u3042',
                                  u'\u6F22', u'\uFF71', u'a',      u' ',      u'<',      u'h',
                                  u'>',      u'1',      u'\u00B4', u'\u2200'};
  std::u16string text;
  uint64_t number = 0;
  while (text.size() < (utf16 ? 2'500'000u : 3'500'000u)) {
    ++number;
    const std::u16string title = u"t" + std::u16string(1, kArt[random.Below(std::size(kArt))]);
    if (layout == "bracket") text += u"[AA][" + title + u"]\r\n";
    if (layout == "mojie") text += u"[MojieName=" + title + u"]\r\n";
    if (layout == "long-lines" && (number == 5 || number == 40)) {
      if (number == 40) text += u"a\r\n";
      for (uint32_t k = 0; k < 1'200'000; ++k) text += kArt[random.Below(std::size(kArt))];
      text += u"\r\n";
    }
    for (uint32_t line = random.Below(12); line > 0; --line) {
      for (uint32_t k = random.Below(50); k > 0; --k) text += kArt[random.Below(std::size(kArt))];
      if (random.Below(50) == 0) text += u">>" + std::u16string(1, u'1' + random.Below(9));
      if (random.Below(80) == 0) text += u"http://example.com/x ";
      text += random.Below(10) == 0 ? u"\n" : u"\r\n";
    }
    if (layout == "split" || layout == "long-lines")
      text += random.Below(2) ? u"[SPLIT]\r\n" : u"[split] x\n";
    if (layout == "mojie") text += u"[END]\r\n";
    if (layout == "control") text += u"\x01\x01a\x02\x02" + title + u"\r\n";
  }
  std::string bytes;
  if (utf16) {
    bytes = "\xFF\xFE";
    for (char16_t unit : text) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
  }
  for (char16_t unit : text) {
    const uint16_t code = cp932::Encode(unit);
    if (code >= 0x100) bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
    // Now and then a byte that decodes to U+30FB, and a lead byte cut off by a line feed.
    if (unit == u'\n' && random.Below(20) == 0) bytes += random.Below(2) ? "\xFD" : "\x82\n";
  }
  return bytes;
}

// The parts of `source` in parts of 1234 pictures: those of four threads are those of one.
void ExpectPartsAlikeOnThreads(const TemplateSet& templates, const std::string& source,
                               const std::string& first) {
  std::vector<std::string> parts;
  for (const unsigned threads : {1u, 4u}) {
    ASSERT_EQ(
        ConvertFile(templates, source.c_str(), first.c_str(),
                    {.encoding = OutputEncoding::CodePage932, .threads = threads, .split = 1234}),
        ConversionResult::Converted);
    for (size_t part = 1; std::filesystem::exists(PartPath(first, part, 1000)); ++part) {
      const std::string written = test::ReadFile(PartPath(first, part, 1000));
      if (threads == 1) parts.push_back(written);
      ASSERT_LE(part, parts.size());
      ASSERT_TRUE(written == parts[part - 1]) << "part " << part << " on " << threads;
    }
  }
  ASSERT_GT(parts.size(), 2u);
}

// One layout a test, each within its own time under the sanitizers.
class ThreadedDocument : public testing::TestWithParam<const char*> {};

TEST_P(ThreadedDocument, AThreadedConversionWritesWhatOneThreadWrites) {
  // Page templates with the running size count are written in order by the stitching; without it
  // the workers write them beside the page texts.
  TemplateSet counted;
  // The labels of many pictures are made on the pool too.
  ParseTemplate("<h1>%FILE_NAME% %PAGE_COUNT%</h1>\n%PAGE_LABELS%", counted.header);
  ParseTemplate("<p id=%PAGE_NUM%>%FILE_SIZE% [%PAGE_TITLE%]\n", counted.pageHeader);
  ParseTemplate("</p>%FILE_SIZE%\n", counted.pageFooter);
  ParseTemplate("%PAGE_NUM% %FILE_SIZE% %PAGE_TITLE%\n", counted.footer);
  TemplateSet alike = counted;
  ParseTemplate("<p id=%PAGE_NUM%>%PAGE_COUNT% %FILE_NAME% [%PAGE_TITLE%]\n", alike.pageHeader);
  ParseTemplate("</p>\n", alike.pageFooter);
  // Runs of pictures in chunks: their boundaries fall where one thread puts them.
  TemplateSet countedChunks = counted;
  TemplateSet alikeChunks = alike;
  for (TemplateSet* chunked : {&countedChunks, &alikeChunks}) {
    ParseTemplate("<div c=%PAGE_NUM%>", chunked->chunkHeader);
    ParseTemplate("</div %PAGE_NUM% %FILE_SIZE%>\n", chunked->chunkFooter);
  }
  // Runs whose templates write alike are written by the workers with the pages.
  TemplateSet alikeChunksOnWorkers = alikeChunks;
  ParseTemplate("</div %PAGE_NUM% [%PAGE_TITLE%]>\n", alikeChunksOnWorkers.chunkFooter);
  test::ScratchFolder folder;
  Random random(6);
  {
    const std::string layout = GetParam();
    for (bool utf16 : {false, true}) {
      const std::string source = folder / "source.txt";
      const std::string bytes = GeneratedSource(layout, utf16, random);
      ASSERT_GT(bytes.size(), 4u << 20) << "large enough to be converted on threads";
      test::WriteFile(source, bytes);
      for (const TemplateSet* templates :
           {&counted, &alike, &countedChunks, &alikeChunks, &alikeChunksOnWorkers}) {
        const std::string one = folder / "one.html";
        const std::string four = folder / "four.html";
        ASSERT_EQ(ConvertFile(*templates, source.c_str(), one.c_str(),
                              {.encoding = OutputEncoding::CodePage932, .threads = 1}),
                  ConversionResult::Converted);
        ASSERT_EQ(ConvertFile(*templates, source.c_str(), four.c_str(),
                              {.encoding = OutputEncoding::CodePage932, .threads = 4}),
                  ConversionResult::Converted);
        const std::string expected = test::ReadFile(one);
        ASSERT_TRUE(expected == test::ReadFile(four))
            << layout << (utf16 ? " UTF-16LE" : " code page 932") << ", " << expected.size()
            << " bytes, " << (templates == &alike ? "templates alike" : "counted templates");
        // In parts, a run and the labels end with each part, where the threads cut them too.
        if (templates == &alikeChunksOnWorkers && layout == "split") {
          ExpectPartsAlikeOnThreads(*templates, source, folder / "parts.html");
        }
        if (!templates->chunkHeader.empty()) {
          // One run opens before each kChunkPages-th picture from the first, and each closes.
          size_t pages = 0, opened = 0, closed = 0;
          for (size_t at = 0; (at = expected.find("<p id=", at)) != std::string::npos; ++at)
            ++pages;
          for (size_t at = 0; (at = expected.find("<div c=", at)) != std::string::npos; ++at)
            ++opened;
          for (size_t at = 0; (at = expected.find("</div ", at)) != std::string::npos; ++at)
            ++closed;
          EXPECT_EQ(opened, (pages + kChunkPages - 1) / kChunkPages) << layout;
          EXPECT_EQ(closed, opened) << layout;
          if (pages > kChunkPages) {
            EXPECT_NE(expected.find("<div c=51>"), std::string::npos) << layout;
            EXPECT_NE(expected.find("</div 50 "), std::string::npos) << layout;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ThreadedDocument,
                         testing::Values("plain", "split", "bracket", "control", "mojie",
                                         "long-lines"));

// A part's labels in every run's template: the worker that writes the run makes them alone, not
// on the pool it works for, which would wait on itself.
TEST(CodePage932Document, WorkersWriteLabelsInRunsAsOneThreadDoes) {
  TemplateSet templates;
  ParseTemplate("<h1>%FILE_NAME% %PAGE_COUNT%</h1>\n", templates.header);
  ParseTemplate("<p id=%PAGE_NUM%>%PAGE_COUNT% [%PAGE_TITLE%]\n", templates.pageHeader);
  ParseTemplate("</p>\n", templates.pageFooter);
  ParseTemplate("<div c=%PAGE_NUM%>", templates.chunkHeader);
  ParseTemplate("</div %PAGE_NUM%>%PAGE_LABELS%\n", templates.chunkFooter);
  test::ScratchFolder folder;
  Random random(7);
  const std::string source = folder / "source.txt";
  const std::string bytes = GeneratedSource("split", false, random);
  ASSERT_GT(bytes.size(), 4u << 20) << "large enough to be converted on threads";
  test::WriteFile(source, bytes);
  ExpectPartsAlikeOnThreads(templates, source, folder / "parts.html");
}

}  // namespace
}  // namespace kvn
