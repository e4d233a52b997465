// File-name parts and extensions under both separator rules.
#include "core/path_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/platform.h"

namespace kvn {
namespace {

struct PathCase {
  const char* path;
  PathStyle style;
  const char* fileName;
  const char* stem;
  const char* html;
};

constexpr auto P = PathStyle::Posix;
constexpr auto W = PathStyle::Windows;

TEST(PathParts, FileNameStemAndExtension) {
  const PathCase cases[] = {
      {"a.txt", P, "a.txt", "a", "a.html"},
      {"dir/b.c.txt", P, "b.c.txt", "b.c", "dir/b.c.html"},
      {"dir/c", P, "c", "c", "dir/c.html"},
      {"d.e/f", P, "f", "f", "d.e/f.html"},
      {"a\\b.txt", P, "a\\b.txt", "a\\b", "a\\b.html"},  // "\" is a name byte here
      {"dir/", P, "", "", "dir/.html"},
      {"C:\\aa\\b.c.txt", W, "b.c.txt", "b.c", "C:\\aa\\b.c.html"},
      {"x/y\\z.txt", W, "z.txt", "z", "x/y\\z.html"},
      {"d\\\x95\x5C.txt", W, "\x95\x5C.txt", "\x95\x5C", "d\\\x95\x5C.html"},  // 表 ends in 5C
      {"\x95\x5C\\a", W, "a", "a", "\x95\x5C\\a.html"},
      // A drive alone is the current folder of that drive.
      {"Z:a.txt", W, "a.txt", "a", "Z:a.html"},
      {"z:d\\a.txt", W, "a.txt", "a", "z:d\\a.html"},
      {"C:", W, "", "", "C:.html"},
      {"1:a.txt", W, "1:a.txt", "1:a", "1:a.html"},  // no drive letter
      {"Z:a.txt", P, "Z:a.txt", "Z:a", "Z:a.html"},
      // Windows opens the name without the dots and spaces that end it.
      {"a.txt.", W, "a.txt.", "a", "a.html"},
      {"d\\a.txt. .", W, "a.txt. .", "a", "d\\a.html"},
      {"a.b ", W, "a.b ", "a", "a.html"},
      {"\x95\x5C.txt.", W, "\x95\x5C.txt.", "\x95\x5C", "\x95\x5C.html"},
      {"\\\\?\\C:\\a.txt.", W, "a.txt.", "a.txt", "\\\\?\\C:\\a.txt.html"},  // taken literally
      {"a.txt.", P, "a.txt.", "a.txt", "a.txt.html"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(FileNamePart(c.path, c.style), c.fileName) << c.path;
    EXPECT_EQ(FileNameStem(c.path, c.style), c.stem) << c.path;
    EXPECT_EQ(ReplaceExtension(c.path, ".html", c.style), c.html) << c.path;
  }
}

TEST(PathParts, WithoutIgnoredEndKeepsRelativeNamesAndLiteralPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"out ", "out"},
      {"out. .", "out"},
      {"d.\\out..", "d.\\out"},
      {"out\\", "out\\"},
      {"out \\", "out \\"},
      {".", "."},
      {"..", ".."},
      {"d\\..", "d\\.."},
      {"d\\...", "d\\"},
      {"C: ", "C:"},
      {"C:", "C:"},
      {"\\\\?\\C:\\out ", "\\\\?\\C:\\out "},
      {"//?/C:/out ", "//?/C:/out"},  // only "\\?\" is taken literally
  };
  for (const auto& [path, opened] : cases) EXPECT_EQ(WithoutIgnoredEnd(path, W), opened) << path;
  EXPECT_EQ(WithoutIgnoredEnd("out ", P), "out ");
}

// The Windows rule takes its lead bytes from the platform layer, whatever the byte.
TEST(PathParts, WindowsRuleFollowsTheSystemLeadBytes) {
  for (int value = 1; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    if (byte == '\\' || byte == '/') continue;
    const std::string path = std::string(1, static_cast<char>(byte)) + "\\a.txt";
    EXPECT_EQ(FileNamePart(path, W), platform::IsLeadByte(byte) ? path : "a.txt") << value;
  }
}

}  // namespace
}  // namespace kvn
