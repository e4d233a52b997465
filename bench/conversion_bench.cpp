// Conversion speed beside the cost of copying the same file, which is the floor a conversion
// should stay close to. Run: build/default/bench/kvn_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/art.h"
#include "core/collection.h"
#include "core/conversion.h"
#include "core/cp932.h"
#include "core/detect.h"
#include "core/output_encoding.h"
#include "core/page_bytes.h"
#include "core/page_text.h"
#include "core/platform.h"
#include "core/sink.h"
#include "core/templates.h"
#include "readings/readings.h"

namespace {

namespace fs = std::filesystem;

// Collects units for MakeCollection.
struct UnitText {
  std::u16string units;
  void Unit(char16_t unit) { units += unit; }
  // Widens each char to a unit by itself, which is right only for ASCII: where char is signed, a
  // byte above 0x7F would turn into a unit of 0xFF80 or more.
  void Ascii(std::string_view text) { units.append(text.begin(), text.end()); }
};

// A split-line collection of the benchmark's art, about `megabytes` in size: the mixture is
// random, as in real collections, so no branch predictor learns it.
std::string MakeCollection(size_t megabytes, bool utf16) {
  UnitText art;
  // The seed is fixed, so each call with the same arguments gives the same bytes: the file
  // CopyFile reads, DecodedText and Cp932Bytes all hold one collection.
  kvn::bench::Random random(1);
  uint64_t number = 0;
  // Counted in units, not bytes. For 16 megabytes the limit is 10066329 units, which in UTF-16 is
  // just over 20 million bytes; in code page 932 it is fewer, since ASCII and half-width kana take
  // one byte. The last picture is finished whole, so the text may run past the limit.
  while (art.units.size() < (megabytes << 20) * 6 / 10) {
    kvn::bench::Picture(art, random, "split", ++number);
  }
  std::string bytes = utf16 ? "\xFF\xFE" : "";
  for (char16_t unit : art.units) {
    if (utf16) {
      // Low byte first, to agree with the byte order mark above: u'A' (0x0041) becomes 41 00.
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
      continue;
    }
    const uint16_t code = kvn::cp932::Encode(unit);
    // A unit that code page 932 lacks becomes one "?", so the text decoded from these bytes can
    // differ from the UTF-16 file there.
    if (code == kvn::cp932::kRefused) {
      bytes.push_back('?');
      continue;
    }
    // A code of 0x100 or more is a two-byte character, lead byte first: 0x82A0 goes out as 82 A0.
    // A smaller code is its single byte.
    if (code >= 0x100) bytes.push_back(static_cast<char>(code >> 8));
    bytes.push_back(static_cast<char>(code & 0xFF));
  }
  return bytes;
}

struct Files {
  // Must stay the first member: the paths below are initialized from it, in order of declaration.
  fs::path folder = fs::temp_directory_path() / "kvn-bench";
  std::string cp932 = (folder / "cp932.txt").string();
  std::string utf16 = (folder / "utf16.txt").string();
  std::string output = (folder / "out.html").string();
  Files() {
    fs::create_directories(folder);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a benchmark opens it.
    std::ofstream(cp932, std::ios::binary) << MakeCollection(16, false);
    std::ofstream(utf16, std::ios::binary) << MakeCollection(16, true);
  }
  ~Files() { fs::remove_all(folder); }
};

Files& TheFiles() {
  // Built on first use, so a run filtered to benchmarks that need no files writes none; the folder
  // is removed when the program exits normally.
  static Files files;
  return files;
}

void CopyFile(benchmark::State& state) {
  // Taken before the loop, so that generating the files stays out of the measured time.
  const Files& files = TheFiles();
  for (auto _ : state) {
    kvn::platform::FileContent content;
    kvn::platform::ReadWholeFile(files.cp932.c_str(), content);
    kvn::platform::OutputFile out;
    out.Create(files.output.c_str());
    out.Write(content.bytes(), content.size);
    out.Commit();
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(content.size));
  }
}

void Convert(benchmark::State& state, const std::string& source) {
  // The rate counts source bytes, as in CopyFile, so the two can be set side by side whatever the
  // size of the HTML.
  const auto size = static_cast<int64_t>(fs::file_size(source));
  const kvn::TemplateSet templates;
  for (auto _ : state) {
    kvn::ConvertFile(templates, source.c_str(), TheFiles().output.c_str(),
                     {.encoding = kvn::OutputEncoding::CodePage932});
    state.SetBytesProcessed(state.bytes_processed() + size);
  }
}

void ConvertCp932(benchmark::State& state) {
  Convert(state, TheFiles().cp932);
}
void ConvertUtf16(benchmark::State& state) {
  Convert(state, TheFiles().utf16);
}

void Detect(benchmark::State& state) {
  // 8 Mi units, 16 MiB, of nothing but letters and line feeds: no layout mark turns up anywhere in
  // the text.
  std::u16string text(8 << 20, u'a');
  for (size_t i = 64; i < text.size(); i += 64) text[i] = u'\n';
  for (auto _ : state) {
    benchmark::DoNotOptimize(kvn::DetectKind(text.data(), text.size()));
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(text.size() * 2));
  }
}

// The decoded text of the code page 932 file, once.
const std::u16string& DecodedText() {
  static const std::u16string text = [] {
    const std::string bytes = MakeCollection(16, false);
    // One unit for each byte is room enough, as a character takes one or two bytes; the count
    // Decode returns then trims the rest.
    std::u16string units(bytes.size(), u'\0');
    units.resize(kvn::cp932::Decode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size(), units.data()));
    return units;
  }();
  return text;
}

