// "-e" and "--from" through the real program: UTF-8 pages against the code page 932 pages of the
// same sources, the characters code page 932 lacks, and sources read in a given encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/cp932.h"
#include "core/utf8.h"
#include "tests/cli/program_runner.h"
#include "tests/plain_renderer.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// ASCII templates with every variable but the clock, so that a page is the same bytes in any run.
const Files kAllVariables = {
    {"header.html",
     "<meta charset=\"%CHARSET%\">[%FILE_NAME% %PAGE_COUNT%]\n<ol>%PAGE_INDEX%</ol>\n"},
    {"pageheader.html", "<h2 id=\"%PAGE_NUM%\">%PAGE_TITLE%</h2>\n"},
    {"pagefooter.html", "\n[size=%FILE_SIZE%]\n"},
    {"footer.html", "[end %PAGE_NUM% %FILE_SIZE% %PAGE_TITLE%]\n"},
};
// Only the page text and its size count.
const Files kTextAndSize = {{"pagefooter.html", "[%FILE_SIZE%]"}};

// A copy of the program with `templates` beside it, and an empty folder "work" to run in.
std::string Install(const ScratchFolder& scratch, const Files& templates) {
  fs::create_directories(scratch.path() / "bin/template");
  fs::create_directories(scratch.path() / "work");
  fs::copy_file(KorvanePath(), scratch.path() / "bin/Korvane");
  for (const auto& [name, text] : templates) WriteFile(scratch / ("bin/template/" + name), text);
  return scratch / "bin/Korvane";
}

RunResult RunIn(const ScratchFolder& scratch, const std::vector<std::string>& arguments) {
  return RunProgram(scratch / "bin/Korvane", arguments, InFolder(scratch / "work"));
}

// Every file under `folder`, by its path relative to it.
Files FilesUnder(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// What a code page 932 page says in UTF-8: its bytes decoded, each reference "&#x...;" the writer
// made for a character that code page lacks turned into that character (a lone surrogate into
// U+FFFD), and the charset named anew. A source's own "&" is "&amp;" on both pages.
std::string AsUtf8Page(const std::string& page) {
  std::u16string units(page.size(), u'\0');
  units.resize(cp932::Decode(reinterpret_cast<const unsigned char*>(page.data()), page.size(),
                             units.data()));
  std::u32string text;
  for (size_t k = 0; k < units.size(); ++k) {
    const char16_t unit = units[k];
    if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
        units[k + 1] <= 0xDFFF) {
      text += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (units[k + 1] - 0xDC00));
      ++k;
    } else {
      text += unit;
    }
  }
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text.compare(k, 3, U"&#x") == 0) {
      const size_t end = text.find(U';', k);
      std::string digits;
      for (size_t d = k + 3; d < end; ++d) digits += static_cast<char>(text[d]);
      char32_t c = static_cast<char32_t>(std::stoul(digits, nullptr, 16));
      out += Utf8Of(c);
      k = end;
      continue;
    }
    out += Utf8Of(text[k]);
  }
  const std::string from = "charset=\"Shift_JIS\"";
  for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at)) {
    out.replace(at, from.size(), "charset=\"UTF-8\"");
  }
  return out;
}

void CopyFolder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    fs::copy_file(entry.path(), to / entry.path().filename());
  }
}

