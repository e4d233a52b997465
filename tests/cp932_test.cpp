/*
 * Checks the codec against tables of hand-picked cases, then checks its two directions against
 * each other over all 65,536 units. DecodeBytes and CodeBytes bridge the directions: a code from
 * Encode becomes bytes, and those bytes are decoded back to a unit. The tests that write into
 * their own buffers put U+ABCD behind the last permitted unit, so an overrun shows even when the
 * returned count looks right.
 */
#include "core/cp932.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvn::cp932 {
namespace {

// One unit per byte is always room enough: a single byte gives one unit and a pair at most two.
// The string is then cut to the returned count, so 82 A0 starts with two units and ends with one.
std::u16string DecodeBytes(const std::string& bytes) {
  std::u16string out(bytes.size(), u'\0');
  out.resize(
      Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data()));
  return out;
}

// Codes below 0x100 are one byte, and code 0 gives a string holding one zero byte, not an empty
// one. Larger codes go lead first: 0x82A0 becomes 82 A0.
std::string CodeBytes(uint16_t code) {
  if (code < 0x100) return std::string(1, static_cast<char>(code));
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

struct DecodeCase {
  const char* what;
  // A case with a zero inside needs the constructor that takes a length, since a bare literal
  // would end at that zero.
  std::string bytes;
  std::u16string units;
};

// What follows a lead decides how much is consumed. An unmapped pair with a high trail gives one
// U+30FB for both bytes (85 80), while an ASCII trail stays as text (85 41 gives U+30FB and A),
// and so does a byte that cannot be a trail (81 7F).
TEST(Cp932Decode, Rules) {
  // User area units run on without a hole, 188 to a lead, although trail 0x7F is skipped: F0 7E is
  // U+E03E, F0 80 is U+E03F, and F1 40 is U+E000 + 188 = U+E0BC.
  const DecodeCase cases[] = {
      {"empty", "", u""},
      {"ASCII, backslash and tilde as themselves", "A\\~\x7f", u"A\\~\x7f"},
      {"a zero byte is text here", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"hiragana", "\x82\xa0", u"\u3042"},
      {"0x8145 is a real U+30FB", "\x81\x45", u"\u30fb"},
      {"half-width katakana", "\xa1\xb1\xdf", u"\uff61\uff71\uff9f"},
      {"single bytes Windows passes through", "\x80\xa0\xfd\xfe\xff",
       u"\u0080\uf8f0\uf8f1\uf8f2\uf8f3"},
      {"a katakana byte is a trail after a lead", "\x81\xa1", u"\u25a0"},
      {"a lead byte is a trail after a lead", "\x81\x81", u"\uff1d"},
      {"NEC row 13", "\x87\x40", u"\u2460"},
      {"NEC-selected IBM extension", "\xed\x40", u"\u7e8a"},
      {"IBM extension", "\xfa\x40\xfa\x5c", u"\u2170\u7e8a"},
      {"user area, first and last", "\xf0\x40\xf9\xfc", u"\ue000\ue757"},
      {"user area, across the 0x7F gap and rows", "\xf0\x7e\xf0\x80\xf1\x40",
       u"\ue03e\ue03f\ue0bc"},
      {"0x7F is no trail", "\x81\x7f", u"\u30fb\x7f"},
      {"a space is no trail", "\x81 x", u"\u30fb x"},
      {"0xFD is no trail", "\x82\xfd", u"\u30fb\uf8f1"},
      {"lead as last byte", "a\x82", u"a\u30fb"},
      {"lone lead", "\xe0", u"\u30fb"},
      {"unmapped pair, high trail: one mark for both", "\x85\x80\x87\x9f", u"\u30fb\u30fb"},
      {"unmapped pair, trail that is a lead: one mark", "\x85\x81\x82", u"\u30fb\u30fb"},
      {"unmapped pair, ASCII trail: the trail stays", "\x85\x41\x86\x7e", u"\u30fbA\u30fb~"},
      {"the unmapped tail of a mapped row", "\x82\xf2", u"\u30fb"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(DecodeBytes(c.bytes), c.units) << c.what;
  }
}

// A decoder that wrote past its share of the buffer would break the caller's allocation.
TEST(Cp932Decode, EveryTwoByteInputWritesAtMostTwoUnits) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const unsigned char bytes[2] = {static_cast<unsigned char>(first),
                                      static_cast<unsigned char>(second)};
      // Two bytes may rightly fill two units, as 85 41 does, so the guard is the third.
      char16_t out[3] = {u'\0', u'\0', u'\xabcd'};
      const size_t written = Decode(bytes, 2, out);
      // Input that is not empty must leave at least one unit, so a broken lead is never dropped
      // silently.
      ASSERT_GE(written, 1u) << first << " " << second;
      ASSERT_LE(written, 2u) << first << " " << second;
      ASSERT_EQ(out[2], u'\xabcd') << first << " " << second;
    }
  }
}

