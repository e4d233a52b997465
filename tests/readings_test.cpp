// The four collection readings, driven by tables written in a readable notation: {CR}, {LF}, {1}
// and {2} stand for U+000D, U+000A, U+0001 and U+0002, every other character for itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/collection.h"
#include "readings/readings.h"
#include "tests/test_support.h"

namespace {

using kvn::PageList;

using kvn::test::Units;

std::string Notation(std::u16string_view units) {
  return kvn::test::Show(units);
}

// A page as units, so that pages compare by content; no title is distinct from an empty one.
struct PageUnits {
  std::optional<std::u16string> title;
  std::u16string text;
  bool operator==(const PageUnits&) const = default;
};

void PrintTo(const PageUnits& page, std::ostream* os) {
  *os << "(" << (page.title ? "\"" + Notation(*page.title) + "\"" : std::string("no title"))
      << ", \"" << Notation(page.text) << "\")";
}

// An expected page in the notation; a null title means the page has none.
struct Expected {
  const char* title;
  const char* text;
};

struct Row {
  const char* input;
  std::vector<Expected> pages;
  const char* after = nullptr;  // the text once read; null when it must be unchanged
};

std::vector<PageUnits> ToUnits(const std::vector<Expected>& pages) {
  std::vector<PageUnits> units;
  for (const Expected& page : pages) {
    units.push_back(
        {page.title ? std::optional(Units(page.title)) : std::nullopt, Units(page.text)});
  }
  return units;
}

bool Inside(const char16_t* span, uint64_t spanLength, const char16_t* text, uint64_t length) {
  const auto at = reinterpret_cast<uintptr_t>(span);
  const auto base = reinterpret_cast<uintptr_t>(text);
  if (at < base || (at - base) % sizeof(char16_t) != 0) return false;
  const uint64_t offset = (at - base) / sizeof(char16_t);
  return offset <= length && spanLength <= length - offset;
}

using Reader = void (*)(PageList&, char16_t*, uint64_t);

void Split(PageList& pages, char16_t* text, uint64_t length) {
  kvn::ReadSplitLines(pages, text, length);
}
void Bracket(PageList& pages, char16_t* text, uint64_t length) {
  kvn::ReadBracketTitles(pages, text, length);
}
void Control(PageList& pages, char16_t* text, uint64_t length) {
  kvn::ReadControlMarks(pages, text, length);
}
void Mojie(PageList& pages, char16_t* text, uint64_t length) {
  kvn::ReadTaggedList(pages, text, length, u"[MojieName=");
}
void ListName(PageList& pages, char16_t* text, uint64_t length) {
  kvn::ReadTaggedList(pages, text, length, u"[ListName=");
}

struct Result {
  std::vector<PageUnits> pages;
  std::u16string after;
};

// Reads the first `length` units of `input` from a buffer of exactly the input's size, so that a
// sanitizer catches any access past it, and checks that every span lies within `length`.
Result ReadUnits(Reader read, const std::u16string& input, uint64_t length) {
  auto buffer = std::make_unique<char16_t[]>(input.size());
  std::memcpy(buffer.get(), input.data(), input.size() * sizeof(char16_t));
  PageList pages;
  read(pages, buffer.get(), length);
  // Every walk over a text yields the same pages: a conversion reads its collection more than once.
  PageList again;
  read(again, buffer.get(), length);
  EXPECT_EQ(again.pages.size(), pages.pages.size());
  for (size_t i = 0; i < std::min(again.pages.size(), pages.pages.size()); ++i) {
    EXPECT_EQ(again.pages[i].text, pages.pages[i].text);
    EXPECT_EQ(again.pages[i].textLength, pages.pages[i].textLength);
    EXPECT_EQ(again.pages[i].title, pages.pages[i].title);
    EXPECT_EQ(again.pages[i].titleLength, pages.pages[i].titleLength);
  }

  Result result;
  for (const kvn::Page& page : pages.pages) {
    // A span outside the text is reported and not copied, so the failure reads no stray memory.
    if (!Inside(page.text, page.textLength, buffer.get(), length) ||
        (page.title != nullptr && !Inside(page.title, page.titleLength, buffer.get(), length))) {
      ADD_FAILURE() << "page " << result.pages.size() << " has a span outside the text";
      continue;
    }
    EXPECT_TRUE(page.title != nullptr || page.titleLength == 0);
    std::optional<std::u16string> title;
    if (page.title != nullptr) title.emplace(page.title, page.titleLength);
    result.pages.push_back({std::move(title), std::u16string(page.text, page.textLength)});
  }
  result.after.assign(buffer.get(), input.size());
  return result;
}

void Check(Reader read, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    const std::u16string input = Units(row.input);
    const Result result = ReadUnits(read, input, input.size());
    EXPECT_EQ(result.pages, ToUnits(row.pages));
    EXPECT_EQ(Notation(result.after), Notation(row.after ? Units(row.after) : input));
  }
}

