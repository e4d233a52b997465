// Bytes to units by encoding: UTF-16LE where it stands, UTF-8 repair, and the fast code page 932
// decoder against the plain rule beside it on generated input (every code, every special byte at
// every position of a block, every block boundary, and seeded random mixtures).
#include "core/decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "core/cp932.h"
#include "core/utf8.h"
#include "tests/cp932_art.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::Random;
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

std::u16string DecodeWith(size_t (*decode)(const unsigned char*, size_t, char16_t*),
                          const std::string& bytes) {
  std::u16string units(bytes.size(), u'\0');
  units.resize(
      decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), units.data()));
  return units;
}

void ExpectSameDecoding(const std::string& bytes, const std::string& what) {
  ASSERT_EQ(DecodeWith(cp932::Decode, bytes), DecodeWith(cp932::DecodePlain, bytes)) << what;
}

TEST(DecodeTest, CodePage932EveryByteAndEveryPairAtEveryPositionOfABlock) {
  Random random(1);
  // Every byte value, alone and as both halves of a pair, with every offset in a 32-byte block
  // and filler long enough that the fast path runs over it.
  for (int first = 0; first < 256; ++first) {
    for (size_t offset = 0; offset < 34; ++offset) {
      std::string bytes = test::Cp932FillerOfSize(300, random);
      bytes[offset + 64] = static_cast<char>(first);
      bytes[offset + 65] = static_cast<char>(random.Below(256));
      ExpectSameDecoding(bytes, "byte " + std::to_string(first) + " at " + std::to_string(offset));
    }
  }
  // Every pair, each placed at both parities.
  for (int lead = 0x80; lead < 0x100; ++lead) {
    std::string bytes = test::Cp932FillerOfSize(64, random);
    for (int trail = 0; trail < 256; ++trail) {
      bytes += static_cast<char>(lead);
      bytes += static_cast<char>(trail);
      if (trail % 7 == 0) bytes += 'x';
    }
    ExpectSameDecoding(bytes + test::Cp932FillerOfSize(200, random),
                       "lead " + std::to_string(lead));
  }
}

TEST(DecodeTest, CodePage932EveryLengthAndEveryEnding) {
  Random random(2);
  // Lengths around the fast path's margin and block multiples, ending in a lone lead, a pair cut
  // by the end, or an ordinary byte.
  for (size_t length = 0; length < 400; ++length) {
    for (const char* ending : {"", "\x82", "\x82\xA0", "\xFD", "\n"}) {
      std::string bytes = test::Cp932FillerOfSize(length, random) + ending;
      ExpectSameDecoding(bytes, "length " + std::to_string(bytes.size()));
    }
  }
}

TEST(DecodeTest, CodePage932RandomBytes) {
  Random random(3);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random.Below(600), '\0');
    // Mostly lead-capable and trail bytes, so that long odd and even runs of them occur.
    for (char& byte : bytes) {
      byte =
          static_cast<char>(random.Below(4) == 0 ? random.Below(256) : 0x81 + random.Below(0x7C));
    }
    ExpectSameDecoding(bytes, "round " + std::to_string(round));
  }
}

// Decoding into the same buffer, the bytes at or after byte `size` of it, gives what decoding a
// separate copy gives: no unit is written over a byte not yet read.
TEST(DecodeTest, CodePage932InPlace) {
  Random random(4);
  for (size_t length : {size_t{1}, size_t{2}, size_t{127}, size_t{128}, size_t{129}, size_t{1000},
                        size_t{4097}, size_t{70001}}) {
    for (const char* tail : {"", "a", "\x82"}) {
      const std::string bytes = test::Cp932FillerOfSize(length, random) + tail;
      const size_t offset = bytes.size() + (bytes.size() & 1);
      std::u16string buffer((offset + bytes.size() + 1) / 2, u'\0');
      auto* const at = reinterpret_cast<unsigned char*>(buffer.data()) + offset;
      std::memcpy(at, bytes.data(), bytes.size());
      buffer.resize(cp932::Decode(at, bytes.size(), buffer.data()));
      EXPECT_EQ(buffer, DecodeWith(cp932::DecodePlain, bytes)) << "length " << bytes.size();
    }
  }
}

}  // namespace
}  // namespace kvn
