// The whole program on a source that is cut short while it is mapped: the read failure, exit
// status 1 and no output, never a SIGBUS nor an output made of what the cut left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

struct CutCase {
  const char* what;
  std::string source;  // the bytes, large enough to be mapped
  size_t cutTo = 0;
};

std::string Utf16Source() {
  std::string bytes = "\xFF\xFE";
  const std::string page = std::string("a\0\x42\x30\r\0\n\0[\0S\0P\0L\0I\0T\0]\0\r\0\n\0", 26);
  while (bytes.size() < (8 << 20)) bytes += page;
  return bytes;
}

TEST(CutSourceTest, ASourceCutWhileMappedIsAReadFailure) {
  const CutCase cases[] = {
      {"UTF-16LE", Utf16Source(), 0},
      {"UTF-16LE cut in the middle", Utf16Source(), (4 << 20) + 3},
      {"UTF-16LE short of its last byte", Utf16Source(), Utf16Source().size() - 1},
      {"UTF-8 marked", "\xEF\xBB\xBF" + std::string(8 << 20, 'a'), 0},
  };
  for (const CutCase& c : cases) {
    ScratchFolder scratch;
    const std::string source = scratch / "source.txt";
    WriteFile(source, c.source);
    RunOptions options = InFolder(scratch.path().string());
    options.environment = {"KVN_CUT_SOURCE=" + source, "KVN_CUT_TO=" + std::to_string(c.cutTo)};
    const RunResult result = RunProgram(KVN_CUT_KORVANE_PATH, {"source.txt"}, options);
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.err, "入力ファイル:source.txt\nの読み込みに失敗しました。\n") << c.what;
    EXPECT_EQ(scratch.Listing(), "source.txt") << c.what;
  }
}

// Without the cut the same program converts the same source: the failure above is the cut's.
TEST(CutSourceTest, TheSameSourceUncutConverts) {
  ScratchFolder scratch;
  WriteFile(scratch / "source.txt", Utf16Source());
  const RunResult result =
      RunProgram(KVN_CUT_KORVANE_PATH, {"source.txt"}, InFolder(scratch.path().string()));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Exists(scratch / "source.html"));
}

}  // namespace
}  // namespace kvn::test
