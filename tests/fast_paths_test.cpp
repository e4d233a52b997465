// Every fast path against the plain rule beside it, on generated input: every code, every special
// character at every position of a block, every block boundary, and seeded random mixtures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/conversion.h"
#include "core/cp932.h"
#include "core/html_writer.h"
#include "core/layout_marks.h"
#include "core/platform.h"
#include "core/runtime_encoding.h"
#include "core/sink.h"
#include "core/source_decoding.h"
#include "core/templates.h"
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

// The source read with room to decode in place gives what decoding a separate copy gives.
TEST(FastDecodeTest, InPlaceDecodingOfARead) {
  test::ScratchFolder folder;
  Random random(4);
  for (size_t length : {size_t{1}, size_t{2}, size_t{127}, size_t{128}, size_t{129}, size_t{1000},
                        size_t{4097}, size_t{70001}}) {
    for (const char* tail : {"", "a", "\x82"}) {
      const std::string bytes = Filler(length, random) + tail;
      const std::string path = folder / "source.txt";
      test::WriteFile(path, bytes);
      platform::FileContent content;
      ASSERT_EQ(
          platform::ReadWholeFile(path.c_str(), content, platform::ReadPlacement::RoomToDecode),
          platform::ReadStatus::Ok);
      ASSERT_EQ(content.size, bytes.size());
      EXPECT_EQ(content.offset % 2, 0u);
      EXPECT_GE(content.offset, bytes.size());
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(content.bytes()), content.size), bytes);

      const DecodedSource decoded = DecodeSource(std::move(content));
      ASSERT_EQ(decoded.status, DecodedSource::Decoded);
      EXPECT_EQ(std::u16string(decoded.text, decoded.length), DecodeWith(cp932::DecodePlain, bytes))
          << "length " << bytes.size();
    }
  }
}

// A UTF-16LE source read with room to decode is still used where it was read.
TEST(FastDecodeTest, Utf16SourceReadWithRoomToDecode) {
  test::ScratchFolder folder;
  const std::string path = folder / "utf16.txt";
  test::WriteFile(path, std::string("\xFF\xFE"
                                    "a\0b\0\x42\x30",
                                    8));
  platform::FileContent content;
  ASSERT_EQ(platform::ReadWholeFile(path.c_str(), content, platform::ReadPlacement::RoomToDecode),
            platform::ReadStatus::Ok);
  const DecodedSource decoded = DecodeSource(std::move(content));
  EXPECT_EQ(std::u16string(decoded.text, decoded.length), u"ab\u3042");
}