std::u16string Repeat(std::string_view notation, size_t count) {
  const std::u16string once = Units(notation);
  std::u16string units;
  units.reserve(once.size() * count);
  for (size_t k = 0; k < count; ++k) units += once;
  return units;
}

TEST(SplitLinesTest, Pages) {
  Check(Split,
        {
            {"A{CR}{LF}[SPLIT]{CR}{LF}B", {{nullptr, "A"}, {nullptr, "B"}}},
            {"A{LF}[SPLIT]{LF}B", {{nullptr, "A"}, {nullptr, "B"}}},
            {"A{CR}[SPLIT]{CR}B", {{nullptr, "A"}, {nullptr, "B"}}},
            // Case is ignored, and so is the rest of the separator line.
            {"A{CR}{LF}[sPlIt] 2{CR}{LF}B", {{nullptr, "A"}, {nullptr, "B"}}},
            {"A{CR}{LF}[SPLIT]{CR}{LF}B{CR}{LF}[SPLIT]{CR}{LF}C",
             {{nullptr, "A"}, {nullptr, "B"}, {nullptr, "C"}}},
            // One trailing line break is left out of the last page, no more.
            {"A{CR}{LF}[SPLIT]{CR}{LF}B{CR}", {{nullptr, "A"}, {nullptr, "B"}}},
            {"A{CR}{LF}[SPLIT]{CR}{LF}B{CR}{LF}{CR}{LF}", {{nullptr, "A"}, {nullptr, "B{CR}{LF}"}}},
            {"A{CR}{LF}[SPLIT]{CR}{LF}B{LF}{CR}", {{nullptr, "A"}, {nullptr, "B{LF}"}}},
            // Empty pages are dropped.
            {"A{CR}{LF}[SPLIT]{CR}{LF}{CR}{LF}", {{nullptr, "A"}}},
            {"A{CR}{LF}[SPLIT]{CR}", {{nullptr, "A"}}},
            {"{CR}{LF}[SPLIT]{CR}{LF}A", {{nullptr, "A"}}},
            {"A{CR}{LF}[SPLIT]{CR}{LF}{CR}{LF}[SPLIT]{CR}{LF}B", {{nullptr, "A"}, {nullptr, "B"}}},
            {"A{CR}{LF}[SPLIT]{CR}{LF}{CR}{LF}B", {{nullptr, "A"}, {nullptr, "{CR}{LF}B"}}},
            // A separator on the last line: what follows the mark is a page unless it ends in "]".
            {"A{CR}{LF}[SPLIT]", {{nullptr, "A"}}},
            {"A{CR}{LF}[SPLIT]x", {{nullptr, "A"}, {nullptr, "[SPLIT]x"}}},
            {"A{CR}{LF}[SPLIT]x]", {{nullptr, "A"}}},
            {"A{CR}{LF}[SPLIT]{CR}{LF}B]", {{nullptr, "A"}, {nullptr, "B]"}}},
            // A "[SPLIT]" with no line break of the current page before it is page text.
            {"A{CR}{LF}[SPLIT]{CR}{LF}[SPLIT]{CR}{LF}B",
             {{nullptr, "A"}, {nullptr, "[SPLIT]{CR}{LF}B"}}},
            {"A{CR}{LF}[SPLIT]{CR}{LF}[SPLIT]{CR}{LF}B]", {{nullptr, "A"}}},
            {"[SPLIT]{CR}{LF}A{CR}{LF}[SPLIT]{CR}{LF}B",
             {{nullptr, "[SPLIT]{CR}{LF}A"}, {nullptr, "B"}}},
            {"[SPLIT]{CR}{LF}A]", {}},
            // The mark must follow the line break directly, and whole.
            {"A{CR}{LF} [SPLIT]{CR}{LF}B", {{nullptr, "A{CR}{LF} [SPLIT]{CR}{LF}B"}}},
            {"A{CR}{LF}[SPLI", {{nullptr, "A{CR}{LF}[SPLI"}}},
            // Only the line break directly before the mark leaves the page.
            {"A{CR}{CR}{LF}[SPLIT]{CR}{LF}B", {{nullptr, "A{CR}"}, {nullptr, "B"}}},
            {"A{LF}{CR}[SPLIT]{LF}B", {{nullptr, "A{LF}"}, {nullptr, "B"}}},
            // The separator line ends at the LF; the CR after it begins the next page.
            {"A{CR}{LF}[SPLIT]{LF}{CR}B", {{nullptr, "A"}, {nullptr, "{CR}B"}}},
        });
}

