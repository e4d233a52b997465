// Whole conversions through files: byte-exact documents, the skips, and the failures that must
// leave no output and no temporary file behind.
#include "core/conversion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/output_encoding.h"
#include "core/templates.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;

// Templates that use every variable; TIME stands between <t> and </t>.
class ConversionTest : public ::testing::Test {
 protected:
  // The literals end lines with a bare \n, while the expected documents hold \r\n. The page header
  // has no line end, so the page's text follows it directly. FILE_SIZE is 0 in the header and
  // holds the running count by the page footer.
  void SetUp() override {
    ParseTemplate("<h %FILE_NAME% %PAGE_COUNT% %PAGE_NUM% %FILE_SIZE%>\n", templates_.header);
    ParseTemplate("<p %PAGE_NUM%>", templates_.pageHeader);
    ParseTemplate("</p %FILE_SIZE%>\n", templates_.pageFooter);
    ParseTemplate("<f %PAGE_NUM% %FILE_SIZE%><t>%TIME%</t>\n", templates_.footer);
  }
  // The option picks the form of the output: with CodePage932 a kana is written as its two bytes,
  // with CLocale a decoded one becomes a numeric reference.
  static constexpr ConversionOptions kCLocale{.encoding = OutputEncoding::CLocale};
  static constexpr ConversionOptions kCodePage932{.encoding = OutputEncoding::CodePage932};

  // The output with the time checked and replaced by "TIME".
  static std::string WithoutTime(std::string html) {
    // The byte pairs are the weekdays from Sunday to Saturday in code page 932, expected under
    // both options. The regex is static so that it is compiled once.
    static const std::regex time(
        "<t>\\d{4}/\\d\\d/\\d\\d\\((\x93\xFA|\x8C\x8E|\x89\xCE|\x90\x85|\x96\xD8|\x8B\xE0|\x93\x79)"
        "\\) \\d\\d:\\d\\d:\\d\\d</t>");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(html, match, time)) << html;
    // The match holds iterators into html, so it must not be used after this replacement. The
    // guard is needed because a failed EXPECT_TRUE does not stop the function, and an empty match
    // has no position to replace.
    if (!match.empty()) html.replace(match.position(), match.length(), "<t>TIME</t>");
    return html;
  }

  // GoogleTest builds a new fixture for each test, so every test starts with an empty folder, and
  // Listing can be compared with an exact list of names.
  ScratchFolder folder_;
  TemplateSet templates_;
};

TEST_F(ConversionTest, EachSourceEncodingGivesTheSameDocument) {
  // Only the last extension goes, so b.c.txt gives b.c. The size 18 is 1 for a, 4 for &lt;, 2 for
  // the kana, 2 for the line break (though <br> has four bytes), 8 for both &gt; and 1 for x.
  const std::string expected =
      "<h b.c 1 0 0>\r\n<p 1>a&lt;\x82\xA0<br>&gt;&gt;x</p 18>\r\n<f 1 18><t>TIME</t>\r\n";
  struct Case {
    const char* name;
    std::string_view bytes;
  };
  // The UTF-16 texts hold zero bytes, so their lengths are given: a two-byte mark and eight units
  // make 18. The odd case adds one byte that forms no unit, and it must vanish from the page.
  const Case cases[] = {
      {"cp932", "a<\x82\xA0\r\n>>x"},
      {"utf16", std::string_view("\xFF\xFE"
                                 "a\0<\0\x42\x30\r\0\n\0>\0>\0x\0",
                                 18)},
      {"utf16odd", std::string_view("\xFF\xFE"
                                    "a\0<\0\x42\x30\r\0\n\0>\0>\0x\0\x01",
                                    19)},
      {"utf8",
       "\xEF\xBB\xBF"
       "a<\xE3\x81\x82\r\n>>x"},
  };
  for (const Case& c : cases) {
    const std::string source = folder_ / "b.c.txt";
    const std::string output = folder_ / "out.html";
    WriteFile(source, c.bytes);
    EXPECT_EQ(ConvertFile(templates_, source.c_str(), output.c_str(), kCodePage932),
              ConversionResult::Converted)
        << c.name;
    EXPECT_EQ(WithoutTime(ReadFile(output)), expected) << c.name;
    // The exact listing also shows that no temporary file stayed beside the output.
    EXPECT_EQ(folder_.Listing(), "b.c.txt out.html") << c.name;
  }
}

