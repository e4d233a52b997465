// A source's bytes to units: the four byte-order cases, and UTF-8 repair.
#include "core/source_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/utf8.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::Bytes;
using test::Show;
using test::Units;

platform::FileContent ContentOf(std::string_view bytes) {
  platform::FileContent content;
  const size_t units = bytes.size() / 2 + 1;
  content.storage = platform::SourceStorage::Allocate(units);
  std::fill_n(content.storage.get(), units, u'\0');
  std::memcpy(content.storage.get(), bytes.data(), bytes.size());
  content.size = bytes.size();
  return content;
}

std::u16string Decoded(std::string_view bytes) {
  const DecodedSource decoded = DecodeSource(ContentOf(bytes));
  EXPECT_EQ(decoded.status, DecodedSource::Decoded);
  return std::u16string(decoded.text, decoded.length);
}

TEST(DecodeSource, Utf16LeIsUsedWhereItWasRead) {
  platform::FileContent content =
      ContentOf(std::string_view("\xFF\xFE"
                                 "a\0b\0c",
                                 7));
  const char16_t* storage = content.storage.get();
  const DecodedSource decoded = DecodeSource(std::move(content));
  EXPECT_EQ(decoded.buffer.get(), storage);
  EXPECT_EQ(decoded.text, storage + 1);
  EXPECT_EQ(std::u16string(decoded.text, decoded.length), u"ab");  // the odd byte is ignored
}

TEST(DecodeSource, MarksChooseTheDecoding) {
  struct Case {
    std::string_view bytes;
    const char* units;
  };
  const Case cases[] = {
      {"\xFF\xFE", ""},
      {"\xEF\xBB\xBF", ""},
      {"A", "A"},
      {"\x82\xA0\r\n", "{U+3042}{CR}{LF}"},      // code page 932 without a mark
      {"\xEF\xBB\xBF\xE3\x81\x82", "{U+3042}"},  // UTF-8 after its mark
      // Without a mark: UTF-8 when well-formed throughout with a byte at or above 0x80.
      {"\xE3\x81\x82\xE8\xA1\xA8", "{U+3042}{U+8868}"},
      {"a\xF0\x9F\x98\x80", "a{U+D83D}{U+DE00}"},
      {"plain ASCII", "plain ASCII"},
      {"\xE3\x81\x82\xE3\x81", "{U+7E3A}{U+3085}{U+30FB}"},  // cut at the end: code page 932
      {"\xE3\x81\x82\xC0\xAF", "{U+7E3A}{U+3062}{U+FF6F}"},  // an overlong form
      {"\xED\xA0\x80", "{U+605D}{U+0080}"},                  // a surrogate
      {"\x81\x40\x83\x41", "{U+3000}{U+30A2}"},              // code page 932 art
      {"\xCF\xBD", "{U+03FD}"},  // two half-width kana that happen to be UTF-8: the tiny-file case
      {"\xEF\xBB\xBF\xEF\xBB\xBF", "{U+FEFF}"},  // only the first mark is taken
      {"\xEF\xBB", "{U+30FB}"},                  // too short for the mark
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(Decoded(c.bytes)), Show(Units(c.units))) << Show(Units(c.units));
  }
}

TEST(DecodeSource, BigEndianIsSkipped) {
  EXPECT_EQ(DecodeSource(ContentOf("\xFE\xFF\0a")).status, DecodedSource::SkippedBigEndian);
  EXPECT_EQ(DecodeSource(ContentOf("\xFE\xFF")).status, DecodedSource::SkippedBigEndian);
}

TEST(DecodeUtf8, RepairsByMaximalSubparts) {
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
