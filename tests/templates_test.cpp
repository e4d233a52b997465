// Template parsing, text-mode reading and writing with the variables filled in.
#include "core/templates.h"

#include <gtest/gtest.h>

#include "core/conversion.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

struct WriteCase {
  std::string_view templateText;  // as read, after the text-mode rules
  std::string_view written;
};

// Writes `templateText` for the third page of five of "b.c", with 42 counted so far.
std::string Render(std::string_view templateText) {
  SegmentList segments;
  ParseTemplate(templateText, segments);
  gConversionState = ConversionState{"b.c", 42, 5, 3};
  MemorySink sink;
  WriteSegments(sink, segments);
  return sink.str();
}

TEST(WriteSegments, FillsVariables) {
  const WriteCase cases[] = {
      {"100%%", "100%"},
      {"%%FILE_NAME%%", "%FILE_NAME%"},
      {"%%%PAGE_NUM%", "%3"},
      {"%PAGE_NUM%%%", "3%"},
      {"Page %PAGE_NUM% of %PAGE_COUNT%", "Page 3 of 5"},
      {"%FILE_NAME%:%FILE_SIZE%", "b.c:42"},
      {"%page_num%|% PAGE_NUM%|", "||"},
      {"50% off, 20% more", "50 more"},
      {"a%PAGE_NUM", "a"},  // still open at the end: dropped
      {"a%", "a"},
      {std::string_view("x%PAGE_NUM\0junk%y", 17), "x3y"},  // the name ends at its zero byte
      {std::string_view("ab\0cd%PAGE_NUM%ef", 17), "ab3ef"},
      {"line\nnext", "line\r\nnext"},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(Render(c.templateText), c.written) << c.templateText;
}

TEST(WriteSegments, LongNamesAreDroppedWhole) {
  const std::string longName(129, 'A');
  EXPECT_EQ(Render("a%" + longName + "%b%PAGE_NUM%"), "ab3");
  EXPECT_EQ(Render("a%" + std::string(100000, 'x') + "%b"), "ab");
}

TEST(WriteSegments, NumbersAreFullUnsignedDecimals) {
  SegmentList segments;
  ParseTemplate("%FILE_SIZE% %PAGE_COUNT% %PAGE_NUM%", segments);
  gConversionState = ConversionState{"", 18446744073709551615u, 4294967296u, 2147483648u};
  MemorySink sink;
  WriteSegments(sink, segments);
  EXPECT_EQ(sink.str(), "18446744073709551615 4294967296 2147483648");
}

TEST(ParseTemplate, SegmentsAsTheyAreKept) {
  SegmentList segments;
  ParseTemplate("", segments);
  ASSERT_EQ(segments.size(), 1u);  // an empty file is one empty literal
  EXPECT_EQ(segments[0].kind, TemplateSegment::Literal);
  EXPECT_EQ(segments[0].text, "");

  ParseTemplate("%PAGE_NUM%%TIME%x%nope%y", segments);
  ASSERT_EQ(segments.size(), 5u);
  EXPECT_EQ(segments[0].text, "");  // the empty literal before the first reference
  EXPECT_EQ(segments[1].variable, PAGE_NUM);
  EXPECT_EQ(segments[2].variable, TIME);
  EXPECT_EQ(segments[3].text, "x");
  EXPECT_EQ(segments[4].text, "y");
}

TEST(ReadAsTextMode, FoldsCrLfAndStopsAt1A) {
  EXPECT_EQ(ReadAsTextMode("a\r\nb\rc\n"), "a\nb\rc\n");
  EXPECT_EQ(ReadAsTextMode("a\r\r\nb"), "a\r\nb");
  EXPECT_EQ(ReadAsTextMode("ab\x1A"
                           "cd"),
            "ab");
  EXPECT_EQ(ReadAsTextMode("\xFF\r"), "\xFF\r");
}

TEST(LoadTemplate, ReadsFilesByTextModeRules) {
  test::ScratchFolder folder;
  SegmentList segments;
  ParseTemplate("stale", segments);
  LoadTemplate((folder / "missing.html").c_str(), segments);
  EXPECT_TRUE(segments.empty());  // a missing file empties the slot

  test::WriteFile(folder / "crlf.html", "<p>%PAGE_NUM%</p>\r\n\x1A%PAGE_NUM%");
  test::WriteFile(folder / "lf.html", "<p>%PAGE_NUM%</p>\n");
  for (const char* name : {"crlf.html", "lf.html"}) {
    LoadTemplate((folder / name).c_str(), segments);
    gConversionState = ConversionState{};
    gConversionState.pageNum = 7;
    MemorySink sink;
    WriteSegments(sink, segments);
    EXPECT_EQ(sink.str(), "<p>7</p>\r\n") << name;
  }
}

TEST(WriteLocalTime, FormatsWithTheWeekdayKanji) {
  MemorySink sink;
  WriteLocalTime(sink, platform::LocalDateTime{2024, 3, 5, 2, 9, 7, 3});
  EXPECT_EQ(sink.str(), "2024/03/05(\x89\xCE) 09:07:03");
  const char* const kanji[] = {"\x93\xFA", "\x8C\x8E", "\x89\xCE", "\x90\x85",
                               "\x96\xD8", "\x8B\xE0", "\x93\x79"};
  for (int weekday = 0; weekday < 7; ++weekday) {
    MemorySink day;
    WriteLocalTime(day, platform::LocalDateTime{2024, 12, 31, weekday, 23, 59, 59});
    EXPECT_EQ(day.str(), std::string("2024/12/31(") + kanji[weekday] + ") 23:59:59");
  }
}

}  // namespace
}  // namespace kvn
