// Template parsing, text-mode reading and writing with the variables filled in.
#include "core/templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/html_text.h"
#include "core/output_encoding.h"
#include "core/platform.h"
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
  MemorySink sink;
  WriteSegments(sink, segments, ConversionState{"b.c", 42, 5, 3});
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

// Short literals are copied as fixed blocks and held with their line ends as written: every length
// around the block's size, line feeds at both ends, beside variables and alone.
TEST(WriteSegments, LiteralsOfEveryLengthAreWrittenWhole) {
  for (size_t length = 1; length <= 140; ++length) {
    std::string literal;
    std::string expected;
    for (size_t k = 0; k < length; ++k) {
      const char c = (k % 7 == 0 || k + 1 == length) ? '\n' : static_cast<char>('a' + k % 26);
      literal += c;
      expected += c == '\n' ? "\r\n" : std::string(1, c);
    }
    EXPECT_EQ(Render(literal), expected) << length;
    EXPECT_EQ(Render(literal + "%PAGE_NUM%" + literal), expected + "3" + expected) << length;
  }
}

// Where the written form would not fit the segments' offsets, the literals stay as read and are
// written by the sink's line-end rule.
TEST(WriteSegments, LiteralsHeldAsReadAreWrittenTheSame) {
  SegmentList segments;
  segments.text = "a\nb";
  TemplateSegment literal;
  literal.length = 3;
  TemplateSegment number;
  number.kind = TemplateSegment::Variable;
  number.variable = PAGE_NUM;
  segments.segments = {literal, number, literal};
  MemorySink sink;
  WriteSegments(sink, segments, ConversionState{"b.c", 42, 5, 3});
  EXPECT_EQ(sink.str(), "a\r\nb3a\r\nb");
}

TEST(WriteSegments, LongNamesAreDroppedWhole) {
  const std::string longName(129, 'A');
  EXPECT_EQ(Render("a%" + longName + "%b%PAGE_NUM%"), "ab3");
  EXPECT_EQ(Render("a%" + std::string(100000, 'x') + "%b"), "ab");
}

TEST(WriteSegments, NumbersAreFullUnsignedDecimals) {
  SegmentList segments;
  ParseTemplate("%FILE_SIZE% %PAGE_COUNT% %PAGE_NUM%", segments);
  MemorySink sink;
  WriteSegments(sink, segments,
                ConversionState{"", 18446744073709551615u, 4294967296u, 2147483648u});
  EXPECT_EQ(sink.str(), "18446744073709551615 4294967296 2147483648");
}

// Numbers are kept from one header to the next and stepped: every carry, a step down, a jump, and
// the largest number after the one before it.
TEST(WriteSegments, NumbersOfHeadersInTurn) {
  SegmentList segments;
  ParseTemplate("%PAGE_NUM%/%PAGE_COUNT% %PAGE_NUM%,", segments);
  std::vector<uint64_t> numbers;
  for (uint64_t n = 1; n <= 1001; ++n) numbers.push_back(n);
  for (const uint64_t n : {7u, 6u, 99999u, 100000u, 3u}) numbers.push_back(n);
  numbers.push_back(18446744073709551614u);
  numbers.push_back(18446744073709551615u);
  for (const uint64_t count : {1001u, 12u}) {
    for (const uint64_t n : numbers) {
      MemorySink sink;
      WriteSegments(sink, segments, ConversionState{"", 0, count, n});
      const std::string digits = std::to_string(n);
      ASSERT_EQ(sink.str(), digits + "/" + std::to_string(count) + " " + digits + ",");
    }
  }
}