struct TerminatedCase {
  const char* what;
  std::string bytes;  // the terminating zero is added
  // The limit counts units, not bytes: with a limit of 1, 82 A0 82 A2 stops after two bytes.
  size_t maxUnits;
  std::u16string units;
  // Bytes used, without the terminating zero. When the limit falls between a mark and its ASCII
  // trail, the trail is left: 85 41 with one unit uses one byte.
  size_t consumed;
};

// A zero ends the text even right after a lead, so 82 00 gives the mark with one byte consumed,
// where the zero is not taken as a trail.
TEST(Cp932Decode, TerminatedStopsAtZeroOrMaxUnits) {
  const TerminatedCase cases[] = {
      {"empty", "", 8, u"", 0},
      {"stops at the first zero", std::string("ab\0cd", 5), 8, u"ab", 2},
      {"a pair is one unit", "\x82\xa0x", 8, u"\u3042x", 3},
      {"max units reached inside the text", "abcd", 2, u"ab", 2},
      {"max units counts pairs as one", "\x82\xa0\x82\xa2", 1, u"\u3042", 2},
      {"no units allowed", "abc", 0, u"", 0},
      {"lead before the zero", "a\x82", 8, u"a\u30fb", 2},
      {"lead before a zero inside", std::string("\x82\0\x82\xa0", 4), 8, u"\u30fb", 1},
      {"unmapped pair, high trail", "\x85\x80", 8, u"\u30fb", 2},
      {"unmapped pair, ASCII trail, room for the mark only", "\x85\x41", 1, u"\u30fb", 1},
      {"unmapped pair, ASCII trail", "\x85\x41", 8,
       u"\u30fb"
       u"A",
       2},
  };
  for (const TerminatedCase& c : cases) {
    // Exactly sized, so that reading past the terminator shows under the sanitizer.
    std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    bytes.push_back(0);
    // The extra unit is the guard, and it exists even when no units are allowed.
    std::vector<char16_t> out(c.maxUnits + 1, u'\xabcd');
    // No case expects 99, so a call that leaves the count unset fails, also where 0 is expected.
    size_t consumed = 99;
    const size_t written = DecodeTerminated(bytes.data(), c.maxUnits, out.data(), consumed);
    EXPECT_EQ(std::u16string(out.data(), written), c.units) << c.what;
    EXPECT_EQ(consumed, c.consumed) << c.what;
    EXPECT_EQ(out[c.maxUnits], u'\xabcd') << c.what;
  }
}

struct EncodeCase {
  const char* what;
  char16_t unit;
  uint16_t code;
};

