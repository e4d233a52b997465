// The block scans against the plain rule beside each, on generated input: every position of a
// block, every block boundary, and seeded random mixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/byte_blocks.h"
#include "core/layout_marks.h"
#include "core/scan.h"
#include "readings/line_break.h"
#include "test_support.h"

namespace kvn {
namespace {

using test::Random;

TEST(FastLineBreakTest, EveryPositionAndEveryStart) {
  for (size_t length = 0; length < 40; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (char16_t unit : {u'\r', u'\n'}) {
        std::u16string text(length, u'\u3000');
        if (at < length) text[at] = unit;
        if (length > 3) text[length - 1] = u'\n';
        for (size_t start = 0; start <= length; ++start) {
          ASSERT_EQ(FindLineBreak(text.data(), length, start),
                    FindLineBreakPlain(text.data(), length, start))
              << "length " << length << ", break at " << at << ", start " << start;
        }
      }
    }
  }
}

TEST(FastLineBreakTest, MarkCandidatesAtEveryPositionAndEveryStart) {
  for (size_t length = 0; length < 40; ++length) {
    for (size_t at = 1; at <= length; ++at) {
      for (char16_t before : {u'\r', u'\n', u'a'}) {
        std::u16string text(length, u'[');
        for (size_t k = 0; k < length; k += 3) text[k] = u'x';
        if (at < length) {
          text[at - 1] = before;
          text[at] = u'[';
        }
        for (size_t start = 0; start < length; ++start) {
          ASSERT_EQ(FindMarkAfterBreak(text.data(), length, start),
                    FindMarkAfterBreakPlain(text.data(), length, start))
              << "length " << length << ", candidate at " << at << ", start " << start;
        }
      }
    }
  }
}

TEST(FastLineBreakTest, UnitSearchAtEveryPositionAndEveryStart) {
  for (size_t length = 0; length < 40; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (char16_t unit : {u'\x01', u'\x02', u'\n', u'\x03'}) {
        std::u16string text(length, u'\u0102');  // both bytes near the units looked for
        if (at < length) text[at] = unit;
        for (size_t start = 0; start <= length; ++start) {
          ASSERT_EQ(FindUnit(text.data(), length, start, 1, 2, u'\n'),
                    FindUnitPlain(text.data(), length, start, 1, 2, u'\n'))
              << "length " << length << ", unit at " << at << ", start " << start;
        }
      }
    }
  }
}

// The first line break from `from` on that a mark follows, found as the readings once found it:
// every unit visited, each line break's width taken, the mark compared after it.
std::pair<uint64_t, uint64_t> FirstMarkUnitByUnit(const std::u16string& text, uint64_t from,
                                                  std::u16string_view mark) {
  for (uint64_t i = from; i < text.size(); ++i) {
    const uint64_t width = LineBreakWidth(text.data(), text.size(), i);
    if (width > 0 && MarkAt(text.data(), text.size(), i + width, mark)) return {i, i + width};
  }
  return {text.size(), text.size()};
}

// The same by mark candidates, as the readings find it now.
std::pair<uint64_t, uint64_t> FirstMarkByCandidates(const std::u16string& text, uint64_t from,
                                                    std::u16string_view mark) {
  for (uint64_t i = from;;) {
    const uint64_t candidate = FindMarkAfterBreak(text.data(), text.size(), i);
    if (candidate == text.size()) return {text.size(), text.size()};
    if (MarkAt(text.data(), text.size(), candidate, mark)) {
      return {BreakBefore(text.data(), candidate, i), candidate};
    }
    i = candidate;
  }
}

TEST(FastLineBreakTest, MarkCandidatesFindWhatAUnitByUnitScanFinds) {
  Random random(9);
  const std::u16string_view pieces[] = {u"\r",      u"\n",   u"\r\n", u"[",     u"[SPLIT]",
                                        u"[split]", u"[AA]", u"[aa]", u"[END]", u"[MojieName=",
                                        u"]",       u"a",    u"bc",   u"\u3000"};
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    for (uint32_t k = random.Below(60); k > 0; --k) text += pieces[random.Below(std::size(pieces))];
    for (std::u16string_view mark : {kSplitMark, kBracketTitleMark, kEndMark, kMojieNameMark}) {
      for (uint64_t from = 0; from < text.size(); ++from) {
        ASSERT_EQ(FirstMarkByCandidates(text, from, mark), FirstMarkUnitByUnit(text, from, mark))
            << test::Show(text) << " from " << from;
      }
    }
  }
}

// Every block kernel the processor running the tests has, against the plain rule: each byte value
// at every position of a block, then seeded blocks of the bytes around the classes' edges.
TEST(ByteBlockKernels, EachFindsWhatThePlainRuleFinds) {
  const auto kernels = ByteBlockKernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.front().name, "plain");
  EXPECT_EQ(BestByteBlockKernel(), kernels.back().classify);
  const auto same = [&](const unsigned char* block, const std::string& what) {
    const ByteBlockClasses plain = ClassifyByteBlockPlain(block);
    for (const ByteBlockKernel& kernel : kernels) {
      const ByteBlockClasses classes = kernel.classify(block);
      ASSERT_EQ(classes.leadCapable, plain.leadCapable) << kernel.name << ", " << what;
      ASSERT_EQ(classes.special, plain.special) << kernel.name << ", " << what;
    }
  };
  // One byte ahead of the block, so that an unaligned load is taken too.
  unsigned char buffer[kByteBlock + 1];
  for (int value = 0; value < 256; ++value) {
    for (uint64_t at = 0; at < kByteBlock; ++at) {
      std::fill(std::begin(buffer), std::end(buffer), 'a');
      buffer[1 + at] = static_cast<unsigned char>(value);
      same(buffer + 1, "byte " + std::to_string(value) + " at " + std::to_string(at));
    }
  }
  static constexpr unsigned char kEdges[] = {0x00, 0x01, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                                             0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x7F, 0x80,
                                             0x81, 0x9F, 0xA0, 0xDF, 0xE0, 0xFC, 0xFD, 0xFF};
  Random random(22);
  for (int round = 0; round < 2000; ++round) {
    for (unsigned char& byte : buffer) {
      byte = random.Below(2) == 0 ? kEdges[random.Below(std::size(kEdges))]
                                  : static_cast<unsigned char>(random.Below(256));
    }
    same(buffer + round % 2, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace kvn