TEST(BracketTitlesTest, Pages) {
  Check(Bracket,
        {
            {"[AA][one]{CR}{LF}X{CR}{LF}[AA][two]{CR}{LF}Y", {{"one", "X"}, {"two", "Y"}}},
            {"[aa][one]{LF}X{LF}[Aa][two]{LF}Y", {{"one", "X"}, {"two", "Y"}}},
            {"[AA][one]{CR}X{CR}[AA][two]{CR}Y", {{"one", "X"}, {"two", "Y"}}},
            // One trailing line break is left out of the last page.
            {"[AA][one]{CR}{LF}X{CR}{LF}[AA][two]{CR}{LF}Y{CR}{LF}{CR}{LF}",
             {{"one", "X"}, {"two", "Y{CR}{LF}"}}},
            {"[AA][one]{CR}{LF}X{CR}{LF}[AA][two]{CR}{LF}{CR}{LF}", {{"one", "X"}, {"two", ""}}},
            // Empty pages are kept.
            {"[AA][one]{CR}{LF}{CR}{LF}[AA][two]{CR}{LF}Y", {{"one", ""}, {"two", "Y"}}},
            {"[AA][a]{CR}{LF}X{LF}{CR}[AA][b]{CR}{LF}Y", {{"a", "X{LF}"}, {"b", "Y"}}},
            {"[AA][a]{CR}{LF}X{CR}[AA][b]{LF}Y{CR}", {{"a", "X"}, {"b", "Y"}}},
            // A heading line right after a heading line, or not at a line start, is page text.
            {"[AA][z]{LF}Q{LF}[AA][one]{CR}{LF}[AA][two]{CR}{LF}Y",
             {{"z", "Q"}, {"one", "[AA][two]{CR}{LF}Y"}}},
            {"[AA][a]{CR}{LF}X{CR}{LF} [AA][b]{CR}{LF}Y", {{"a", "X{CR}{LF} [AA][b]{CR}{LF}Y"}}},
            // The title is the first bracketed word after the mark, searched for across lines.
            {"[AA] [one] tail{CR}{LF}X", {{"one", "X"}}},
            {"[AA]{CR}{LF}ab[c]{CR}{LF}X", {{"c", "X"}}},
            {"[AA][]{CR}{LF}X", {{"", "X"}}},
            {"[AA][[a]]{CR}{LF}X", {{"[a", "X"}}},
            {"[AA][a{CR}{LF}X{CR}{LF}[AA][b]{CR}{LF}Y", {{"a{CR}{LF}X{CR}{LF}[AA", "Y"}}},
            {"[AA][a]{LF}{CR}X", {{"a", "{CR}X"}}},
            // Malformed headings: no line break after the title, no "]", no "[".
            {"[AA][one]x", {{"one", ""}}},
            {"[AA][a]{CR}{LF}X{CR}{LF}[AA][b", {{"a", "X"}, {"b", ""}}},
            {"[AA]x", {{"", ""}}},
            {"[AA][a]{CR}{LF}X{CR}{LF}[AA]{CR}{LF}Y", {{"a", "X"}, {"", ""}}},
            // Text before the first heading is a page without a title, even when it is empty.
            {"pre{CR}{LF}[AA][a]{CR}{LF}X", {{nullptr, "pre"}, {"a", "X"}}},
            {"{LF}[AA][a]{LF}X", {{nullptr, ""}, {"a", "X"}}},
            {"pre{CR}{LF}", {{nullptr, "pre"}}},
        });
}

