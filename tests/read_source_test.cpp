// A source read into its text: the encodings chosen by their marks, the text of a file read a
// buffer at a time or in pieces side by side against the text of its bytes in memory, kept code
// page 932 bytes, and a source that shrinks while it is read.
#include "core/read_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/cp932.h"
#include "core/utf8.h"
#include "core/worker_pool.h"
#include "tests/cp932_art.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

namespace fs = std::filesystem;
using Status = SourceRead::Status;
using test::Random;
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

SourceRead ReadPath(const std::string& path, WorkerPool* pool = nullptr, bool keep = false,
                    SourceEncodingChoice choice = SourceEncodingChoice::Detect) {
  platform::SourceFile file;
  if (file.Open(path.c_str()) != platform::ReadStatus::Ok) {
    ADD_FAILURE() << path << " not opened";
    return SourceRead{};
  }
  return ReadSource(file, pool, keep, choice);
}

std::u16string_view UnitsOf(const SourceRead& read) {
  const auto* units = std::get_if<std::span<char16_t>>(&read.text);
  return units != nullptr ? std::u16string_view(units->data(), units->size()) : u"<bytes>";
}

std::string_view BytesOf(const SourceRead& read) {
  const auto* bytes = std::get_if<std::span<unsigned char>>(&read.text);
  return bytes != nullptr
             ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
             : "<units>";
}

// From memory and from a file alike; a code page 932 source kept as bytes is the file's bytes.
TEST(ReadSourceTest, MarksChooseTheDecoding) {
  struct Case {
    std::string_view bytes;
    const char* units;
    bool codePage932 = false;
  };
  const Case cases[] = {
      {"", ""},
      {"\xFF\xFE", ""},
      {"\xEF\xBB\xBF", ""},
      {"A", "A", true},
      {"\x82\xA0\r\n", "{U+3042}{CR}{LF}", true},  // code page 932 without a mark
      {"\xEF\xBB\xBF\xE3\x81\x82", "{U+3042}"},    // UTF-8 after its mark
      // Without a mark: UTF-8 when well-formed throughout with a byte at or above 0x80.
      {"\xE3\x81\x82\xE8\xA1\xA8", "{U+3042}{U+8868}"},
      {"a\xF0\x9F\x98\x80", "a{U+D83D}{U+DE00}"},
      {"plain ASCII", "plain ASCII", true},
      {"\xE3\x81\x82\xE3\x81", "{U+7E3A}{U+3085}{U+30FB}", true},  // cut at the end
      {"\xE3\x81\x82\xC0\xAF", "{U+7E3A}{U+3062}{U+FF6F}", true},  // an overlong form
      {"\xED\xA0\x80", "{U+605D}{U+0080}", true},                  // a surrogate
      {"\x81\x40\x83\x41", "{U+3000}{U+30A2}", true},              // code page 932 art
      {"\xCF\xBD", "{U+03FD}"},  // two half-width kana that happen to be UTF-8: the tiny-file case
      {"\xEF\xBB\xBF\xEF\xBB\xBF", "{U+FEFF}"},  // only the first mark is taken
      {"\xEF\xBB", "{U+30FB}", true},            // too short for the mark
      {std::string_view("\xFF\xFE"
                        "a\0b\0c",
                        7),
       "ab"},  // the odd byte is ignored
  };
  test::ScratchFolder folder;
  const std::string path = folder / "source.txt";
  for (const Case& c : cases) {
    const std::string expected = Show(Units(c.units));
    const SourceRead inMemory = ReadSource(ContentOf(c.bytes));
    EXPECT_EQ(inMemory.status, Status::Read) << expected;
    EXPECT_EQ(Show(UnitsOf(inMemory)), expected);
    test::WriteFile(path, c.bytes);
    const SourceRead read = ReadPath(path);
    EXPECT_EQ(read.status, Status::Read) << expected;
    EXPECT_EQ(Show(UnitsOf(read)), expected) << "from a file";
    const SourceRead kept = ReadPath(path, nullptr, true);
    if (c.codePage932) {
      EXPECT_EQ(BytesOf(kept), c.bytes) << expected << " kept";
    } else {
      EXPECT_EQ(Show(UnitsOf(kept)), expected) << "not kept";
    }
  }
}