TEST(ParseTemplate, SegmentsAreSpansOfTheTemplatesOwnBytes) {
  SegmentList segments;
  ParseTemplate("", segments);
  EXPECT_TRUE(segments.empty());  // an empty literal writes nothing and is not kept

  ParseTemplate("%PAGE_NUM%%TIME%x%nope%y%%z%PAGE_TITLE%%PAGE_INDEX%", segments);
  ASSERT_EQ(segments.size(), 6u);
  EXPECT_EQ(segments[0].variable, PAGE_NUM);
  EXPECT_EQ(segments[1].variable, TIME);
  EXPECT_EQ(segments.LiteralOf(segments[2]), "x");
  EXPECT_EQ(segments.LiteralOf(segments[3]), "y%z");  // an unknown name leaves two stretches
  EXPECT_EQ(segments[4].variable, PAGE_TITLE);
  EXPECT_EQ(segments[5].variable, PAGE_INDEX);
  EXPECT_EQ(segments.text.substr(0, 4), "xy%z");  // the literal bytes, held once

  ParseTemplate("a\n%PAGE_NUM%\n", segments);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments.LiteralOf(segments[0]), "a\r\n");  // held as written
  EXPECT_EQ(segments.LiteralOf(segments[2]), "\r\n");
}

// A number with no name is no variable, even for a name that a zero byte cuts to nothing.
TEST(ParseTemplate, OnlyNamedNumbersAreVariables) {
  SegmentList segments;
  ParseTemplate(std::string_view("%PAGE_LABELS%%\0X%", 17), segments);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].variable, PAGE_LABELS);
}

TEST(ParseTemplate, ALiteralEndsAtItsZeroByte) {
  SegmentList segments;
  ParseTemplate(std::string_view("ab\0cd%%e%PAGE_NUM%f\0g", 20), segments);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments.LiteralOf(segments[0]), "ab");
  EXPECT_EQ(segments.LiteralOf(segments[2]), "f");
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
  EXPECT_EQ(LoadTemplate((folder / "missing.html").c_str(), segments), TemplateLoadStatus::Missing);
  EXPECT_TRUE(segments.empty());  // a missing file empties the slot
  ParseTemplate("stale", segments);
  EXPECT_EQ(LoadTemplate(folder.path().string().c_str(), segments),
            TemplateLoadStatus::Unreadable);  // a folder cannot be read
  EXPECT_TRUE(segments.empty());

  test::WriteFile(folder / "crlf.html", "<p>%PAGE_NUM%</p>\r\n\x1A%PAGE_NUM%");
  test::WriteFile(folder / "lf.html", "<p>%PAGE_NUM%</p>\n");
  for (const char* name : {"crlf.html", "lf.html"}) {
    EXPECT_EQ(LoadTemplate((folder / name).c_str(), segments), TemplateLoadStatus::Loaded);
    ConversionState state;
    state.pageNum = 7;
    MemorySink sink;
    WriteSegments(sink, segments, state);
    EXPECT_EQ(sink.str(), "<p>7</p>\r\n") << name;
  }
}

// Offsets into a template are 32-bit: a larger one is refused by its size at the open, before it
// is read (a sparse file, so the test writes nothing of it).
TEST(LoadTemplate, RefusesATemplateOver4GiBBeforeReadingIt) {
  test::ScratchFolder folder;
  const auto path = folder / "huge.html";
  test::WriteFile(path, "%PAGE_NUM%");
  std::filesystem::resize_file(path, uint64_t{UINT32_MAX} + 1);
  SegmentList segments;
  platform::NoteFailure(platform::Failure{});
  EXPECT_EQ(LoadTemplate(path.c_str(), segments), TemplateLoadStatus::Unreadable);
  EXPECT_EQ(platform::LastFailure().kind, platform::FailureKind::NoMemory);
  EXPECT_TRUE(segments.empty());
}