// Reading piece by piece, alone or on threads, gives what the whole read and DecodeSource give.
TEST(FastDecodeTest, ReadingPieceByPieceDecodesAsTheWholeRead) {
  test::ScratchFolder folder;
  Random random(7);
  const size_t kRead = 256 * 1024;  // the reading's buffer
  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t length :
       {size_t{0}, size_t{1}, size_t{3}, kRead - 1, kRead, kRead + 1, 2 * kRead + 5}) {
    for (const char* tail : {"", "\x82", "\xFD"}) {
      cases.emplace_back("code page 932 of " + std::to_string(length),
                         Filler(length, random) + tail);
    }
  }
  // Unmarked UTF-8, with its three-byte sequences across the buffer's end at every offset, and
  // spoilt at the very end.
  for (size_t shift = 0; shift < 4; ++shift) {
    std::string utf8(shift, 'a');
    while (utf8.size() < kRead + 300) utf8 += "\xE3\x81\x82\xE6\xBC\xA2 ";
    cases.emplace_back("UTF-8 shifted by " + std::to_string(shift), utf8);
    cases.emplace_back("UTF-8 spoilt at the end", utf8 + "\xE3\x81");
    cases.emplace_back("UTF-8 spoilt by a lone lead", utf8 + "\x82" + utf8);
  }
  cases.emplace_back("only continuation bytes", std::string(kRead + 10, '\x80'));
  cases.emplace_back("ASCII only", std::string(kRead * 2 + 1, 'x'));
  cases.emplace_back("UTF-8 mark",
                     "\xEF\xBB\xBF"
                     "abc\xE3\x81\x82");
  cases.emplace_back("UTF-16LE", std::string("\xFF\xFE"
                                             "a\0",
                                             4));
  cases.emplace_back("big-endian", std::string("\xFE\xFF\0a", 4));
  cases.emplace_back("large code page 932", Filler(5 << 20, random) + "\n" + Filler(1000, random));
  // Large enough to be decoded in pieces: well-formed without a mark, and with the mark spoilt
  // every few bytes by sequences cut short, lone continuation bytes, runs of them and bytes that
  // begin nothing, wherever the pieces fall.
  static const char* const kUtf8[] = {"a", "\xE3\x81\x82", "\xF0\x9F\x98\x80", "\xC3\xA9", "\r\n"};
  static const char* const kBroken[] = {"\xE3\x81", "\x80",         "\xBF\xBF\xBF\xBF\xBF",
                                        "\xFF",     "\xF0\x9F\x98", "\xED\xA0\x80",
                                        "\xC0\xAF"};
  std::string wellFormed;
  std::string spoilt = "\xEF\xBB\xBF";
  while (spoilt.size() < (5u << 20)) {
    const char* const unit = kUtf8[random.Below(std::size(kUtf8))];
    wellFormed += unit;
    spoilt += random.Below(8) == 0 ? kBroken[random.Below(std::size(kBroken))] : unit;
  }
  cases.emplace_back("large unmarked UTF-8", wellFormed);
  cases.emplace_back("large spoilt UTF-8", spoilt);

  WorkerPool pool(4);
  for (const auto& [what, bytes] : cases) {
    const std::string path = folder / "source.txt";
    test::WriteFile(path, bytes);
    platform::FileContent content;
    ASSERT_EQ(platform::ReadWholeFile(path.c_str(), content), platform::ReadStatus::Ok);
    const DecodedSource expected = DecodeSource(std::move(content));
    for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
      platform::ReadStatus status = platform::ReadStatus::ReadFailed;
      const DecodedSource read = ReadSource(path.c_str(), workers, status);
      ASSERT_EQ(status, platform::ReadStatus::Ok) << what;
      ASSERT_EQ(read.status, expected.status) << what;
      ASSERT_TRUE(std::u16string_view(read.text, read.length) ==
                  std::u16string_view(expected.text, expected.length))
          << what << (workers ? ", on threads" : "");
    }
    // Kept as bytes, a code page 932 source is the file's bytes, whether it fitted the buffer of
    // the check or not.
    platform::ReadStatus status = platform::ReadStatus::ReadFailed;
    const DecodedSource kept = ReadSource(path.c_str(), nullptr, status, true);
    ASSERT_EQ(status, platform::ReadStatus::Ok) << what;
    if (expected.text != nullptr && kept.text == nullptr) {
      ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(kept.bytes), kept.byteCount), bytes)
          << what << ", kept as bytes";
    } else {
      ASSERT_TRUE(std::u16string_view(kept.text, kept.length) ==
                  std::u16string_view(expected.text, expected.length))
          << what << ", not code page 932";
    }
  }
}

// The source is read where it stands, in pieces, while another thread cuts it short and writes it
// anew: every conversion ends with a result, whatever it read, and reads nothing past the size it
// counted on.
TEST(FastDecodeTest, ASourceThatShrinksWhileReadEndsCleanly) {
  test::ScratchFolder folder;
  Random random(8);
  const std::string path = folder / "source.txt";
  const std::string bytes = Filler(6 << 20, random) + "\n";
  test::WriteFile(path, bytes);
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    for (uintmax_t size = bytes.size(); !stop; size = size / 2 + 1) {
      std::error_code ignored;
      std::filesystem::resize_file(path, size, ignored);
      if (size < 64) {
        test::WriteFile(path, bytes);
        size = bytes.size();
      }
    }
  });
  WorkerPool pool(4);
  for (int round = 0; round < 40; ++round) {
    platform::ReadStatus status = platform::ReadStatus::ReadFailed;
    const DecodedSource read = ReadSource(path.c_str(), round % 2 ? &pool : nullptr, status);
    if (status == platform::ReadStatus::Ok) {
      EXPECT_LE(read.length, bytes.size());
    }
  }
  stop = true;
  cutter.join();
}

