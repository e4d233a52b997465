// Every fast path against the plain rule beside it, on generated input: every code, every special
// character at every position of a block, every block boundary, and seeded random mixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cp932.h"
#include "core/layout_marks.h"
#include "core/worker_pool.h"
#include "readings/line_break.h"
#include "test_support.h"

namespace kvn {
namespace {

using test::Random;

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

// Art-like filler: kana pairs, half-width kana and ASCII, so that blocks hold leads at every
// parity.
std::string Filler(size_t size, Random& random) {
  static const char* const kPieces[] = {"\x82\xA0", "\x81\x40", "\x83\x80", "\xB1",    "a",
                                        " ",        "\x88\x9F", "\xE0\x40", "\xFC\x4B"};
  std::string bytes;
  while (bytes.size() < size) bytes += kPieces[random.Below(std::size(kPieces))];
  bytes.resize(size);
  return bytes;
}

TEST(FastDecodeTest, EveryByteAndEveryPairAtEveryPositionOfABlock) {
  Random random(1);
  // Every byte value, alone and as both halves of a pair, with every offset in a 32-byte block
  // and filler long enough that the fast path runs over it.
  for (int first = 0; first < 256; ++first) {
    for (size_t offset = 0; offset < 34; ++offset) {
      std::string bytes = Filler(300, random);
      bytes[offset + 64] = static_cast<char>(first);
      bytes[offset + 65] = static_cast<char>(random.Below(256));
      ExpectSameDecoding(bytes, "byte " + std::to_string(first) + " at " + std::to_string(offset));
    }
  }
  // Every pair, each placed at both parities.
  for (int lead = 0x80; lead < 0x100; ++lead) {
    std::string bytes = Filler(64, random);
    for (int trail = 0; trail < 256; ++trail) {
      bytes += static_cast<char>(lead);
      bytes += static_cast<char>(trail);
      if (trail % 7 == 0) bytes += 'x';
    }
    ExpectSameDecoding(bytes + Filler(200, random), "lead " + std::to_string(lead));
  }
}

TEST(FastDecodeTest, EveryLengthAndEveryEnding) {
  Random random(2);
  // Lengths around the fast path's margin and block multiples, ending in a lone lead, a pair cut
  // by the end, or an ordinary byte.
  for (size_t length = 0; length < 400; ++length) {
    for (const char* ending : {"", "\x82", "\x82\xA0", "\xFD", "\n"}) {
      std::string bytes = Filler(length, random) + ending;
      ExpectSameDecoding(bytes, "length " + std::to_string(bytes.size()));
    }
  }
}

TEST(FastDecodeTest, RandomBytes) {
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
TEST(FastDecodeTest, InPlaceDecoding) {
  Random random(4);
  for (size_t length : {size_t{1}, size_t{2}, size_t{127}, size_t{128}, size_t{129}, size_t{1000},
                        size_t{4097}, size_t{70001}}) {
    for (const char* tail : {"", "a", "\x82"}) {
      const std::string bytes = Filler(length, random) + tail;
      const size_t offset = bytes.size() + (bytes.size() & 1);
      std::u16string buffer((offset + bytes.size() + 1) / 2, u'\0');
      auto* const at = reinterpret_cast<unsigned char*>(buffer.data()) + offset;
      std::memcpy(at, bytes.data(), bytes.size());
      buffer.resize(cp932::Decode(at, bytes.size(), buffer.data()));
      EXPECT_EQ(buffer, DecodeWith(cp932::DecodePlain, bytes)) << "length " << bytes.size();
    }
  }
}

TEST(WorkerPoolTest, RunInOrderReportsEveryResultInOrder) {
  for (unsigned threads : {1u, 3u, 8u}) {
    WorkerPool pool(threads);
    for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{200}}) {
      std::vector<size_t> reported;
      RunInOrder(
          pool, count,
          [](size_t index) {
            // Uneven work, so that later items are often ready first.
            volatile uint64_t sink = 0;
            for (uint64_t k = 0; k < (index * 7919 % 13) * 20000; ++k) sink = sink + k;
            return std::to_string(index);
          },
          [&](size_t index, std::string result) {
            EXPECT_EQ(result, std::to_string(index));
            reported.push_back(index);
          });
      ASSERT_EQ(reported.size(), count) << threads << " threads";
      for (size_t k = 0; k < count; ++k) ASSERT_EQ(reported[k], k);
    }
  }
}

TEST(WorkerPoolTest, RunInOrderPassesOnAFailureAfterTheRunningWork) {
  WorkerPool pool(4);
  std::vector<size_t> reported;
  EXPECT_THROW(RunInOrder(
                   pool, 50,
                   [](size_t index) {
                     if (index == 7) throw std::runtime_error("seven");
                     return index;
                   },
                   [&](size_t index, size_t) { reported.push_back(index); }),
               std::runtime_error);
  EXPECT_EQ(reported, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
}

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

}  // namespace
}  // namespace kvn
