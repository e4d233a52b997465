// Bytes to units by encoding: UTF-16LE where it stands, and UTF-8 repair.
#include "core/decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::Show;
using test::Units;

std::span<const unsigned char> BytesOf(std::string_view bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

TEST(DecodeTest, Utf16LeIsUsedWhereItStands) {
  const std::string_view bytes(
      "\xFF\xFE"
      "a\0b\0c",
      7);
  std::u16string storage(4, u'\0');
  std::memcpy(storage.data(), bytes.data(), bytes.size());
  const std::span<char16_t> units = Utf16LeUnits(storage.data(), bytes.size());
  EXPECT_EQ(units.data(), storage.data() + 1);
  EXPECT_EQ(std::u16string(units.begin(), units.end()), u"ab");  // the odd byte is ignored
  EXPECT_TRUE(Utf16LeUnits(storage.data(), 2).empty());
}

TEST(DecodeTest, Utf8AfterItsMarkOrUnmarked) {
  const struct {
    std::string_view bytes;
    size_t markLength;
    const char* units;
  } cases[] = {
      {"\xEF\xBB\xBF", 3, ""},
      {"\xEF\xBB\xBF\xE3\x81\x82", 3, "{U+3042}"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", 3, "{U+FEFF}"},  // only the first mark is taken
      {"\xE3\x81\x82\xE8\xA1\xA8", 0, "{U+3042}{U+8868}"},
      {"\xEF\xBB\xBF\x82", 3, "{U+FFFD}"},
  };
  for (const auto& c : cases) {
    std::u16string out(c.bytes.size(), u'\0');
    const std::span<char16_t> units = DecodeUtf8Source(BytesOf(c.bytes), c.markLength, out.data());
    EXPECT_EQ(Show(std::u16string(units.begin(), units.end())), Show(Units(c.units)));
  }
}

TEST(DecodeTest, Utf8RepairsByMaximalSubparts) {
  struct Case {
    std::string_view bytes;
    const char* units;
  };
  const Case cases[] = {
      {"a\xC3\xA9", "a{U+00E9}"},
      {"\xF0\x9F\x98\x80", "{U+D83D}{U+DE00}"},
      {"\xF4\x8F\xBF\xBF", "{U+DBFF}{U+DFFF}"},
      {"\x80", "{U+FFFD}"},
      {"\xC0\xAF", "{U+FFFD}{U+FFFD}"},              // overlong: no valid prefix
      {"\xE0\x80\x80", "{U+FFFD}{U+FFFD}{U+FFFD}"},  // E0 needs A0-BF next
      {"\xED\xA0\x80", "{U+FFFD}{U+FFFD}{U+FFFD}"},  // no encoded surrogates
      {"\xE3\x81", "{U+FFFD}"},                      // truncated: one for the subpart
      {"\xE3\x81"
       "a",
       "{U+FFFD}a"},
      {"\xF0\x9F\x98"
       "a\xF5",
       "{U+FFFD}a{U+FFFD}"},
      {"\xF4\x90\x80\x80", "{U+FFFD}{U+FFFD}{U+FFFD}{U+FFFD}"},  // above U+10FFFF
      {"\xC2\xC2\xA0", "{U+FFFD}{U+00A0}"},
  };
  for (const Case& c : cases) {
    std::u16string out(c.bytes.size(), u'\0');
    out.resize(DecodeUtf8(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                          out.data()));
    EXPECT_EQ(Show(out), Show(Units(c.units))) << Show(Units(c.units));
  }
}

}  // namespace
}  // namespace kvn