std::string Render(uint64_t (*write)(Sink&, const char16_t*, uint64_t), const std::u16string& text,
                   uint64_t& added) {
  MemorySink sink;
  added = write(sink, text.data(), text.size());
  return sink.str();
}

void ExpectSameRendering(const std::u16string& text, const std::string& what) {
  uint64_t fastAdded = 0;
  uint64_t plainAdded = 0;
  const std::string fast = Render(WritePageText, text, fastAdded);
  const std::string plain = Render(WritePageTextPlain, text, plainAdded);
  ASSERT_EQ(fast, plain) << what;
  ASSERT_EQ(fastAdded, plainAdded) << what;
}

class FastRenderTest : public testing::TestWithParam<RuntimeEncoding> {
 protected:
  void SetUp() override { SelectRuntimeEncoding(GetParam()); }
  void TearDown() override { SelectRuntimeEncoding(RuntimeEncoding::CLocale); }
};

TEST_P(FastRenderTest, EveryUnit) {
  // Every unit, between ordinary characters, in one long text that crosses many chunks.
  std::u16string text;
  for (uint32_t unit = 0; unit < 0x10000; ++unit) {
    text += static_cast<char16_t>(unit);
    text += u"\u3042a";
  }
  ExpectSameRendering(text, "every unit");
}

TEST_P(FastRenderTest, EverySpecialCharacterAroundEveryChunkBoundary) {
  // The runs are cut into chunks of a few thousand units; a special character, a refused unit or
  // a double-byte character lands on each side of the cuts.
  const std::u16string specials[] = {u"\r\n",
                                     u"\r",
                                     u"\n",
                                     u"<",
                                     u">>12",
                                     u">",
                                     std::u16string(1, u'\0'),
                                     u"http://a.b c",
                                     u"ttp://x",
                                     u"h",
                                     u"T",
                                     u"\U0001F600",
                                     std::u16string(1, char16_t{0xD800}),
                                     u"\u3042",
                                     u"\u00E9",
                                     u"\uFFFF"};
  for (const std::u16string& special : specials) {
    for (size_t before = 2030; before < 2060; ++before) {
      std::u16string text(before, u'\u3000');
      text += special;
      text += std::u16string(4100 - before, u'a');
      text += special;
      ExpectSameRendering(text, test::Show(special) + " after " + std::to_string(before));
    }
  }
}

TEST_P(FastRenderTest, RandomMixtures) {
  Random random(5);
  const char16_t palette[] = {u'a',
                              u'h',
                              u't',
                              u'p',
                              u':',
                              u'/',
                              u'>',
                              u'<',
                              u'1',
                              u'\r',
                              u'\n',
                              u' ',
                              u'\0',
                              u'\u3000',
                              u'\uFF5C',
                              u'\uFF71',
                              u'\u00FF',
                              char16_t{0xD83D},
                              char16_t{0xDE00},
                              u'\uE000',
                              u'\u20AC'};
  for (int round = 0; round < 300; ++round) {
    std::u16string text(random.Below(9000), u'\0');
    for (char16_t& unit : text) unit = palette[random.Below(std::size(palette))];
    ExpectSameRendering(text, "round " + std::to_string(round));
  }
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, FastRenderTest,
                         testing::Values(RuntimeEncoding::CLocale, RuntimeEncoding::CodePage932));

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

