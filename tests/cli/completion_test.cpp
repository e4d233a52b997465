// The bash completion file, sourced in bash: what it offers for a few command lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

// Exit status of the script where bash lacks the completion builtins.
constexpr int kNoCompletion = 77;

// Builds one bash script from the whole table, runs it once in the scratch folder and compares its
// output as a single string, so the lines must come out in table order. A missing PATH, bash or
// builtin skips the test instead of failing it.
TEST(CompletionTest, OffersOptionsTheirValuesAndCollectionFiles) {
  const ScratchFolder work;
  for (const char* folder : {"sub", "my dir"})
    std::filesystem::create_directory(work.path() / folder);
  // The names mix upper case, spaces and a non-collection extension, so matching and quoting are
  // both exercised.
  for (const char* file : {"a.txt", "b.MLT", "c.html", "d e.ast"}) WriteFile(work / file, "");

  struct Case {
    const char* line;  // the words so far, the last one being completed
    const char* offered;
  };
  const Case cases[] = {
      {"Korvane --ver", "[--version]"},
      {"Korvane --from utf", "[utf-8][utf-16le]"},
      {"Korvane -e ''", "[cp932][utf-8]"},
      {"Korvane a.txt --encoding u", "[utf-8]"},
      {"Korvane -o ''", "[my dir][sub]"},
      {"Korvane -t s", "[sub]"},
      {"Korvane -j 1", "[1][16]"},
      {"Korvane --split ''", ""},
      {"Korvane -r ''", "[a.txt][b.MLT][d e.ast][my dir][sub]"},  // collections, and folders
      {"Korvane c", "[c.html]"},                                  // any file where none is one
      {"Korvane -",
       "[-][-o][-j][-t][-r][--index][-e][--encoding][--from][--split][-h][--help]"
       "[--version]"},
  };
  // Sourcing must register the function exactly as shown, or status 3 fails the test. For "Korvane
  // --ver", offer gets two words, so COMP_CWORD is 1, the index of the last.
  std::string script =
      "for b in compgen complete compopt mapfile; do\n"
      "  [ \"$(type -t $b)\" = builtin ] || exit " +
      std::to_string(kNoCompletion) +
      "\ndone\n"
      "source '" +
      SourceDir() +
      "/cli/korvane.bash-completion'\n"
      "[ \"$(complete -p Korvane)\" = 'complete -F _korvane Korvane' ] || exit 3\n"
      "offer() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _korvane;\n"
      "  printf '[%s]' \"${COMPREPLY[@]}\"; echo; }\n";
  std::string expected;
  for (const Case& c : cases) {
    // The line is pasted unquoted for bash to split; a trailing '' becomes an empty last word.
    script += std::string("offer ") + c.line + "\n";
    // With an empty COMPREPLY, printf still applies its format once and prints "[]".
    expected += std::string(c.offered) + (*c.offered == '\0' ? "[]" : "") + "\n";
  }

  RunOptions options = InFolder(work.path().string());
  const char* const path = std::getenv("PATH");
  if (path == nullptr) GTEST_SKIP() << "no PATH to find bash in";
  options.path = path;
  const RunResult result = RunProgram("bash", {"--norc", "-c", script}, options);
  if (result.status == 127) GTEST_SKIP() << "no bash on the path";
  if (result.status == kNoCompletion) GTEST_SKIP() << "this bash has no completion builtins";
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expected);
}

}  // namespace
}  // namespace kvn::test
