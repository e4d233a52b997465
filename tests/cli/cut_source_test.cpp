// A source cut short, or grown, while it is converted, in both deliverables and on both sides of
// the size from which the program maps its sources: the program reports the read failure with
// exit status 1, the library writes nothing, and either way the earlier output stays as it was
// and no temporary file is left. The deliverables run unchanged; kvn_cut_reads (see
// tests/cut_reads.h), loaded with LD_PRELOAD, makes the cut once a number of the source's bytes
// were read or mapped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

#ifdef KVN_CUT_READS_PATH

constexpr std::string_view kEarlier = "the earlier output\n";
constexpr size_t kBelowMapping = 98 * 1024;
constexpr size_t kAboveMapping = (8 << 20) + 5;

std::string Utf16Le(std::u16string_view units) {
  std::string bytes;
  for (const char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Pictures of a line "あ a" each, split by the mark, to at least `size` bytes.
struct Encoding {
  const char* name;
  std::string mark;
  std::string picture;
};
const Encoding kEncodings[] = {
    {"Utf16Le", "\xFF\xFE", Utf16Le(u"\u3042 a\r\n[SPLIT]\r\n")},
    {"Utf8", "\xEF\xBB\xBF", "\xE3\x81\x82 a\r\n[SPLIT]\r\n"},
    {"Utf8Unmarked", "", "\xE3\x81\x82 a\r\n[SPLIT]\r\n"},
    {"CodePage932", "", "\x82\xA0 a\r\n[SPLIT]\r\n"},
};

struct SourceCase {
  const Encoding* encoding;
  size_t size;

  std::string Bytes() const {
    std::string bytes(encoding->mark);
    while (bytes.size() < size) bytes += encoding->picture;
    return bytes;
  }
};

std::string NameOf(const SourceCase& source) {
  return std::string(source.encoding->name) +
         (source.size < (4 << 20) ? "BelowMapping" : "AboveMapping");
}
std::string TestName(const ::testing::TestParamInfo<SourceCase>& info) {
  return NameOf(info.param);
}
void PrintTo(const SourceCase& source, std::ostream* out) {
  *out << NameOf(source);
}

std::vector<SourceCase> AllSources() {
  std::vector<SourceCase> sources;
  for (const Encoding& encoding : kEncodings) {
    for (const size_t size : {kBelowMapping, kAboveMapping}) sources.push_back({&encoding, size});
  }
  return sources;
}

// When the file changes, after how many of its bytes were handed out (a mapping hands out all of
// them at once), and the size it is given.
struct Cut {
  const char* what;
  uint64_t after;
  int64_t to;
};

std::vector<Cut> CutsOf(uint64_t size) {
  const auto whole = static_cast<int64_t>(size);
  return {
      {"emptied after its first bytes were read", 1, 0},
      {"cut near the start after its first bytes were read", 1, 1001},
      {"cut to the middle halfway through", size / 2, whole / 2 + 3},
      {"short of its last byte after its first bytes were read", 1, whole - 1},
      {"short of its last byte once every byte was handed out", size, whole - 1},
      {"grown by a page after its first bytes were read", 1, whole + 4096},
  };
}

// One deliverable converting source.txt to source.html in a folder, through Korvane or through
// the library's test host.
struct Deliverable {
  const char* name;
  std::string program;
  std::vector<std::string> arguments;
  int status;       // the exit status of a cut run
  std::string err;  // and its standard error
};

std::vector<Deliverable> Deliverables(const ScratchFolder& scratch) {
  return {
      {"Korvane",
       KorvanePath(),
       {"-j", "4", "source.txt"},
       1,
       "入力ファイル:source.txt\nの読み込みに失敗しました。\n" + Because(kChanged)},
      {"libKvn",
       KVN_HOST_PATH,
       {KVN_LIBRARY_PATH, "run", scratch / "source.txt", scratch / "source.html"},
       0,
       ""},
  };
}

RunOptions WithCut(const ScratchFolder& scratch, const Cut& cut) {
  RunOptions options = InFolder(scratch.path().string());
  // A sanitizer's runtime wants to be loaded first; here the cut comes before it.
  const char* const sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string sanitizerOptions =
      (sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : std::string()) +
      "verify_asan_link_order=0";
  options.environment = {
      std::string("LD_PRELOAD=") + KVN_CUT_READS_PATH,
      "KVN_CUT_FILE=" + scratch / "source.txt",
      "KVN_CUT_AFTER=" + std::to_string(cut.after),
      "KVN_CUT_TO=" + std::to_string(cut.to),
      "ASAN_OPTIONS=" + sanitizerOptions,
  };
  return options;
}

class CutSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(CutSourceTest, IsAReadFailureThatKeepsTheEarlierOutput) {
  const std::string source = GetParam().Bytes();
  ScratchFolder scratch;
  for (const Deliverable& deliverable : Deliverables(scratch)) {
    // Uncut, the source converts: the failures below are the cuts'.
    WriteFile(scratch / "source.txt", source);
    WriteFile(scratch / "source.html", kEarlier);
    const RunResult uncut =
        RunProgram(deliverable.program, deliverable.arguments, InFolder(scratch.path().string()));
    EXPECT_EQ(uncut.status, 0) << deliverable.name << uncut.err;
    EXPECT_NE(ReadFile(scratch / "source.html"), kEarlier) << deliverable.name;

    for (const Cut& cut : CutsOf(source.size())) {
      const std::string what = std::string(deliverable.name) + ", " + cut.what;
      WriteFile(scratch / "source.txt", source);
      WriteFile(scratch / "source.html", kEarlier);
      const RunResult result =
          RunProgram(deliverable.program, deliverable.arguments, WithCut(scratch, cut));
      EXPECT_EQ(result.status, deliverable.status) << what;
      EXPECT_EQ(result.err, deliverable.err) << what;
      EXPECT_TRUE(ReadFile(scratch / "source.html") == kEarlier) << what << ": output replaced";
      EXPECT_EQ(scratch.Listing(), "source.html source.txt") << what;
      EXPECT_EQ(ReadFile(scratch / "source.txt").size(), static_cast<size_t>(cut.to))
          << what << ": not cut";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, CutSourceTest, ::testing::ValuesIn(AllSources()), TestName);

#endif

}  // namespace
}  // namespace kvn::test