// A collection of a few megabytes in a layout, with the marks, titles, specials and invalid bytes
// that the pieces and batches of a threaded conversion must carry across their cuts. "long-lines"
// is the split layout with two lines of over a million units, one opening a page and one amid
// its lines, which no piece of a page can cut.
std::string GeneratedSource(const std::string& layout, bool utf16, Random& random) {
  static const char16_t kArt[] = {u'\u3000', u'\uFF0F', u'\uFF3C', u'\u2227', u'\u30FB', u'\u3042',
                                  u'\u6F22', u'\uFF71', u'a',      u' ',      u'<',      u'h',
                                  u'>',      u'1',      u'\u00B4', u'\u2200'};
  std::u16string text;
  uint64_t number = 0;
  while (text.size() < (utf16 ? 2'500'000u : 3'500'000u)) {
    ++number;
    const std::u16string title = u"t" + std::u16string(1, kArt[random.Below(std::size(kArt))]);
    if (layout == "bracket") text += u"[AA][" + title + u"]\r\n";
    if (layout == "mojie") text += u"[MojieName=" + title + u"]\r\n";
    if (layout == "long-lines" && (number == 5 || number == 40)) {
      if (number == 40) text += u"a\r\n";
      for (uint32_t k = 0; k < 1'200'000; ++k) text += kArt[random.Below(std::size(kArt))];
      text += u"\r\n";
    }
    for (uint32_t line = random.Below(12); line > 0; --line) {
      for (uint32_t k = random.Below(50); k > 0; --k) text += kArt[random.Below(std::size(kArt))];
      if (random.Below(50) == 0) text += u">>" + std::u16string(1, u'1' + random.Below(9));
      if (random.Below(80) == 0) text += u"http://example.com/x ";
      text += random.Below(10) == 0 ? u"\n" : u"\r\n";
    }
    if (layout == "split" || layout == "long-lines")
      text += random.Below(2) ? u"[SPLIT]\r\n" : u"[split] x\n";
    if (layout == "mojie") text += u"[END]\r\n";
    if (layout == "control") text += u"\x01\x01a\x02\x02" + title + u"\r\n";
  }
  std::string bytes;
  if (utf16) {
    bytes = "\xFF\xFE";
    for (char16_t unit : text) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
  }
  for (char16_t unit : text) {
    const uint16_t code = cp932::Encode(unit);
    if (code >= 0x100) bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
    // Now and then a byte that decodes to U+30FB, and a lead byte cut off by a line feed.
    if (unit == u'\n' && random.Below(20) == 0) bytes += random.Below(2) ? "\xFD" : "\x82\n";
  }
  return bytes;
}

TEST(ThreadedConversionTest, WritesWhatOneThreadWrites) {
  SelectRuntimeEncoding(RuntimeEncoding::CodePage932);
  // Page templates with the running size count are written in order by the stitching; without it
  // the workers write them beside the page texts.
  TemplateSet counted;
  ParseTemplate("<h1>%FILE_NAME% %PAGE_COUNT%</h1>\n", counted.header);
  ParseTemplate("<p id=%PAGE_NUM%>%FILE_SIZE% [%PAGE_TITLE%]\n", counted.pageHeader);
  ParseTemplate("</p>%FILE_SIZE%\n", counted.pageFooter);
  ParseTemplate("%PAGE_NUM% %FILE_SIZE% %PAGE_TITLE%\n", counted.footer);
  TemplateSet alike = counted;
  ParseTemplate("<p id=%PAGE_NUM%>%PAGE_COUNT% %FILE_NAME% [%PAGE_TITLE%]\n", alike.pageHeader);
  ParseTemplate("</p>\n", alike.pageFooter);
  test::ScratchFolder folder;
  Random random(6);
  for (const std::string layout : {"plain", "split", "bracket", "control", "mojie", "long-lines"}) {
    for (bool utf16 : {false, true}) {
      const std::string source = folder / "source.txt";
      const std::string bytes = GeneratedSource(layout, utf16, random);
      ASSERT_GT(bytes.size(), 4u << 20) << "large enough to be converted on threads";
      test::WriteFile(source, bytes);
      for (const TemplateSet* templates : {&counted, &alike}) {
        const std::string one = folder / "one.html";
        const std::string four = folder / "four.html";
        ASSERT_EQ(ConvertFile(*templates, source.c_str(), one.c_str(), 1),
                  ConversionResult::Converted);
        ASSERT_EQ(ConvertFile(*templates, source.c_str(), four.c_str(), 4),
                  ConversionResult::Converted);
        const std::string expected = test::ReadFile(one);
        ASSERT_TRUE(expected == test::ReadFile(four))
            << layout << (utf16 ? " UTF-16LE" : " code page 932") << ", " << expected.size()
            << " bytes, " << (templates == &alike ? "templates alike" : "counted templates");
      }
    }
  }
  SelectRuntimeEncoding(RuntimeEncoding::CLocale);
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