// Where several codes decode to one unit, these cases fix which is written: ED 40 and FA 5C both
// give U+7E8A, which encodes to 0xFA5C. Look-alikes are refused instead of replaced: U+FF5E has
// 0x8160, but U+301C has no code.
TEST(Cp932Encode, Rules) {
  const EncodeCase cases[] = {
      {"zero", u'\0', 0x00},
      {"ASCII", u'A', 0x41},
      {"backslash is its byte", u'\\', 0x5C},
      {"tilde is its byte", u'~', 0x7E},
      {"half-width katakana", u'\uff61', 0xA1},
      {"half-width katakana, last", u'\uff9f', 0xDF},
      {"U+0080", u'\u0080', 0x80},
      {"U+F8F0", u'\uf8f0', 0xA0},
      {"U+F8F1", u'\uf8f1', 0xFD},
      {"U+F8F3", u'\uf8f3', 0xFF},
      {"hiragana", u'\u3042', 0x82A0},
      {"U+30FB is a real character", u'\u30fb', 0x8145},
      {"wave dash's Windows form", u'\uff5e', 0x8160},
      {"JIS row over NEC row 13", u'\u2252', 0x81E0},
      {"three codes: JIS row wins", u'\u2235', 0x81E6},
      {"three codes: JIS not-sign wins", u'\uffe2', 0x81CA},
      {"NEC row 13 over IBM", u'\u2160', 0x8754},
      {"IBM over NEC-selected, small numeral", u'\u2170', 0xFA40},
      {"IBM over NEC-selected, kanji", u'\u7e8a', 0xFA5C},
      {"user area, first", u'\ue000', 0xF040},
      {"user area, last", u'\ue757', 0xF9FC},
      {"best fit cent", u'\u00a2', kRefused},
      {"best fit pound", u'\u00a3', kRefused},
      {"best fit yen", u'\u00a5', kRefused},
      {"best fit not sign", u'\u00ac', kRefused},
      {"best fit em dash", u'\u2014', kRefused},
      {"best fit double vertical line", u'\u2016', kRefused},
      {"best fit overline", u'\u203e', kRefused},
      {"best fit minus", u'\u2212', kRefused},
      {"best fit wave dash", u'\u301c', kRefused},
      {"no-break space has no code", u'\u00a0', kRefused},
      {"C1 control without a code", u'\u0081', kRefused},
      {"Thai", u'\u0e01', kRefused},
      {"past the user area", u'\ue758', kRefused},
      {"high surrogate", u'\xd800', kRefused},
      {"high surrogate, last", u'\xdbff', kRefused},
      {"low surrogate", u'\xdc00', kRefused},
      {"low surrogate, last", u'\xdfff', kRefused},
      {"noncharacter", u'\xffff', kRefused},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(Encode(c.unit), c.code) << c.what;
  }
}

// encode(u) = c only if decode(c) = u, and every unit some code decodes to is encodable.
TEST(Cp932Encode, IsTheInverseOfDecoding) {
  // The table and the function must agree on each unit, as either may be used to encode.
  const uint16_t* table = EncodeTable();
  for (int u = 0; u < 0x10000; ++u) {
    const char16_t unit = static_cast<char16_t>(u);
    const uint16_t code = table[u];
    ASSERT_EQ(code, Encode(unit)) << std::hex << u;
    if (code == kRefused) continue;
    // The lowest pair is 81 40, so a value from 0x100 to 0x813F is neither a byte nor a pair.
    ASSERT_TRUE(code < 0x100 || code >= 0x8140) << std::hex << u;
    EXPECT_EQ(DecodeBytes(CodeBytes(code)), std::u16string(1, unit)) << std::hex << u;
  }
  // The other direction starts from the codes. The range also takes in values that are no pair,
  // such as 0xA040, which decodes to two units and is passed over below.
  std::vector<std::string> codes;
  for (int b = 0; b < 256; ++b) codes.push_back(CodeBytes(static_cast<uint16_t>(b)));
  for (int code = 0x8140; code <= 0xFCFC; ++code) codes.push_back(CodeBytes(code));
  for (const std::string& bytes : codes) {
    const std::u16string decoded = DecodeBytes(bytes);
    // Broken leads and unmapped pairs also decode to a lone U+30FB, so that unit counts only when
    // it comes from 81 45.
    if (decoded.size() != 1 || (decoded[0] == u'\u30fb' && bytes != "\x81\x45")) continue;
    // Only some code is asked for, not the same one, because duplicates such as ED 40 encode to
    // another.
    EXPECT_NE(Encode(decoded[0]), kRefused) << std::hex << int(decoded[0]);
  }
}

}  // namespace
}  // namespace kvn::cp932