// Source names reach the page as HTML text; unmarked UTF-8 texts are decoded as UTF-8.
TEST_F(ConversionTest, NamesAndUnmarkedUtf8ThroughTheWholeConversion) {
  struct Case {
    std::string_view name;   // the source's file name
    std::string_view bytes;  // its content
    std::string_view html;   // the document
  };
  // In \x95\x5C the second byte equals a backslash but belongs to the character, so it must not be
  // taken for a separator. The size 16 for u.txt is 2 for the kana and 14 for the pair. In
  // bad.txt, \x82\xFF is no valid character, so a middle dot, \x81\x45, stands in for the lead
  // byte and \xFF follows by itself: 2 + 2 + 1 gives 5.
  const Case cases[] = {
      {"<b>.txt", "x", "<h &lt;b&gt; 1 0 0>\r\n<p 1>x</p 1>\r\n"},
      {"<img src=x onerror=alert(1)>.txt", "x",
       "<h &lt;img src=x onerror=alert(1)&gt; 1 0 0>\r\n<p 1>x</p 1>\r\n"},
      {"a&b\"'.txt", "x", "<h a&amp;b&quot;&#39; 1 0 0>\r\n<p 1>x</p 1>\r\n"},
      {"\xE8\xA1\xA8\xF0\x9F\x98\x80.txt", "x", "<h \x95\x5C&#x1f600; 1 0 0>\r\n<p 1>x</p 1>\r\n"},
      {"\x95\x5C.txt", "x", "<h \x95\x5C 1 0 0>\r\n<p 1>x</p 1>\r\n"},
      // valid UTF-8 without a mark: decoded as UTF-8, a pair as one reference
      {"u.txt", "\xE3\x81\x82\xF0\x9F\x98\x80", "<h u 1 0 0>\r\n<p 1>\x82\xA0&#x1f600;</p 16>\r\n"},
      {"a.txt", "plain", "<h a 1 0 0>\r\n<p 1>plain</p 5>\r\n"},
      // one bad byte: code page 932 throughout
      {"bad.txt", "\xE3\x81\x82\xFF", "<h bad 1 0 0>\r\n<p 1>\xE3\x81\x81\x45\xFF</p 5>\r\n"},
      {"kana.txt", "\x82\xA0\x81\x40", "<h kana 1 0 0>\r\n<p 1>\x82\xA0\x81\x40</p 4>\r\n"},
  };
  for (const Case& c : cases) {
    const std::string source = folder_ / std::string(c.name);
    const std::string output = folder_ / "out.html";
    WriteFile(source, c.bytes);
    EXPECT_EQ(ConvertFile(templates_, source.c_str(), output.c_str(), kCodePage932),
              ConversionResult::Converted)
        << c.name;
    const std::string html = WithoutTime(ReadFile(output));
    // The footer is cut off here, so the table needs to hold only the header and the page.
    EXPECT_EQ(html.substr(0, html.find("<f ")), c.html) << c.name;
    std::filesystem::remove(source);
  }
}

TEST_F(ConversionTest, TheCLocaleWritesReferencesAboveFF) {
  const std::string source = folder_ / "j";
  const std::string output = folder_ / "j.html";
  // The source is still read as code page 932; the C locale option changes only what is written.
  // The two references count as 14 in FILE_SIZE, though they take 16 bytes.
  WriteFile(source, "\x82\xA0\xE9");  // あ, then a lone lead byte
  ASSERT_EQ(ConvertFile(templates_, source.c_str(), output.c_str(), kCLocale),
            ConversionResult::Converted);
  EXPECT_EQ(WithoutTime(ReadFile(output)),
            "<h j 1 0 0>\r\n<p 1>&#x3042;&#x30fb;</p 14>\r\n<f 1 14><t>TIME</t>\r\n");
}

