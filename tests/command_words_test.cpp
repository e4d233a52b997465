/*
 * Tables pair a command line with the words it must give, and a pattern and a name with the
 * expected verdict; all are plain strings, so no file has to exist. The program's name is left out
 * of the words, so a line with nothing else gives an empty list. The wildcard test first finds
 * where the last component starts, then matches bare names without folders.
 */
#include "core/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvn {
namespace {

using Words = std::vector<std::u16string>;

TEST(SplitCommandLineTest, FollowsTheRulesOfTheCRuntime) {
  // Backslashes count only before a quote: three and a quote give one backslash and a literal
  // quote, while four and a quote give two backslashes and open a quoted part.
  const struct {
    std::u16string_view line;
    Words words;
  } cases[] = {
      {u"K.exe", {}},
      {u"K.exe  a\tb ", {u"a", u"b"}},
      // The program's name takes no backslash rules, and its quotes end it.
      {u"\"C:\\Program Files\\K.exe\" a", {u"a"}},
      {u"\"C:\\x\\\"a b", {u"b"}},
      {u"K\"a b\"c d", {u"d"}},
      {u"K.exe \"a b.txt\" c", {u"a b.txt", u"c"}},
      {u"K.exe a\\\\b d\"e f\"g h", {u"a\\\\b", u"de fg", u"h"}},
      {u"K.exe a\\\\\\\"b c", {u"a\\\"b", u"c"}},
      {u"K.exe a\\\\\\\\\"b c\" d", {u"a\\\\b c", u"d"}},
      {u"K.exe \"a\"\"b\" c", {u"a\"b", u"c"}},
      {u"K.exe \"\" x", {u"", u"x"}},
      {u"K.exe dir\\ \"open", {u"dir\\", u"open"}},
      {u"K.exe -o \"out put\\\\\"", {u"-o", u"out put\\"}},
  };
  for (const auto& [line, words] : cases) {
    EXPECT_EQ(SplitCommandLine(line), words) << std::string(line.begin(), line.end());
  }
}

TEST(WildcardsTest, MatchTheLastComponentOnly) {
  EXPECT_TRUE(HasWildcard(u"dir\\*.txt"));
  EXPECT_TRUE(HasWildcard(u"C:a?.txt"));
  EXPECT_FALSE(HasWildcard(u"d*r\\a.txt"));
  EXPECT_FALSE(HasWildcard(u"a.txt"));
  // The later of the two separators wins, at index 3, so the component starts at 4; a drive's
  // colon also ends the folder part.
  EXPECT_EQ(LastComponentStart(u"a/b\\c"), 4u);
  EXPECT_EQ(LastComponentStart(u"C:x"), 2u);

  const struct {
    std::u16string_view pattern;
    std::u16string_view name;
    bool matches;
  } cases[] = {
      {u"*.TXT", u"A.TXT", true},
      {u"*.TXT", u"A.TXT.HTML", false},
      {u"*.TXT", u".TXT", true},
      {u"A*B*C", u"AXXBYBC", true},
      {u"A*B*C", u"AXXBYBCD", false},
      {u"?.TXT", u"AB.TXT", false},
      {u"?.TXT", u"\U0001F600.TXT", true},  // one character, two units
      {u"*", u"", true},
      {u"**?", u"", false},
      {u"A", u"a", false},  // the caller folds case
  };
  for (const auto& [pattern, name, matches] : cases) {
    EXPECT_EQ(MatchesWildcards(pattern, name), matches)
        << std::string(pattern.begin(), pattern.end()) << " "
        << std::string(name.begin(), name.end());
  }
}

}  // namespace
}  // namespace kvn