TEST(ControlMarksTest, PagesAndRewrittenText) {
  Check(Control,
        {
            {"AB{2}{2}t1{CR}{LF}CD{2}{2}t2{CR}{LF}", {{"t1", "AB"}, {"t2", "CD"}}},
            {"AB{2}{2}t1{CR}{LF}CD{2}{2}t2", {{"t1", "AB"}, {"t2", "CD"}}},
            {"A{1}{1}B{2}{2}t{CR}{LF}", {{"t", "A{CR}{LF}B"}}, "A{CR}{LF}B{2}{2}t{CR}{LF}"},
            // Pairs are taken from the left; a unit belongs to one pair at most.
            {"A{1}{1}{1}B{2}{2}t", {{"t", "A{CR}{LF}{1}B"}}, "A{CR}{LF}{1}B{2}{2}t"},
            {"A{1}{2}B{2}{2}t", {{"t", "A{1}{2}B"}}},
            // Units after the last title line are in no page.
            {"AB{2}{2}t{CR}{LF}CD", {{"t", "AB"}}},
            {"{2}{2}t{LF}X{2}{2}u", {{"t", ""}, {"u", "X"}}},
            {"A{2}{2}t{CR}{LF}{2}{2}u{CR}{LF}C{2}{2}v", {{"t", "A"}, {"u", ""}, {"v", "C"}}},
            {"A{2}{2}t{LF}{1}{1}B{2}{2}u",
             {{"t", "A"}, {"u", "{CR}{LF}B"}},
             "A{2}{2}t{LF}{CR}{LF}B{2}{2}u"},
            {"A{2}{2}t{CR}{LF}{CR}{LF}B{2}{2}u", {{"t", "A"}, {"u", "{CR}{LF}B"}}},
            {"A{2}{2}t{CR}B{2}{2}u", {{"t", "A"}, {"u", "B"}}},
            // The title line is taken as it stands: no marks are read or rewritten in it.
            {"A{2}{2}{2}t{CR}{LF}", {{"{2}t", "A"}}},
            {"A{2}{2}x{1}{1}y{2}{2}z{LF}B{2}{2}w", {{"x{1}{1}y{2}{2}z", "A"}, {"w", "B"}}},
            {"A{2}{2}{CR}{LF}B{2}{2}{CR}{LF}", {{"", "A"}, {"", "B"}}},
            // A mark unit in the last position has no partner.
            {"AB{2}", {}},
            {"AB{1}", {}},
            {"AB{1}{1}", {}, "AB{CR}{LF}"},
        });
}

