// Layout detection and the collection it hands back.
#include <gtest/gtest.h>

#include "core/collection.h"
#include "core/detect.h"
#include "readings/readings.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::Units;

TEST(DetectKind, FirstMarkedLineDecides) {
  struct Case {
    const char* text;
    CollectionKind kind;
  };
  const Case cases[] = {
      {"plain{CR}{LF}text", KindPlain},
      {"[SPLIT]{LF}", KindSplit},
      {"a{LF}[split]x", KindSplit},
      {"a{LF}[SpLiT]x", KindSplit},
      {"a{LF} [SPLIT]x", KindPlain},
      {"a[SPLIT]x", KindPlain},
      {"[SPLIT]", KindPlain},  // a mark must be followed by one more unit
      {"[AA]", KindPlain},
      {"[AA]{LF}", KindBracketTitle},
      {"[MojieName=", KindPlain},
      {"[mojiename=x", KindMojieName},
      {"[ListName=x", KindListName},
      {"[LISTNAME=", KindPlain},
      {"a{1}{1}b{LF}[AA]x", KindControlMark},
      {"[AA]x{2}{2}", KindBracketTitle},  // a mark at the start goes before a pair
      {"{2}{2}", KindControlMark},
      {"a{1}{2}b", KindPlain},
      {"a{1}", KindPlain},
      {"x{CR}[AA]x", KindPlain},  // a CR alone ends no line here
      {"x{CR}{LF}[AA]x", KindBracketTitle},
      {"{LF}", KindPlain},
      {"a{LF}{LF}[ListName=b]{LF}", KindListName},
      {"[SPLIT{LF}[AA]]", KindBracketTitle},
      {"[ListName=a{LF}[SPLIT]{LF}", KindListName},
  };
  for (const Case& c : cases) {
    const std::u16string text = Units(c.text);
    EXPECT_EQ(DetectKind(text.data(), text.size()), c.kind) << c.text;
  }
}

TEST(ReadCollection, EmptyTextGivesNothing) {
  char16_t unit = u'a';
  EXPECT_EQ(ReadCollection(static_cast<char16_t*>(nullptr), 0), nullptr);
  EXPECT_EQ(ReadCollection(&unit, 0), nullptr);
}

TEST(ReadCollection, PlainTextIsOneUntitledPage) {
  std::u16string text = Units("a{CR}{LF}b{CR}{LF}");
  const auto collection = ReadCollection(text.data(), text.size());
  ASSERT_NE(collection, nullptr);
  EXPECT_EQ(collection->kind, KindPlain);
  ASSERT_EQ(collection->pageCount, 1u);
  PageList pages;
  VisitPages(*collection, pages);
  ASSERT_EQ(pages.pages.size(), 1u);
  const Page& page = pages.pages[0];
  EXPECT_EQ(page.title, nullptr);
  EXPECT_EQ(page.titleLength, 0u);
  EXPECT_EQ(page.text, text.data());
  EXPECT_EQ(page.textLength, text.size());
}

// The later walks read the pages kept by the first one where they are few, packed where they are
// many (long titles and texts among them, whose numbers take several bytes), and the text again
// where even the packing would be too large; all give the pages the reading gives.
TEST(ReadCollection, LaterWalksGiveThePagesOfTheReading) {
  const std::u16string longText(300, u'a');
  const std::u16string longTitle(20000, u't');
  for (const size_t pictures : {size_t{3}, size_t{300000}, size_t{300001}}) {
    std::u16string text;
    for (size_t k = 0; k < pictures; ++k) {
      if (pictures == 300001) {
        text += u"\x02\x02\n";  // empty pages: more than half the text's size to pack
      } else if (k % 1000 == 7) {
        text += longText + u"\x02\x02" + longTitle + u"\r\n";
      } else {
        text += u"a\x02\x02t\r\n";
      }
    }
    std::u16string again = text;
    const auto collection = ReadCollection(text.data(), text.size());
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->pagesKept, pictures == 3);
    EXPECT_EQ(collection->pagesPacked, pictures == 300000);
    EXPECT_EQ(collection->pageCount, pictures);
    PageList walked;
    VisitPages(*collection, walked);
    PageList read;
    ReadControlMarks(read, again.data(), again.size());
    ASSERT_EQ(walked.pages.size(), read.pages.size());
    for (size_t k = 0; k < read.pages.size(); ++k) {
      ASSERT_EQ(walked.pages[k].text - text.data(), read.pages[k].text - again.data());
      ASSERT_EQ(walked.pages[k].textLength, read.pages[k].textLength);
      ASSERT_EQ(walked.pages[k].title - text.data(), read.pages[k].title - again.data());
      ASSERT_EQ(walked.pages[k].titleLength, read.pages[k].titleLength);
    }
  }
}

}  // namespace
}  // namespace kvn