TEST(ReadSourceTest, Utf16LeIsUsedWhereItWasRead) {
  platform::FileContent content =
      ContentOf(std::string_view("\xFF\xFE"
                                 "a\0b\0c",
                                 7));
  const char16_t* storage = content.storage.get();
  const SourceRead read = ReadSource(std::move(content));
  EXPECT_EQ(read.storage.get(), storage);
  EXPECT_EQ(UnitsOf(read).data(), storage + 1);
  EXPECT_EQ(UnitsOf(read), u"ab");
}

TEST(ReadSourceTest, BigEndianIsSkipped) {
  test::ScratchFolder folder;
  for (const std::string_view bytes :
       {std::string_view("\xFE\xFF\0a", 4), std::string_view("\xFE\xFF")}) {
    EXPECT_EQ(ReadSource(ContentOf(bytes)).status, Status::SkippedBigEndian);
    test::WriteFile(folder / "source.txt", bytes);
    const SourceRead read = ReadPath(folder / "source.txt");
    EXPECT_EQ(read.status, Status::SkippedBigEndian);
    EXPECT_FALSE(read.storage);
  }
}

// Read a buffer at a time, alone or in pieces on threads, a file gives the text of its bytes in
// memory; kept as bytes, a code page 932 source is the file's bytes, whether the sniff's buffer
// held them all or not.
TEST(ReadSourceTest, ReadingPieceByPieceGivesTheTextOfTheWhole) {
  test::ScratchFolder folder;
  Random random(7);
  const size_t kRead = 256 * 1024;  // the reading's buffer
  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t length :
       {size_t{0}, size_t{1}, size_t{3}, kRead - 1, kRead, kRead + 1, 2 * kRead + 5}) {
    for (const char* tail : {"", "\x82", "\xFD"}) {
      cases.emplace_back("code page 932 of " + std::to_string(length),
                         test::Cp932FillerOfSize(length, random) + tail);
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
  cases.emplace_back("UTF-8 mark, large", "\xEF\xBB\xBF" + std::string(kRead + 3, 'x'));
  cases.emplace_back("UTF-16LE", std::string("\xFF\xFE"
                                             "a\0",
                                             4));
  cases.emplace_back("UTF-16LE, large", "\xFF\xFE" + std::string(kRead + 1, 'x'));
  cases.emplace_back("large code page 932", test::Cp932FillerOfSize(5 << 20, random) + "\n" +
                                                test::Cp932FillerOfSize(1000, random));
  // The pieces are cut before bytes below 0x40: none at all, so that the first piece takes every
  // byte, and a few, further apart than a buffer and a share.
  std::string kana;
  while (kana.size() < (5u << 20)) kana += "\x82\xA0\x83\x80\xB1";
  cases.emplace_back("large code page 932 without a cut", kana);
  for (size_t at = 0; at < kana.size(); at += 1300 * 1024 + 77) kana[at] = '\n';
  cases.emplace_back("large code page 932 with cuts far apart", kana);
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
    const SourceRead expected = ReadSource(ContentOf(bytes));
    ASSERT_EQ(expected.status, Status::Read) << what;
    for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
      const SourceRead read = ReadPath(path, workers);
      ASSERT_EQ(read.status, Status::Read) << what;
      ASSERT_TRUE(UnitsOf(read) == UnitsOf(expected)) << what << (workers ? ", on threads" : "");
    }
    const SourceRead kept = ReadPath(path, nullptr, true);
    ASSERT_EQ(kept.status, Status::Read) << what;
    if (std::holds_alternative<std::span<unsigned char>>(kept.text)) {
      ASSERT_TRUE(BytesOf(kept) == bytes) << what << ", kept as bytes";
    } else {
      ASSERT_TRUE(UnitsOf(kept) == UnitsOf(expected)) << what << ", not code page 932";
    }
  }
}

