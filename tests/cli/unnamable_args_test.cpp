// Arguments whose names have no exact form in the code page of paths (on Windows, what the wide
// command line holds beyond the ANSI code page): never a look-alike file, and never a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program.h"
#include "tests/test_support.h"

namespace kvn::cli {
namespace {

struct UnnamableCase {
  std::vector<std::string> arguments;
  std::vector<bool> inexact;  // after the program's name
  int status;
  std::string message;  // a line of the messages
  std::vector<std::string> written;
  std::vector<std::string> absent;
};

TEST(UnnamableArgumentsTest, AreReportedAndOpenNothing) {
  const UnnamableCase cases[] = {
      // A source: reported in its turn, whatever its shown name stands for; the rest convert.
      {{"?.txt", "a.txt"},
       {true, false},
       kExitFailure,
       "入力ファイル:?.txt\nの名前はシステムの文字コードで表せないため、変換しませんでした。\n",
       {"a.html"},
       {"?.html"}},
      {{"?.txt", "-r", "tree"},
       {true, false, false},
       kExitFailure,
       "入力ファイル:?.txt\nの名前は",
       {"tree/b.html"},
       {"?.html"}},
      // A folder for the pages or the templates ends the run before anything is made.
      {{"-o", "?", "a.txt"},
       {false, true, false},
       kExitFailure,
       "出力先ディレクトリ:?\nの名前はシステムの文字コードで表せないため、変換しませんでした。\n",
       {},
       {"a.html", "?/a.html"}},
      {{"-t", "?", "a.txt"},
       {false, true, false},
       kExitFailure,
       "テンプレートディレクトリ:?\nの名前は",
       {},
       {"a.html"}},
      // Exact arguments keep their meaning.
      {{"-o", "?", "a.txt"}, {false, false, false}, kExitSuccess, "", {"?/a.html"}, {}},
  };
  const std::filesystem::path previous = std::filesystem::current_path();
  for (const UnnamableCase& c : cases) {
    const test::ScratchFolder scratch;
    std::filesystem::create_directory(scratch.path() / "tree");
    for (const char* name : {"a.txt", "?.txt", "tree/b.txt"})
      test::WriteFile(scratch / name, "[SPLIT]\r\nA\r\n");
    std::filesystem::current_path(scratch.path());
    std::vector<const char*> argv{"Korvane"};
    for (const std::string& a : c.arguments) argv.push_back(a.c_str());
    std::vector<bool> inexact{false};
    inexact.insert(inexact.end(), c.inexact.begin(), c.inexact.end());
    std::ostringstream out;
    std::ostringstream errors;
    const int status = RunKorvane(static_cast<int>(argv.size()), argv.data(), out, errors, inexact);
    std::filesystem::current_path(previous);
    const std::string shown = c.arguments[0] + " " + c.arguments[1];
    EXPECT_EQ(status, c.status) << shown << "\n" << errors.str();
    EXPECT_NE(errors.str().find(c.message), std::string::npos) << shown << "\n" << errors.str();
    for (const std::string& name : c.written) EXPECT_TRUE(test::Exists(scratch / name)) << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(test::Exists(scratch / name)) << name;
  }
}

}  // namespace
}  // namespace kvn::cli