TEST_F(ConversionTest, SkipsAndFailuresLeaveNoOutput) {
  const std::string output = folder_ / "o.html";
  struct Case {
    const char* name;
    std::string_view bytes;
    ConversionResult result;
  };
  // A mark is not text: a source with nothing after it, or with a single byte that makes no UTF-16
  // unit, counts as empty.
  const Case cases[] = {
      {"empty", "", ConversionResult::SkippedEmpty},
      {"mark only", "\xFF\xFE", ConversionResult::SkippedEmpty},
      {"mark and odd byte", "\xFF\xFE\x41", ConversionResult::SkippedEmpty},
      {"utf-8 mark only", "\xEF\xBB\xBF", ConversionResult::SkippedEmpty},
      {"big endian", "\xFE\xFF\0a", ConversionResult::SkippedBigEndian},
  };
  for (const Case& c : cases) {
    const std::string source = folder_ / "s.txt";
    WriteFile(source, c.bytes);
    EXPECT_EQ(ConvertFile(templates_, source.c_str(), output.c_str(), kCLocale), c.result)
        << c.name;
    // o.html must be absent after each round, as must any temporary file; s.txt is simply
    // rewritten by the next case.
    EXPECT_EQ(folder_.Listing(), "s.txt") << c.name;
  }
  const std::string missing = folder_ / "missing.txt";
  EXPECT_EQ(ConvertFile(templates_, missing.c_str(), output.c_str(), kCLocale),
            ConversionResult::SkippedNoSource);
  // A folder exists but cannot be read as a file, so it gives a different result from a missing
  // path. A null source counts as missing.
  const std::string sub = folder_ / "sub";
  std::filesystem::create_directory(sub);
  EXPECT_EQ(ConvertFile(templates_, sub.c_str(), output.c_str(), kCLocale),
            ConversionResult::SourceUnreadable);
  EXPECT_EQ(ConvertFile(templates_, nullptr, output.c_str(), kCLocale),
            ConversionResult::SkippedNoSource);
  EXPECT_EQ(folder_.Listing(), "s.txt sub");
}

TEST_F(ConversionTest, AFailedWriteKeepsTheEarlierOutput) {
  const std::string source = folder_ / "s.txt";
  WriteFile(source, "new");
  // The output's folder does not exist: nothing can be created there.
  const std::string nowhere = folder_ / "no/such/folder/o.html";
  EXPECT_EQ(ConvertFile(templates_, source.c_str(), nowhere.c_str(), kCLocale),
            ConversionResult::OutputNotWritable);
  // A folder stands at the output path: the rename over it fails and the temporary goes.
  const std::string taken = folder_ / "taken.html";
  std::filesystem::create_directory(taken);
  // The file inside shows that the failed rename left the folder's content alone.
  WriteFile(taken + "/keep", "old");
  EXPECT_EQ(ConvertFile(templates_, source.c_str(), taken.c_str(), kCLocale),
            ConversionResult::WriteFailed);
  // Listing names only the top level, so keep does not appear, and a leftover temporary would.
  EXPECT_EQ(folder_.Listing(), "s.txt taken.html");
  EXPECT_EQ(ReadFile(taken + "/keep"), "old");
}

TEST_F(ConversionTest, ReplacesAnEarlierOutputWhole) {
  const std::string source = folder_ / "s.txt";
  const std::string output = folder_ / "s.html";
  WriteFile(source, "x");
  // The old output is far longer than the new page, so any tail left from it would break the exact
  // comparison below.
  WriteFile(output, std::string(100000, 'o'));
  ASSERT_EQ(ConvertFile(templates_, source.c_str(), output.c_str(), kCLocale),
            ConversionResult::Converted);
  EXPECT_EQ(WithoutTime(ReadFile(output)), "<h s 1 0 0>\r\n<p 1>x</p 1>\r\n<f 1 1><t>TIME</t>\r\n");
  // The permissions of a plain creation, not those of a private temporary file.
  const std::string plain = folder_ / "plain";
  // A file created in the ordinary way serves as the measure, since the default permissions depend
  // on the process's umask.
  WriteFile(plain, "");
  EXPECT_EQ(std::filesystem::status(output).permissions(),
            std::filesystem::status(plain).permissions());
}

