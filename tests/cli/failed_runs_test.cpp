// Runs that fail, or would write where another output goes, through the real program: what they
// leave of an earlier run's index, and a page that is the file standard output writes to.
#include <gtest/gtest.h>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

constexpr std::string_view kPageNotWritten = "\nの書き込みに失敗しました。\n";

TEST(FailedRunTest, RunThatWroteNoPageKeepsTheEarlierIndex) {
  struct Case {
    const char* name;
    std::optional<long> fileSizeLimit;  // below a page's size, above the empty index's
    bool emptySources;
    int status;
  };
  const Case cases[] = {
      {"every page past the file-size limit", 2048, false, 1},
      {"every source empty", std::nullopt, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    WriteFile(scratch / "a.txt", "cat\n");
    WriteFile(scratch / "b.txt", "dog\n");
    const std::vector<std::string> arguments = {"--index", "-o", "site", "a.txt", "b.txt"};
    ASSERT_EQ(RunKorvane(scratch.path(), arguments).status, 0);
    const std::string index = ReadFile(scratch / "site/index.html");
    const std::string pageA = ReadFile(scratch / "site/a.html");
    ASSERT_NE(index.find("a.html"), std::string::npos);
    if (c.emptySources) {
      WriteFile(scratch / "a.txt", "");
      WriteFile(scratch / "b.txt", "");
    }
    RunOptions options = InFolder(scratch.path());
    options.fileSizeLimit = c.fileSizeLimit;
    const RunResult again = RunProgram(KorvanePath(), arguments, options);
    EXPECT_EQ(again.status, c.status);
    // Only the pages are reported; nothing is said of the index, which stays as it was.
    EXPECT_EQ(again.err.find("index.html"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(scratch / "site/index.html"), index);
    EXPECT_EQ(ReadFile(scratch / "site/a.html"), pageA);
  }
}

TEST(FailedRunTest, RunWithSomePagesWrittenIndexesThoseAlone) {
  ScratchFolder scratch;
  WriteFile(scratch / "a.txt", "cat\n");
  WriteFile(scratch / "b.txt", "dog\n");
  const std::vector<std::string> arguments = {"--index", "a.txt", "b.txt"};
  ASSERT_EQ(RunKorvane(scratch.path(), arguments).status, 0);
  std::filesystem::remove(scratch / "b.html");
  std::filesystem::create_directory(scratch / "b.html");
  const RunResult again = RunKorvane(scratch.path(), arguments);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "出力ファイル:b.html" + std::string(kPageNotWritten) + Because(kIsFolder));
  const std::string index = ReadFile(scratch / "index.html");
  EXPECT_NE(index.find("a.html"), std::string::npos);
  EXPECT_EQ(index.find("b.html"), std::string::npos);
}

// The page of "-" goes where the shell sent standard output; a page or index of the run that
// would take that file's place is refused, as it would leave that page in a file without a name.
TEST(FailedRunTest, OutputThatIsStandardOutputIsRefused) {
  struct Case {
    const char* name;
    const char* command;  // run by sh in the scratch folder, the program as $0
    int status;
    std::string err;
    const char* standardOutputFile;  // which holds the page of standard input alone
    const char* alsoWritten;         // a page the run writes as well, or null
  };
  const Case cases[] = {
      {"a page", "\"$0\" a.txt - < b.txt > a.html", 1,
       "入力ファイル:a.txt\nの出力ファイルが標準出力と同じため、変換しませんでした。\n", "a.html",
       nullptr},
      {"the page through another spelling", "\"$0\" ./a.txt - < b.txt > ./a.html", 1,
       "入力ファイル:./a.txt\nの出力ファイルが標準出力と同じため、変換しませんでした。\n", "a.html",
       nullptr},
      {"the index", "\"$0\" --index a.txt - < b.txt > index.html", 1,
       "出力ファイル:index.html\nは標準出力と同じため、目次を書きませんでした。\n", "index.html",
       "a.html"},
      {"another file", "\"$0\" a.txt - < b.txt > other.html", 0, "", "other.html", "a.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    WriteFile(scratch / "a.txt", "cat\n");
    WriteFile(scratch / "b.txt", "dog\n");
    const RunResult run =
        RunProgram("/bin/sh", {"-c", c.command, KorvanePath()}, InFolder(scratch.path()));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    const std::string inputPage = ReadFile(scratch / c.standardOutputFile);
    EXPECT_NE(inputPage.find("dog"), std::string::npos);
    EXPECT_EQ(inputPage.find("cat"), std::string::npos);
    if (c.alsoWritten != nullptr) {
      EXPECT_NE(ReadFile(scratch / c.alsoWritten).find("cat"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kvn::test