// Every layout and source encoding of the samples and fixtures, and names in UTF-8 and in code
// page 932: the UTF-8 page says what the code page 932 page says, with the same size counts.
TEST(EncodingOptions, Utf8PagesSayWhatCodePage932PagesSay) {
  const ScratchFolder scratch;
  Install(scratch, kAllVariables);
  CopyFolder(SourceDir() + "/samples", scratch.path() / "work/samples");
  CopyFolder(SourceDir() + "/tests/fixtures", scratch.path() / "work/fixtures");
  const std::string split = ReadFile(SourceDir() + "/samples/split_lines.txt");
  WriteFile(scratch / "work/fixtures/表☃.txt", split);
  WriteFile(scratch / "work/fixtures/\x95\x5C.txt", split);  // a code page 932 name, not UTF-8

  for (const std::string set : {"samples", "fixtures"}) {
    std::vector<std::string> sources;
    for (const auto& entry : fs::directory_iterator(scratch.path() / "work" / set)) {
      sources.push_back(set + "/" + entry.path().filename().string());
    }
    for (const std::string encoding : {"cp932", "utf-8"}) {
      std::vector<std::string> arguments = {"-e", encoding, "-o", encoding + "-" + set};
      arguments.insert(arguments.end(), sources.begin(), sources.end());
      const RunResult result = RunIn(scratch, arguments);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(
          result.err,
          set == "fixtures"
              ? "入力ファイル:fixtures/big_endian.txt\nはUTF-16BEのため、変換しませんでした。\n"
              : "");
    }
  }

  size_t pages = 0;
  for (const std::string set : {"samples", "fixtures"}) {
    const Files cp932Pages = FilesUnder(scratch.path() / ("work/cp932-" + set));
    const Files utf8Pages = FilesUnder(scratch.path() / ("work/utf-8-" + set));
    ASSERT_EQ(cp932Pages.size(), utf8Pages.size());
    for (const auto& [name, page] : cp932Pages) {
      ASSERT_TRUE(utf8Pages.contains(name)) << name;
      // The one thing no decoding restores: an address shows "?" for what code page 932 lacks.
      std::string utf8Page = utf8Pages.at(name);
      for (size_t at; (at = utf8Page.find("example.com/☃")) != std::string::npos;) {
        utf8Page.replace(at, std::string_view("example.com/☃").size(), "example.com/?");
      }
      EXPECT_EQ(utf8Page, AsUtf8Page(page)) << name;
      EXPECT_NE(page.find("charset=\"Shift_JIS\""), std::string::npos) << name;
    }
    pages += cp932Pages.size();
  }
  EXPECT_EQ(pages, 18u);  // every source with text
}

// A source with characters code page 932 lacks, in a name, a title, page text and an address:
// references (and "?" in an address) in code page 932, themselves in UTF-8, the same sizes.
TEST(EncodingOptions, CharactersCodePage932Lacks) {
  const ScratchFolder scratch;
  Install(scratch, kAllVariables);
  WriteFile(scratch / "work/☃.txt", "[AA][é☃]\r\na☃😀\r\nhttp://e/☃ b\r\n");
  // UTF-16LE with a lone high surrogate.
  WriteFile(scratch / "work/lone.txt", std::string("\xFF\xFEx\0\x00\xD8y\0", 8));
  ASSERT_EQ(RunIn(scratch, {"-o", "cp932", "☃.txt", "lone.txt"}).status, 0);
  ASSERT_EQ(RunIn(scratch, {"-o", "utf8", "-e", "utf-8", "☃.txt", "lone.txt"}).status, 0);

  const std::string index = "<li><a href=\"#1\">1</a></li>\r\n";
  EXPECT_EQ(ReadFile(scratch / "work/cp932/☃.html"),
            "<meta charset=\"Shift_JIS\">[&#x2603; 1]\r\n"
            "<ol><li><a href=\"#1\">&#x00e9;&#x2603;</a></li>\r\n</ol>\r\n"
            "<h2 id=\"1\">&#x00e9;&#x2603;</h2>\r\n"
            "a&#x2603;&#x1f600;<br><a href=\"http://e/?\">http://e/?</a> b"
            "\r\n[size=36]\r\n[end 1 36 &#x00e9;&#x2603;]\r\n");
  EXPECT_EQ(ReadFile(scratch / "work/utf8/☃.html"),
            "<meta charset=\"UTF-8\">[☃ 1]\r\n"
            "<ol><li><a href=\"#1\">é☃</a></li>\r\n</ol>\r\n"
            "<h2 id=\"1\">é☃</h2>\r\n"
            "a☃😀<br><a href=\"http://e/☃\">http://e/☃</a> b"
            "\r\n[size=36]\r\n[end 1 36 é☃]\r\n");
  EXPECT_EQ(ReadFile(scratch / "work/cp932/lone.html"),
            "<meta charset=\"Shift_JIS\">[lone 1]\r\n<ol>" + index +
                "</ol>\r\n<h2 id=\"1\"></h2>\r\nx&#xd800;y\r\n[size=9]\r\n[end 1 9 ]\r\n");
  EXPECT_EQ(ReadFile(scratch / "work/utf8/lone.html"),
            "<meta charset=\"UTF-8\">[lone 1]\r\n<ol>" + index +
                "</ol>\r\n<h2 id=\"1\"></h2>\r\nx\uFFFDy\r\n[size=9]\r\n[end 1 9 ]\r\n");
}