TEST(WriteNameText, NamesAreHtmlText) {
  struct Case {
    std::string_view name;
    PathStyle style;
    OutputEncoding encoding;
    std::string_view written;
  };
  constexpr auto P = PathStyle::Posix;
  constexpr auto W = PathStyle::Windows;
  constexpr auto C = OutputEncoding::CLocale;
  constexpr auto J = OutputEncoding::CodePage932;
  constexpr auto U = OutputEncoding::Utf8;
  const Case cases[] = {
      {"plain", P, J, "plain"},
      {"<img src=x onerror=alert(1)>", P, J, "&lt;img src=x onerror=alert(1)&gt;"},
      {"a&b\"c'd", W, J, "a&amp;b&quot;c&#39;d"},
      {"\xE8\xA1\xA8<", P, J, "\x95\x5C&lt;"},         // UTF-8 Japanese into code page 932
      {"\xE8\xA1\xA8", P, C, "&#x8868;"},              // and into the "C" locale
      {"\xC3\xA9", P, C, "&#x00e9;"},                  // so is U+00E9: no byte of that page
      {"\xE0\xB8\x81", P, J, "&#x0e01;"},              // Thai: code page 932 lacks it
      {"\xF0\x9F\x98\x80", P, J, "&#x1f600;"},         // one reference above U+FFFF
      {"\x95\x5C\xFF&", P, J, "\x95\x5C\xFF&amp;"},    // not UTF-8: the bytes as they are
      {"\x83\x5C\x83\x74", W, J, "\x83\x5C\x83\x74"},  // Windows: 5C trail bytes stay
      {"\xE8\xA1\xA8", W, J, "\xE8\xA1\xA8"},          // Windows names are never decoded
      {"a\x01b\nc", P, J, "a\x01b\r\nc"},              // control characters stay
      {"\xC3\xA9\x01", P, C, "&#x00e9;\x01"},
      {"\x95\x5C\xE9", P, C, "\x95\x5C\xE9"},  // not UTF-8: the bytes as they are
      {std::string_view("ab\0cd", 5), P, J, "ab"},
      // A UTF-8 page: UTF-8 names as they are, other bytes (and Windows names) read as code page
      // 932, so that the page stays UTF-8.
      {"\xE8\xA1\xA8<\xF0\x9F\x98\x80", P, U, "\xE8\xA1\xA8&lt;\xF0\x9F\x98\x80"},
      {"\x95\x5C&", P, U, "\xE8\xA1\xA8&amp;"},
      {"\x83\x5C\x83\x74\n", W, U, "\xE3\x82\xBD\xE3\x83\x95\r\n"},
      {"\xE8\xA1\xA8", W, U, "\xE9\x99\xA6\xEF\xBD\xA8"},  // Windows: code page 932 bytes
      {"a\x01b'", W, U, "a\x01b&#39;"},
  };
  for (const Case& c : cases) {
    MemorySink sink;
    WriteNameText(sink, c.encoding, c.name, c.style);
    EXPECT_EQ(sink.str(), c.written) << c.name;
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
  // A UTF-8 page has the same kanji in UTF-8.
  const char* const utf8Kanji[] = {"日", "月", "火", "水", "木", "金", "土"};
  for (int weekday = 0; weekday < 7; ++weekday) {
    MemorySink day;
    WriteLocalTime(day, platform::LocalDateTime{2024, 12, 31, weekday, 23, 59, 59},
                   OutputEncoding::Utf8);
    EXPECT_EQ(day.str(), std::string("2024/12/31(") + utf8Kanji[weekday] + ") 23:59:59");
  }
}

// %TIME% in turn on pages of either encoding, as one thread of a batch writes it: each page has
// its own encoding's weekday, however often the time is made within one second.
TEST(WriteSegments, TheTimeInTurnInEitherEncoding) {
  SegmentList segments;
  ParseTemplate("%TIME%", segments);
  const std::regex utf8(
      "\\d{4}/\\d\\d/\\d\\d\\((\xE6\x97\xA5|\xE6\x9C\x88|\xE7\x81\xAB|"
      "\xE6\xB0\xB4|\xE6\x9C\xA8|\xE9\x87\x91|\xE5\x9C\x9F)\\) \\d\\d:\\d\\d:\\d\\d");
  const std::regex cp932(
      "\\d{4}/\\d\\d/\\d\\d\\((\x93\xFA|\x8C\x8E|\x89\xCE|\x90\x85|"
      "\x96\xD8|\x8B\xE0|\x93\x79)\\) \\d\\d:\\d\\d:\\d\\d");
  for (const OutputEncoding encoding :
       {OutputEncoding::Utf8, OutputEncoding::Utf8, OutputEncoding::CodePage932,
        OutputEncoding::CodePage932, OutputEncoding::Utf8, OutputEncoding::CLocale}) {
    ConversionState state;
    state.encoding = encoding;
    MemorySink sink;
    WriteSegments(sink, segments, state);
    EXPECT_TRUE(std::regex_match(sink.str(), encoding == OutputEncoding::Utf8 ? utf8 : cp932))
        << sink.str();
  }
}

}  // namespace
}  // namespace kvn