// The code page 932 bytes themselves, once.
const std::string& Cp932Bytes() {
  static const std::string bytes = MakeCollection(16, false);
  return bytes;
}

// The decoder is a template argument, so each one becomes a benchmark of its own over equal input.
// Input and output are allocated before the loop, which leaves only decoding to be timed.
template <size_t (*decode)(const unsigned char*, size_t, char16_t*)>
void DecodeCp932(benchmark::State& state) {
  const std::string bytes = MakeCollection(16, false);
  std::u16string units(bytes.size(), u'\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), units.data()));
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes.size()));
  }
}

// Counts the pages a reading hands over.
struct PageCounter final : kvn::PageVisitor {
  void Add(const kvn::Page&) override { ++count; }
  uint64_t count = 0;
};

// One reading over the same pictures laid out its way.
template <typename Read>
void Reading(benchmark::State& state, std::u16string_view heading, std::u16string_view closing,
             Read read) {
  std::u16string text;
  const std::u16string& pictures = DecodedText();
  // The split file's separators become the layout's own marks.
  size_t from = 0;
  // The separator is 9 units long, 7 for "[SPLIT]" and 2 for the line break, hence at + 9. Text
  // after the last separator would be dropped, but each picture ends with one.
  for (size_t at; (at = pictures.find(u"[SPLIT]\r\n", from)) != std::u16string::npos;
       from = at + 9) {
    text += heading;
    text += pictures.substr(from, at - from);
    text += closing;
  }
  for (auto _ : state) {
    PageCounter pages;
    read(pages, text.data(), text.size());
    benchmark::DoNotOptimize(pages.count);
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(text.size() * 2));
  }
}

void ReadSplit(benchmark::State& state) {
  Reading(state, u"", u"[SPLIT]\r\n", kvn::ReadSplitLines<char16_t>);
}
void ReadBracket(benchmark::State& state) {
  Reading(state, u"[AA][title]\r\n", u"", kvn::ReadBracketTitles<char16_t>);
}
void ReadControl(benchmark::State& state) {
  // The second escape ends at the "t", which is no hexadecimal digit; a title starting with a
  // letter from a to f would be swallowed into it.
  Reading(state, u"", u"\x02\x02title\r\n", kvn::ReadControlMarks<char16_t>);
}
void ReadTagged(benchmark::State& state) {
  Reading(state, u"[MojieName=title]\r\n", u"[END]\r\n",
          [](kvn::PageVisitor& pages, const char16_t* text, uint64_t length) {
            kvn::ReadTaggedList(pages, text, length, u"[MojieName=");
          });
}

// The split reading over the bytes left undecoded.
void ReadSplitBytes(benchmark::State& state) {
  const std::string& bytes = Cp932Bytes();
  struct Counter final : kvn::BytePageVisitor {
    void Add(const kvn::BytePage&) override { ++count; }
    uint64_t count = 0;
  };
  for (auto _ : state) {
    Counter pages;
    kvn::ReadSplitLines(pages, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    benchmark::DoNotOptimize(pages.count);
    // Counts code page 932 bytes, while ReadSplit counts two bytes for each decoded unit: compare
    // the two by time, not by bytes per second.
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes.size()));
  }
}

// Page text into a sink that drops it, in code page 932.
class NullSink final : public kvn::Sink {
  bool Accept(const char*, size_t) override { return true; }
};

template <uint64_t (*write)(kvn::Sink&, const uint16_t*, const char16_t*, uint64_t)>
void PageText(benchmark::State& state) {
  const std::u16string& text = DecodedText();
  NullSink sink;
  for (auto _ : state) {
    // The whole collection goes in as one text, its separator lines included.
    benchmark::DoNotOptimize(write(sink, kvn::cp932::EncodeTable(), text.data(), text.size()));
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(text.size() * 2));
  }
}

// Page text written from the code page 932 bytes, without decoding them.
uint64_t WriteBytes(kvn::Sink& sink, const unsigned char* text, uint64_t length) {
  // Fills in the table, so that the signature fits PageBytes; the type of `text` picks the
  // overload that reads bytes.
  return kvn::WritePageText(sink, kvn::cp932::EncodeTable(), text, length);
}

template <uint64_t (*write)(kvn::Sink&, const unsigned char*, uint64_t)>
void PageBytes(benchmark::State& state) {
  const std::string& bytes = Cp932Bytes();
  NullSink sink;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        write(sink, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes.size()));
  }
}

BENCHMARK(CopyFile)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeCp932<kvn::cp932::Decode>)->Name("DecodeCp932")->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeCp932<kvn::cp932::DecodePlain>)
    ->Name("DecodeCp932Plain")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBracket)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadControl)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadTagged)->Unit(benchmark::kMillisecond);
// WritePageText is overloaded; the parameter type of PageText selects the one for decoded units.
BENCHMARK(PageText<kvn::WritePageText>)->Name("WritePageText")->Unit(benchmark::kMillisecond);
BENCHMARK(PageText<kvn::WritePageTextPlain>)
    ->Name("WritePageTextPlain")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadSplitBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(PageBytes<WriteBytes>)->Name("WritePageTextBytes")->Unit(benchmark::kMillisecond);
BENCHMARK(PageBytes<kvn::WritePageTextByteRunsPlain>)
    ->Name("WritePageTextBytesPlainRuns")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertCp932)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(Detect)->Unit(benchmark::kMillisecond);

}  // namespace

// Outside the unnamed namespace, since it defines main, which has to be global.
BENCHMARK_MAIN();