// The default templates name the page's encoding, and are ASCII, so that they serve both: a UTF-8
// page and index of Japanese text with them is UTF-8 throughout.
TEST(EncodingOptions, DefaultTemplatesServeBothEncodings) {
  const ScratchFolder scratch;
  fs::create_directories(scratch.path() / "bin");
  fs::create_directories(scratch.path() / "work");
  fs::copy_file(KorvanePath(), scratch.path() / "bin/Korvane");
  CopyFolder(SourceDir() + "/template", scratch.path() / "bin/template");
  for (const auto& entry : fs::directory_iterator(scratch.path() / "bin/template")) {
    const std::string text = ReadFile(entry.path().string());
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
        << entry.path().filename() << " is not ASCII";
  }
  WriteFile(scratch / "work/a.txt", "[AA][\x96\xda]\r\n\x82\xa0\r\n");  // a title and kana
  ASSERT_EQ(RunIn(scratch, {"-o", "cp932", "a.txt"}).status, 0);
  ASSERT_EQ(RunIn(scratch, {"-o", "utf8", "--index", "--encoding", "UTF-8", "a.txt"}).status, 0);
  EXPECT_NE(ReadFile(scratch / "work/cp932/a.html").find("<meta charset=\"Shift_JIS\">"),
            std::string::npos);
  for (const std::string name : {"utf8/a.html", "utf8/index.html"}) {
    const std::string page = ReadFile(scratch / ("work/" + name));
    EXPECT_NE(page.find("<meta charset=\"UTF-8\">"), std::string::npos) << name;
    EXPECT_TRUE(IsNonAsciiUtf8(reinterpret_cast<const unsigned char*>(page.data()), page.size()))
        << name << " is not UTF-8 throughout";
  }
}

