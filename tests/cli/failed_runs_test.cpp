// Runs that fail, or would write where another output goes, through the real program: a page
// that is the file standard output writes to.
#include <gtest/gtest.h>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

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
