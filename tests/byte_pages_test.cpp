// Code page 932 collections kept as bytes against the same bytes decoded: the block scans and the
// readings must find the same pages. The byte writer's tests are in page_bytes_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/collection.h"
#include "core/cp932.h"
#include "core/scan.h"
#include "test_support.h"
#include "tests/cp932_art.h"

namespace kvn {
namespace {

using test::Cp932Collection;
using test::Random;

std::u16string Decoded(const unsigned char* bytes, uint64_t size) {
  std::u16string units(size, u'\0');
  units.resize(cp932::Decode(bytes, size, units.data()));
  return units;
}

const unsigned char* BytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The block scans of the readings over bytes: every start and every position of a mark candidate,
// with "[" also standing where no line break precedes it.
TEST(ByteScans, FindWhatThePlainRulesFind) {
  Random random(6);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (uint32_t k = random.Below(120); k > 0; --k) {
      const char* const pieces[] = {"a", "[", "\r", "\n", "\x01", "\x02", "\x82\xA0", "\x81\x5B"};
      text += pieces[random.Below(std::size(pieces))];
    }
    const auto* bytes = BytesOf(text);
    for (uint64_t from = 0; from < text.size(); ++from) {
      ASSERT_EQ(FindMarkAfterBreak(bytes, text.size(), from),
                FindMarkAfterBreakPlain(bytes, text.size(), from))
          << round << " from " << from;
      ASSERT_EQ(FindLineBreak(bytes, text.size(), from),
                FindLineBreakPlain(bytes, text.size(), from));
      ASSERT_EQ(FindUnit(bytes, text.size(), from, 1, 2, u'\n'),
                FindUnitPlain(bytes, text.size(), from, 1, 2, u'\n'));
    }
  }
}

template <typename Unit>
std::vector<BasicPage<Unit>> PagesOf(const BasicCollection<Unit>& collection) {
  BasicPageList<Unit> list;
  VisitPages(collection, list);
  return list.pages;
}

TEST(CodePage932Output, ReadingsFindTheSamePagesInBytesAsInUnits) {
  Random random(4);
  for (const std::string layout : {"plain", "split", "bracket", "control", "mojie", "list"}) {
    for (int round = 0; round < 300; ++round) {
      std::string bytes = Cp932Collection(layout, random);
      std::u16string units = Decoded(BytesOf(bytes), bytes.size());
      const auto fromUnits = ReadCollection(units.data(), units.size());
      const auto fromBytes =
          ReadCollection(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
      ASSERT_EQ(fromUnits == nullptr, fromBytes == nullptr);
      if (!fromUnits) continue;
      const std::string what = layout + " round " + std::to_string(round);
      ASSERT_EQ(fromUnits->kind, fromBytes->kind) << what;
      ASSERT_EQ(fromUnits->pageCount, fromBytes->pageCount) << what;
      const auto unitPages = PagesOf(*fromUnits);
      const auto bytePages = PagesOf(*fromBytes);
      ASSERT_EQ(unitPages.size(), bytePages.size()) << what;
      for (size_t k = 0; k < unitPages.size(); ++k) {
        const Page& u = unitPages[k];
        const BytePage& b = bytePages[k];
        ASSERT_EQ(std::u16string(u.text, u.textLength), Decoded(b.text, b.textLength))
            << what << " page " << k;
        ASSERT_EQ(u.title == nullptr, b.title == nullptr) << what << " page " << k;
        if (u.title != nullptr) {
          ASSERT_EQ(std::u16string(u.title, u.titleLength), Decoded(b.title, b.titleLength))
              << what << " title " << k;
        }
      }
      // A control-mark text was rewritten in place in both forms alike.
      ASSERT_EQ(units, Decoded(BytesOf(bytes), bytes.size())) << what;
    }
  }
}

}  // namespace
}  // namespace kvn