// "--from": a source read in the given encoding; each row is the page text and its size count.
TEST(EncodingOptions, FromOverridesDetection) {
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::string> options;
    std::string page;  // empty: no page
  };
  const Case cases[] = {
      {"half-width kana that pass as UTF-8", "\xCF\xBD", {"-e", "utf-8"}, "Ͻ[7]"},
      {"the same read as code page 932", "\xCF\xBD", {"-e", "utf-8", "--from", "cp932"}, "ﾏｽ[2]"},
      {"the same into a code page 932 page", "\xCF\xBD", {"--from", "cp932"}, "\xCF\xBD[2]"},
      {"... detected", "\xCF\xBD", {}, "&#x03fd;[7]"},
      {"UTF-16LE without its mark is code page 932", "\x42\x30", {"-e", "utf-8"}, "B0[2]"},
      {"unless it is given", "\x42\x30", {"-e", "utf-8", "--from", "utf-16le"}, "あ[2]"},
      {"its own mark is skipped",
       "\xFF\xFE\x42\x30",
       {"-e", "utf-8", "--from", "UTF-16LE"},
       "あ[2]"},
      {"FE FF is text, not skipped",
       "\xFE\xFF\x42\x30",
       {"-e", "utf-8", "--from", "utf-16le"},
       "\uFFFEあ[9]"},
      {"FE FF detected is skipped", "\xFE\xFF\x42\x30", {"-e", "utf-8"}, ""},
      {"the UTF-8 mark skipped",
       "\xEF\xBB\xBF"
       "a",
       {"--from", "utf-8"},
       "a[1]"},
      {"the UTF-8 mark is code page 932 text there",
       "\xEF\xBB\xBF"
       "a",
       {"-e", "utf-8", "--from", "cp932"},
       "・ｿa[4]"},
      {"bytes that are not UTF-8 become U+FFFD",
       "a\xFF"
       "b\xE3\x81",
       {"-e", "utf-8", "--from", "utf-8"},
       "a\uFFFDb\uFFFD[16]"},
      {"the UTF-16LE mark read as UTF-8",
       std::string("\xFF\xFE"
                   "a\0",
                   4),
       {"-e", "utf-8", "--from", "utf-8"},
       "\uFFFD\uFFFDa[16]"},
  };
  const ScratchFolder scratch;
  Install(scratch, kTextAndSize);
  for (const Case& c : cases) {
    fs::remove(scratch / "work/s.html");
    WriteFile(scratch / "work/s.txt", c.source);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("s.txt");
    const RunResult result = RunIn(scratch, arguments);
    EXPECT_EQ(result.status, 0) << c.what;
    // Detected, a source beginning FE FF is skipped with a warning.
    EXPECT_EQ(result.err, c.source.starts_with("\xFE\xFF") && c.options.size() == 2
                              ? "入力ファイル:s.txt\nはUTF-16BEのため、変換しませんでした。\n"
                              : "")
        << c.what;
    if (c.page.empty()) {
      EXPECT_FALSE(Exists(scratch / "work/s.html")) << c.what;
    } else {
      EXPECT_EQ(ReadFile(scratch / "work/s.html"), c.page) << c.what;
    }
  }
}

// The options take their place only where no file has their name, and only with a value they
// know; otherwise each argument is a source, reported where it names nothing.
TEST(EncodingOptions, OptionsFollowTheRuleOfOptions) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    Files before;
    int status;
    std::string err;
    Files after;
  };
  // A name that looks like an option is also pointed to the help.
  const auto notFound = [](const std::string& path) {
    return "入力ファイル:" + path + "\nが見つかりませんでした。\n" +
           (path.starts_with("-") ? "オプションの一覧は Korvane --help で表示できます。\n" : "");
  };
  const Case cases[] = {
      {"an unknown encoding",
       {"-e", "latin1", "a.txt"},
       {{"a.txt", "☃"}},
       1,
       notFound("-e") + notFound("latin1"),
       {{"a.txt", "☃"}, {"a.html", "&#x2603;[7]"}}},
      {"--from without a value",
       {"a.txt", "--from"},
       {{"a.txt", "☃"}},
       1,
       notFound("--from"),
       {{"a.txt", "☃"}, {"a.html", "&#x2603;[7]"}}},
      {"a file named -e is a source",
       {"-e", "utf-8"},
       {{"-e", "a"}},
       1,
       notFound("utf-8"),
       {{"-e", "a"}, {"-e.html", "a[1]"}}},
      {"a later choice replaces an earlier one",
       {"-e", "utf-8", "--encoding", "cp932", "--from", "utf-8", "--from", "cp932", "a.txt"},
       {{"a.txt", "\xCF\xBD"}},
       0,
       "",
       {{"a.txt", "\xCF\xBD"}, {"a.html", "\xCF\xBD[2]"}}},
  };
  for (const Case& c : cases) {
    const ScratchFolder scratch;
    Install(scratch, kTextAndSize);
    for (const auto& [name, bytes] : c.before) WriteFile(scratch / ("work/" + name), bytes);
    const RunResult result = RunIn(scratch, c.arguments);
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    EXPECT_EQ(FilesUnder(scratch.path() / "work"), c.after) << c.what;
  }
}

}  // namespace
}  // namespace kvn::test
