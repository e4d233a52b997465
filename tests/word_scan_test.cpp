// The word scans against their plain rules: every unit and every pair of bytes in every kernel,
// every position at the ends of blocks, and seeded mixtures of the bytes that make pairs odd.
#include <gtest/gtest.h>

#include <string>

#include "core/word_scan.h"
#include "test_support.h"

namespace kvn {
namespace {

TEST(WordScan, EveryUnitInEveryKernel) {
  for (const WordKernel& kernel : WordKernels()) {
    for (uint32_t u = 0; u < 0x10000; ++u) {
      std::u16string text(40, u'\u3000');
      text[u % 40] = static_cast<char16_t>(u);
      ASSERT_EQ(kernel.find(text.data(), text.size()), FindWordPlain(text.data(), text.size()))
          << kernel.name << ", U+" << std::hex << u;
    }
  }
}

TEST(WordScan, EveryPositionAndLengthInEveryKernel) {
  for (const WordKernel& kernel : WordKernels()) {
    for (size_t length = 0; length < 70; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        std::u16string text(length, u'\u2500');
        if (at < length) text[at] = u'a';
        ASSERT_EQ(kernel.find(text.data(), length), FindWordPlain(text.data(), length))
            << kernel.name << ", length " << length << ", word at " << at;
      }
    }
  }
}

TEST(WordScan, BytesEveryPairAndMixtures) {
  auto same = [](const std::string& bytes) {
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    return FindWord(text, bytes.size()) == FindWordPlain(text, bytes.size());
  };
  for (int first = 0; first < 256; ++first) {
    for (int next = 0; next < 256; ++next) {
      const std::string pair = {static_cast<char>(first), static_cast<char>(next)};
      // Alone, last, and after a pair whose trail could be read as a lead.
      for (const std::string& bytes : {pair, "\x81\x40" + pair + "-", "\x81\x81" + pair + "\x82"}) {
        ASSERT_TRUE(same(bytes)) << std::hex << first << " " << next;
      }
    }
  }
  // Leads, ASCII trails, unmapped pairs, half-width kana, line ends and single high bytes.
  const unsigned char alphabet[] = {0x81, 0x82, 0x84, 0x85, 0x88, 0x9f, 0xe0, 0xea, 0xfc, 0x40,
                                    0x41, 0x5b, 0x7a, 0x30, 0x7f, 0x80, 0xa0, 0xb1, 0xfd, '\r',
                                    '\n', ' ',  0x45, 0x9e, 0xd6, 0x4f, 0x61, 0xf0};
  test::Random random(22);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(1 + random.Below(40), ' ');
    for (char& b : bytes) b = static_cast<char>(alphabet[random.Below(sizeof alphabet)]);
    ASSERT_TRUE(same(bytes)) << "round " << round;
  }
}

}  // namespace
}  // namespace kvn