TEST_F(ConversionTest, NeverReplacesItsOwnSource) {
  const std::string source = folder_ / "s.html";
  WriteFile(source, "keep");
  EXPECT_EQ(ConvertFile(templates_, source.c_str(), source.c_str(), kCLocale),
            ConversionResult::OutputIsSource);
  const std::string link = folder_ / "link.html";
  // The hard link and the /./ path name the same file with different strings, so comparing path
  // texts would miss both; the check has to go by the file itself.
  std::filesystem::create_hard_link(source, link);
  const std::string dotted = folder_.path().string() + "/./s.html";
  EXPECT_EQ(ConvertFile(templates_, source.c_str(), link.c_str(), kCLocale),
            ConversionResult::OutputIsSource);
  EXPECT_EQ(ConvertFile(templates_, dotted.c_str(), source.c_str(), kCLocale),
            ConversionResult::OutputIsSource);
  // Replacing the source would have put a page here, so the old content shows that nothing was
  // written through any of the three names.
  EXPECT_EQ(ReadFile(source), "keep");
  EXPECT_EQ(folder_.Listing(), "link.html s.html");
}

TEST_F(ConversionTest, NothingCarriesOverBetweenConversions) {
  const std::string first = folder_ / "first.txt";
  const std::string second = folder_ / "second";
  WriteFile(first, "aaaa");
  // The second text is shorter and has another name: a size carried over would show 5 instead of
  // 1, and a page count carried over would show in the header.
  WriteFile(second, "b");
  const std::string output = folder_ / "o.html";
  ASSERT_EQ(ConvertFile(templates_, first.c_str(), output.c_str(), kCLocale),
            ConversionResult::Converted);
  ASSERT_EQ(ConvertFile(templates_, second.c_str(), output.c_str(), kCLocale),
            ConversionResult::Converted);
  EXPECT_EQ(WithoutTime(ReadFile(output)),
            "<h second 1 0 0>\r\n<p 1>b</p 1>\r\n<f 1 1><t>TIME</t>\r\n");
}

TEST_F(ConversionTest, ConvertTextTakesAtMostMaxLengthUnits) {
  const std::string output = folder_ / "t.html";
  struct Case {
    const char* text;
    uint32_t maxLength;
    const char* page;  // nullptr: no output
  };
  // The limit is an upper bound: 2 cuts abc to ab, while 100 still stops at the terminating zero.
  // A limit of 0 or an empty text leaves nothing to convert, so no output is made.
  const Case cases[] = {
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 100, "abc"},
      {"abc", 0, nullptr},
      {"", 5, nullptr},
      {"\xEF\xBB\xBF"
       "a",
       9,
       "\xEF\xBB\xBF"
       "a"},                             // never decoded: the mark is three units
      {"\x82\xA0<", 9, "\x82\xA0&lt;"},  // the host's bytes pass through
  };
  for (const Case& c : cases) {
    // Without this, the page of an earlier case would still be there and the check for no output
    // would fail. Removing a file that does not exist is no error.
    std::filesystem::remove(output);
    const ConversionResult result =
        ConvertText(templates_, output.c_str(), c.text, c.maxLength, kCLocale);
    if (c.page == nullptr) {
      EXPECT_EQ(result, ConversionResult::SkippedEmpty) << c.text;
      EXPECT_FALSE(test::Exists(output)) << c.text;
      continue;
    }
    EXPECT_EQ(result, ConversionResult::Converted) << c.text;
    const std::string html = WithoutTime(ReadFile(output));
    // With no source file, "from String" takes the place of the name. Searching up to </p makes
    // sure the page ends right after the expected text.
    EXPECT_NE(html.find(std::string("<h from String 1 0 0>\r\n<p 1>") + c.page + "</p"),
              std::string::npos)
        << html;
  }
  EXPECT_EQ(ConvertText(templates_, output.c_str(), nullptr, 5, kCLocale),
            ConversionResult::SkippedEmpty);
}

TEST_F(ConversionTest, ConvertTextDecodesCodePage932WhenSelected) {
  const std::string output = folder_ / "t.html";
  // maxLength counts bytes: the host's buffer may end right after them.
  ASSERT_EQ(ConvertText(templates_, output.c_str(), "\x82\xA0\x82\xA2z", 4, kCodePage932),
            ConversionResult::Converted);
  EXPECT_EQ(WithoutTime(ReadFile(output)),
            "<h from String 1 0 0>\r\n<p 1>\x82\xA0\x82\xA2</p 4>\r\n<f 1 4><t>TIME</t>\r\n");
}

}  // namespace
}  // namespace kvn
