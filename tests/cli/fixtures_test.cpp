// Every source in tests/fixtures, converted with the test templates, against its expected output
// in tests/cli/expected (no file there: the source is skipped and writes nothing). With
// KVN_UPDATE_EXPECTED=1 in the environment the expected outputs are rewritten instead; review
// the difference before keeping it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(SourceDir() + "/tests/fixtures")) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The output name the program gives a source in the same folder.
std::string OutputName(const std::string& source) {
  const size_t dot = source.rfind('.');
  return (dot == std::string::npos ? source : source.substr(0, dot)) + ".html";
}

class FixtureTest : public testing::TestWithParam<std::string> {};

TEST_P(FixtureTest, ConvertsAsExpected) {
  const std::string name = GetParam();
  const ScratchFolder scratch;
  // A copy of the program with the test templates beside it.
  fs::create_directories(scratch.path() / "bin/template");
  fs::copy_file(KorvanePath(), scratch.path() / "bin/Korvane");
  for (const auto& entry : fs::directory_iterator(SourceDir() + "/tests/cli/templates")) {
    fs::copy_file(entry.path(), scratch.path() / "bin/template" / entry.path().filename());
  }
  fs::create_directories(scratch.path() / "work");
  fs::copy_file(SourceDir() + "/tests/fixtures/" + name, scratch.path() / "work" / name);

  const RunResult result = RunProgram(scratch / "bin/Korvane", {name}, InFolder(scratch / "work"));
  EXPECT_EQ(result.status, 0);
  // The one source that is skipped says so.
  EXPECT_EQ(result.err,
            name == "big_endian.txt"
                ? "入力ファイル:big_endian.txt\nはUTF-16BEのため、変換しませんでした。\n"
                : "");
  EXPECT_EQ(result.out, "");

  const std::string output = scratch / ("work/" + OutputName(name));
  const std::string expected = SourceDir() + "/tests/cli/expected/" + OutputName(name);
  const char* update = std::getenv("KVN_UPDATE_EXPECTED");
  if (update != nullptr && std::string_view(update) == "1") {
    if (Exists(output)) WriteFile(expected, ReadFile(output));
    return;
  }
  if (Exists(expected)) {
    ASSERT_TRUE(Exists(output));
    EXPECT_EQ(ReadFile(output), ReadFile(expected));
  } else {
    EXPECT_FALSE(Exists(output)) << "no expected output for " << name;
  }
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, testing::ValuesIn(FixtureNames()), TestName);

}  // namespace
}  // namespace kvn::test
