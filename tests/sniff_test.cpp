// The encoding of a source, told from its bytes fed whole or in pieces of every size, against the
// plain rule over the whole.
#include "core/sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "tests/cp932_art.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

using test::Random;

std::span<const unsigned char> BytesOf(std::string_view bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    shown += {kDigits[value >> 4], kDigits[value & 0xF], ' '};
  }
  return shown;
}

// The rule, stated over the whole source at once.
SourceEncoding PlainRule(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return SourceEncoding::Utf16Le;
  if (bytes.starts_with("\xFE\xFF")) return SourceEncoding::Utf16Be;
  if (bytes.starts_with("\xEF\xBB\xBF")) return SourceEncoding::Utf8;
  return IsNonAsciiUtf8(BytesOf(bytes).data(), bytes.size()) ? SourceEncoding::Utf8Unmarked
                                                             : SourceEncoding::CodePage932;
}

// Fed in pieces of the given sizes (the last taking the rest), stopping where the sniff decides.
SourceEncoding SniffInPieces(std::string_view bytes, const std::vector<size_t>& sizes) {
  EncodingSniff sniff;
  size_t at = 0;
  for (size_t k = 0; at < bytes.size(); ++k) {
    const size_t size =
        k < sizes.size() ? std::min(sizes[k], bytes.size() - at) : bytes.size() - at;
    const bool more = sniff.Feed(BytesOf(bytes.substr(at, size)));
    at += size;
    if (!more) break;
  }
  return sniff.Finish();
}

TEST(SniffTest, MarksAndTheUnmarkedRule) {
  using enum SourceEncoding;
  const struct {
    std::string_view bytes;
    SourceEncoding encoding;
  } cases[] = {
      {"", CodePage932},
      {"\xFF\xFE", Utf16Le},
      {"\xFF\xFE\xEF\xBB\xBF", Utf16Le},
      {std::string_view("\xFE\xFF\0a", 4), Utf16Be},
      {"\xFE\xFF", Utf16Be},
      {"\xFF", CodePage932},
      {"\xEF\xBB\xBF", Utf8},
      {"\xEF\xBB\xBF\x82\xA0", Utf8},  // the mark decides, whatever follows
      {"\xEF\xBB", CodePage932},       // too short for the mark, and cut UTF-8
      {"plain ASCII", CodePage932},
      {"\xE3\x81\x82\xE8\xA1\xA8", Utf8Unmarked},
      {"a\xF0\x9F\x98\x80", Utf8Unmarked},
      {"\xCF\xBD", Utf8Unmarked},             // two half-width kana that happen to be UTF-8
      {"\xE3\x81\x82\xE3\x81", CodePage932},  // cut at the end
      {"\xE3\x81\x82\xC0\xAF", CodePage932},  // an overlong form
      {"\xED\xA0\x80", CodePage932},          // a surrogate
      {"\xF4\x90\x80\x80", CodePage932},      // above U+10FFFF
      {"\xE3\x81\x82\x80", CodePage932},      // a continuation byte too many
      {"\x80\xE3\x81\x82", CodePage932},      // a continuation byte first
      {"\x82\xA0\r\n", CodePage932},
      {"\x81\x40\x83\x41", CodePage932},
  };
  for (const auto& c : cases) {
    const std::string shown = Hex(c.bytes);
    EXPECT_EQ(SniffEncoding(BytesOf(c.bytes)), c.encoding) << shown;
    EXPECT_EQ(PlainRule(c.bytes), c.encoding) << shown;
    EXPECT_EQ(SniffInPieces(c.bytes, std::vector<size_t>(c.bytes.size(), 1)), c.encoding)
        << shown << ", a byte at a time";
  }
}

// UTF-8 with sequences of every length, spoilt or not at a random place, and code page 932, cut
// into two pieces at every position and into random pieces: the sniff tells what the whole says,
// even where it stops early.
TEST(SniffTest, PiecesOfEverySizeTellWhatTheWholeTells) {
  Random random(11);
  const std::string_view sequences[] = {"a", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80", "\n"};
  const std::string_view spoilers[] = {"\x80",         "\xC0\xAF", "\xE3\x81",
                                       "\xED\xA0\x80", "\xF8",     "\x82\xA0"};
  std::vector<std::string> inputs;
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    for (uint32_t k = random.Below(40); k > 0; --k) {
      bytes += sequences[random.Below(std::size(sequences))];
    }
    if (random.Below(2) == 0) {
      bytes.insert(random.Below(static_cast<uint32_t>(bytes.size()) + 1),
                   spoilers[random.Below(std::size(spoilers))]);
    }
    inputs.push_back(bytes);
  }
  for (int round = 0; round < 50; ++round) {
    inputs.push_back(test::Cp932FillerOfSize(random.Below(60), random));
  }
  for (const std::string& bytes : inputs) {
    const SourceEncoding expected = PlainRule(bytes);
    const std::string shown = Hex(bytes);
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      ASSERT_EQ(SniffInPieces(bytes, {cut}), expected) << shown << " cut at " << cut;
    }
    std::vector<size_t> sizes;
    for (size_t total = 0; total < bytes.size(); total += sizes.back()) {
      sizes.push_back(random.Below(6));
    }
    ASSERT_EQ(SniffInPieces(bytes, sizes), expected) << shown << " in random pieces";
  }
}

}  // namespace
}  // namespace kvn