TEST(TaggedListTest, Pages) {
  Check(
      Mojie,
      {
          {"[MojieName=A]{CR}{LF}X{CR}{LF}[END]{CR}{LF}[MojieName=B]{CR}{LF}Y{CR}{LF}[END]",
           {{"A", "X"}, {"B", "Y"}}},
          {"[MojieName=A]{CR}X{CR}[END]{CR}[MojieName=B]{CR}Y{CR}[END]", {{"A", "X"}, {"B", "Y"}}},
          {"[mojiename=A]{CR}{LF}X{CR}{LF}X2{CR}{LF}[end]", {{"A", "X{CR}{LF}X2"}}},
          // The rest of a heading or "[END]" line is ignored.
          {"[MojieName=A]] tail{CR}{LF}X{CR}{LF}[END] tail", {{"A", "X"}}},
          {"[MojieName=]{CR}{LF}X{CR}{LF}[END]", {{"", "X"}}},
          {"[MojieName=A{CR}{LF}B]{CR}{LF}X{CR}{LF}[END]", {{"A{CR}{LF}B", "X"}}},
          // Lines outside a heading and its "[END]" are in no page.
          {"[MojieName=A]{CR}{LF}X{CR}{LF}[END]{CR}{LF}note{CR}{LF}[MojieName=B]{CR}{LF}Y{CR}{LF}["
           "END]",
           {{"A", "X"}, {"B", "Y"}}},
          {"pre{CR}{LF}[END]{CR}{LF}[MojieName=A]{CR}{LF}{CR}{LF}X{CR}{LF}[END]",
           {{"A", "{CR}{LF}X"}}},
          // A second "[END]" after a closed page closes nothing.
          {"[MojieName=A]{CR}{LF}X{CR}{LF}[END]{CR}{LF}Y{CR}{LF}[END]", {{"A", "X"}}},
          // A page without its "[END]" is dropped, also when a heading replaces it.
          {"[MojieName=A]{CR}{LF}X{CR}{LF}[MojieName=B]{CR}{LF}Y{CR}{LF}[END]", {{"B", "Y"}}},
          {"[MojieName=A]{CR}{LF}X{CR}{LF}[MojieName=B]{CR}{LF}[END]", {}},
          {"[MojieName=A]{CR}{LF}X{CR}{LF}[END", {}},
          // The first line of a page is never a heading or "[END]" line.
          {"[MojieName=A]{CR}{LF}[END]{CR}{LF}[END]", {{"A", "[END]"}}},
          {"[MojieName=A]{CR}{LF}[END]{CR}{LF}[MojieName=B]{CR}{LF}Y{CR}{LF}[END]", {{"B", "Y"}}},
          {"[MojieName=A]{LF}X{LF}[END]{LF}[MojieName=B]{LF}{LF}[END]{LF}[MojieName=C]{LF}Z{LF}["
           "END]",
           {{"A", "X"}, {"B", ""}, {"C", "Z"}}},
          // "[END]" closes only whole and at the start of a line; the other heading mark is text.
          {"[MojieName=A]{CR}{LF}X[END]{CR}{LF} [END]{CR}{LF}[ENDX]{CR}{LF}[END]",
           {{"A", "X[END]{CR}{LF} [END]{CR}{LF}[ENDX]"}}},
          {"[MojieName=A]{CR}{LF}X{CR}{LF}[ListName=B]{CR}{LF}Y{CR}{LF}[END]",
           {{"A", "X{CR}{LF}[ListName=B]{CR}{LF}Y"}}},
      });
  Check(ListName, {
                      {"[ListName=A]{CR}{LF}X{CR}{LF}[END]{CR}{LF}[listname=B]{CR}{LF}[MojieName=C]"
                       "{CR}{LF}[END]",
                       {{"A", "X"}, {"B", "[MojieName=C]"}}},
                  });
}

