// Conversion speed beside the cost of copying the same file, which is the floor a conversion
// should stay close to. Run: build/default/bench/kvn_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/cp932.h"
#include "core/platform.h"
#include "core/runtime_encoding.h"
#include "core/templates.h"

namespace {

namespace fs = std::filesystem;

// A split-line collection of mixed ASCII and Japanese pictures, about `megabytes` in size.
std::string MakeCollection(size_t megabytes, bool utf16) {
  const std::u16string picture =
      u"　　／＼\r\n　 ／　　＼\r\n　｜□　□｜ >>12 http://example.com/a\r\n　｜＿＿＿｜ おうち\r\n"
      u"[SPLIT]\r\n";
  std::string bytes = utf16 ? "\xFF\xFE" : "";
  while (bytes.size() < megabytes << 20) {
    for (char16_t unit : picture) {
      if (utf16) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
        continue;
      }
      const uint16_t code = kvn::cp932::Encode(unit);
      if (code >= 0x100) bytes.push_back(static_cast<char>(code >> 8));
      bytes.push_back(static_cast<char>(code & 0xFF));
    }
  }
  return bytes;
}

struct Files {
  fs::path folder = fs::temp_directory_path() / "kvn-bench";
  std::string cp932 = (folder / "cp932.txt").string();
  std::string utf16 = (folder / "utf16.txt").string();
  std::string output = (folder / "out.html").string();
  Files() {
    fs::create_directories(folder);
    std::ofstream(cp932, std::ios::binary) << MakeCollection(16, false);
    std::ofstream(utf16, std::ios::binary) << MakeCollection(16, true);
  }
  ~Files() { fs::remove_all(folder); }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void CopyFile(benchmark::State& state) {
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
  kvn::SelectRuntimeEncoding(kvn::RuntimeEncoding::CodePage932);
  const auto size = static_cast<int64_t>(fs::file_size(source));
  const kvn::TemplateSet templates;
  for (auto _ : state) {
    kvn::ConvertFile(templates, source.c_str(), TheFiles().output.c_str());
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
  std::u16string text(8 << 20, u'a');
  for (size_t i = 64; i < text.size(); i += 64) text[i] = u'\n';
  for (auto _ : state) {
    benchmark::DoNotOptimize(kvn::DetectKind(text.data(), text.size()));
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(text.size() * 2));
  }
}

BENCHMARK(CopyFile)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertCp932)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(Detect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