// A chosen encoding reads every source in it, small or read in pieces, whatever the sniff would
// say; only that encoding's own mark is skipped.
TEST(ReadSourceTest, AChosenEncodingDecidesTheDecoding) {
  const test::ScratchFolder folder;
  std::string art;  // code page 932 that passes as UTF-8, and UTF-16LE without a mark
  while (art.size() < (5u << 20)) art += "\xCF\xBD\x42\x30\r\n";
  const std::string sources[] = {"\xCF\xBD", art, "\xEF\xBB\xBF" + art, "\xFF\xFE" + art,
                                 "\xFE\xFF" + art};
  const auto decoded = [](SourceEncodingChoice choice, std::string bytes) {
    std::u16string units(bytes.size(), u'\0');
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    switch (choice) {
      case SourceEncodingChoice::Utf8: {
        const size_t mark = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        units.resize(DecodeUtf8(data + mark, bytes.size() - mark, units.data()));
        break;
      }
      case SourceEncodingChoice::Utf16Le: {
        const size_t mark = bytes.starts_with("\xFF\xFE") ? 2 : 0;
        units.resize((bytes.size() - mark) / 2);
        std::memcpy(units.data(), data + mark, units.size() * 2);
        break;
      }
      default:
        units.resize(cp932::Decode(data, bytes.size(), units.data()));
    }
    return units;
  };
  WorkerPool pool(4);
  for (const std::string& bytes : sources) {
    const std::string path = folder / "source.txt";
    test::WriteFile(path, bytes);
    for (const auto choice : {SourceEncodingChoice::CodePage932, SourceEncodingChoice::Utf8,
                              SourceEncodingChoice::Utf16Le}) {
      const std::u16string expected = decoded(choice, bytes);
      const std::string what = bytes.substr(0, 4) + " of " + std::to_string(bytes.size()) +
                               " as choice " + std::to_string(static_cast<int>(choice));
      ASSERT_TRUE(UnitsOf(ReadSource(ContentOf(bytes), choice)) == expected) << what;
      for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
        const SourceRead read = ReadPath(path, workers, false, choice);
        ASSERT_EQ(read.status, Status::Read) << what;
        ASSERT_TRUE(UnitsOf(read) == expected) << what;
      }
      if (choice == SourceEncodingChoice::CodePage932) {
        ASSERT_TRUE(BytesOf(ReadPath(path, nullptr, true, choice)) == bytes) << what;
      }
    }
  }
}

// The source is read where it stands, in pieces, while another thread cuts it short and writes it
// anew: every read ends with a status, whatever it read, and reads nothing past the size it
// counted on.
// A file that tells size 0 (as /proc, sysfs and some FUSE files do) is read to its end, in each
// encoding and form; one that is empty indeed gives no text.
TEST(ReadSourceTest, AFileThatTellsNoSizeIsReadToItsEnd) {
  const std::string source = "/proc/self/status";
  std::error_code error;
  if (fs::file_size(source, error) != 0 || error) {
    GTEST_SKIP() << source << " is missing here or tells its size";
  }
  for (const SourceEncodingChoice choice :
       {SourceEncodingChoice::Detect, SourceEncodingChoice::Utf8,
        SourceEncodingChoice::CodePage932}) {
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(choice)) + (keep ? " kept" : " decoded"));
      const SourceRead read = ReadPath(source, nullptr, keep, choice);
      ASSERT_EQ(read.status, Status::Read);
      const std::string_view bytes = BytesOf(read);
      // Kept code page 932 bytes are ASCII here, a unit each.
      const std::string text = std::holds_alternative<std::span<unsigned char>>(read.text)
                                   ? Show(std::u16string(bytes.begin(), bytes.end()))
                                   : Show(UnitsOf(read));
      EXPECT_EQ(text.rfind("Name:{TAB}", 0), 0u) << text.substr(0, 40);
      EXPECT_NE(text.find("{LF}Pid:{TAB}"), std::string::npos);
      EXPECT_TRUE(text.ends_with("{LF}"));
    }
  }
  const test::ScratchFolder folder;
  test::WriteFile(folder / "empty.txt", "");
  const SourceRead empty = ReadPath(folder / "empty.txt");
  EXPECT_EQ(empty.status, Status::Read);
  EXPECT_EQ(std::visit([](auto text) { return text.size(); }, empty.text), 0u);
}

TEST(ReadSourceTest, ASourceThatShrinksWhileReadEndsCleanly) {
  test::ScratchFolder folder;
  Random random(8);
  const std::string path = folder / "source.txt";
  const std::string bytes = test::Cp932FillerOfSize(6 << 20, random) + "\n";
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
    platform::SourceFile file;
    if (file.Open(path.c_str()) != platform::ReadStatus::Ok) continue;
    const SourceRead read = ReadSource(file, round % 2 ? &pool : nullptr);
    if (read.status == Status::Read) {
      EXPECT_LE(UnitsOf(read).size(), bytes.size());
    } else {
      EXPECT_EQ(read.status, Status::ReadFailed);
      EXPECT_FALSE(read.storage);
    }
  }
  stop = true;
  cutter.join();
}

}  // namespace
}  // namespace kvn