// Units that follow `length` in memory would change the result if they were read.
TEST(ReadingsTest, NothingPastTheLengthIsRead) {
  struct Case {
    Reader read;
    const char* visible;
    const char* beyond;
    std::vector<Expected> pages;
  };
  const std::vector<Case> cases = {
      {Split, "A{CR}{LF}[SPLI", "T]{CR}{LF}B", {{nullptr, "A{CR}{LF}[SPLI"}}},
      {Bracket, "[AA][ab", "]{LF}X", {{"ab", ""}}},
      {Bracket, "[AA][a]{CR}", "{LF}X", {{"a", ""}}},
      {Control, "A{2}", "{2}t", {}},
      {Control, "A{1}", "{1}B{2}{2}t", {}},
      {Mojie, "[MojieName=a]{LF}X{LF}[EN", "D]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.visible) + " | " + c.beyond);
    const std::u16string visible = Units(c.visible);
    const std::u16string input = visible + Units(c.beyond);
    const Result result = ReadUnits(c.read, input, visible.size());
    EXPECT_EQ(result.pages, ToUnits(c.pages));
    EXPECT_EQ(Notation(result.after), Notation(input));
  }
}

// Inputs on which a reading that rescans would take quadratic time; they only have to finish.
TEST(ReadingsTest, LargeInputsAreReadInOnePass) {
  {
    // Many line breaks after the last separator.
    const std::u16string input = Repeat("A{LF}[SPLIT]{LF}", 1000) + Repeat("{LF}", 400000) + u"B";
    const Result result = ReadUnits(Split, input, input.size());
    ASSERT_EQ(result.pages.size(), 1001u);
    EXPECT_EQ(result.pages.back().text.size(), 400001u);
  }
  {
    // A title that runs over 400000 lines, then 100000 headings. (The mark holds a "]", so no
    // title can run past a later heading.)
    const std::u16string input = Units("[AA][a") + Repeat("{LF}x", 400000) + Units("]{LF}Y") +
                                 Repeat("{LF}[AA][t]{LF}Y", 100000);
    const Result result = ReadUnits(Bracket, input, input.size());
    ASSERT_EQ(result.pages.size(), 100001u);
    EXPECT_EQ(result.pages[0].title->size(), 800001u);
    EXPECT_EQ(result.pages[0].text, u"Y");
    EXPECT_EQ(result.pages.back(), (PageUnits{u"t", u"Y"}));
  }
  {
    // A long run of U+0001 pairs, then many pages.
    const std::u16string input = Repeat("{1}", 400000) + Repeat("X{2}{2}t{LF}", 200000);
    const Result result = ReadUnits(Control, input, input.size());
    ASSERT_EQ(result.pages.size(), 200000u);
    EXPECT_EQ(result.pages[0].text, Repeat("{CR}{LF}", 200000) + u"X");
  }
  {
    // The first title runs over 200000 later heading lines to the "]" near the end.
    const std::u16string input =
        Units("[MojieName=a") + Repeat("{LF}[MojieName=a", 200000) + Units("]{LF}X{LF}[END]");
    const Result result = ReadUnits(Mojie, input, input.size());
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_EQ(result.pages[0].title->size(), 1u + 200000u * 13u);
    EXPECT_EQ(result.pages[0].text, u"X");
  }
}

// The split-line reading in pieces, cut wherever SplitCutNear lets it, finds the pages of the
// whole reading: runs of separator lines, lines that only begin like one, empty lines and every
// kind of line break are where the cuts could go wrong.
TEST(SplitLinesInPieces, FindThePagesOfTheWholeReading) {
  static const char16_t* const kLines[] = {u"[SPLIT]", u"[SPLIT] x]", u"[SPLIT]]", u"[x",      u"a",
                                           u"",        u"ab]",        u"[SPLI",    u"b[SPLIT]"};
  static const char16_t* const kBreaks[] = {u"\n", u"\r\n", u"\r"};
  kvn::test::Random random(11);
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    for (uint32_t line = random.Below(30); line > 0; --line) {
      text += kLines[random.Below(std::size(kLines))];
      if (line > 1 || random.Below(2) == 0) text += kBreaks[random.Below(std::size(kBreaks))];
    }
    PageList whole;
    kvn::ReadSplitLines(whole, text.data(), text.size());
    // The cuts: one near each position in turn, and now and then several.
    for (uint64_t position = 0; position <= text.size(); ++position) {
      std::vector<uint64_t> cuts{0};
      for (uint64_t at = position; at < text.size(); at += 1 + random.Below(12)) {
        const uint64_t cut = kvn::SplitCutNear(text.data(), text.size(), std::max(at, cuts.back()));
        if (cut == text.size()) break;
        ASSERT_GT(cut, 0u);
        cuts.push_back(cut);
        if (round % 2 == 0) break;
      }
      cuts.push_back(text.size());
      PageList pieces;
      kvn::SplitPages<char16_t> pages(pieces, text.data(), text.size());
      for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        std::vector<kvn::SplitSeparator> separators;
        ASSERT_TRUE(kvn::FindSplitSeparators(text.data(), text.size(), cuts[k], cuts[k + 1],
                                             separators, SIZE_MAX));
        for (const kvn::SplitSeparator& separator : separators) {
          pages.Separator(separator.end, separator.next);
        }
      }
      pages.Finish();
      ASSERT_EQ(pieces.pages.size(), whole.pages.size()) << Notation(text);
      for (size_t k = 0; k < whole.pages.size(); ++k) {
        ASSERT_EQ(pieces.pages[k].text, whole.pages[k].text) << Notation(text);
        ASSERT_EQ(pieces.pages[k].textLength, whole.pages[k].textLength) << Notation(text);
      }
    }
  }
  // More separators than asked for are told.
  std::u16string many = u"a\n[SPLIT]\nb\n[SPLIT]\nc";
  std::vector<kvn::SplitSeparator> separators;
  EXPECT_FALSE(kvn::FindSplitSeparators(many.data(), many.size(), 0, many.size(), separators, 1));
  EXPECT_EQ(separators.size(), 1u);
}

}  // namespace
