// The links that lead into the parts of --split, through the real program: the titles of the
// run's index, and the parts' links to each other, for names a link has to encode.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

// A collection of `count` pictures in the bracket form, titled "tN" where N is in `titled`.
std::string Titled(uint64_t count, const std::set<uint64_t>& titled) {
  std::string text;
  for (uint64_t n = 1; n <= count; ++n) {
    const std::string title = titled.count(n) != 0 ? "t" + std::to_string(n) : "";
    text += "[AA][" + title + "]\r\npicture " + std::to_string(n) + "\r\n";
  }
  return text;
}

// The values of every href="..." in `page` that starts with `opening`, the opening dropped.
std::vector<std::string> Hrefs(const std::string& page, const std::string& opening = "href=\"") {
  std::vector<std::string> hrefs;
  for (size_t at = page.find(opening); at != std::string::npos; at = page.find(opening, at)) {
    at += opening.size();
    hrefs.push_back(page.substr(at, page.find('"', at) - at));
  }
  return hrefs;
}

// The file a relative link names, from `folder`, as a browser reads it: only where the link is
// ASCII without "\" (which a browser takes for "/", and bytes above 0x7F it reads in the page's
// encoding) is it the %XX bytes themselves; else empty.
std::string FileOfLink(const std::string& folder, std::string link) {
  link = link.substr(0, link.find('#'));
  std::string path;
  for (size_t i = 0; i < link.size(); ++i) {
    const auto byte = static_cast<unsigned char>(link[i]);
    if (byte >= 0x80 || byte == '\\') return "";
    if (link.compare(i, 5, "&amp;") == 0) {
      path += '&';
      i += 4;
    } else if (byte == '%' && i + 2 < link.size()) {
      path += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += link[i];
    }
  }
  return folder + "/" + path;
}

// The tester's case, a count of pictures that no part size but the one given splits into that many
// parts (10 in parts of 6, not 5), names in folders and with spaces, and a run without parts: each
// title of the index leads to the file that holds its picture, and every titled picture is listed.
TEST(PartLinksTest, TheIndexLeadsEachTitleToItsPart) {
  struct IndexCase {
    std::vector<std::string> arguments;  // before "--index -o out"
    std::string source;                  // below the working folder
    std::string text;
    std::string lastTitleLink;  // of the last titled picture
  };
  const std::string sample = ReadFile(SourceDir() + "/samples/bracket_titles.txt");
  const IndexCase cases[] = {
      {{"--split", "1"}, "bracket_titles.txt", sample, "bracket_titles.part0003.html#3"},
      {{"--split", "6", "-r"},
       "in/x y/a b.txt",
       Titled(10, {1, 5, 6, 7, 10}),
       "x%20y/a%20b.part0002.html#10"},
      {{"--split", "2"}, "a.txt", Titled(5, {2, 3, 5}), "a.part0003.html#5"},
      {{}, "a.txt", Titled(5, {2, 3, 5}), "a.html#5"},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.source);
    ScratchFolder scratch;
    fs::create_directories(fs::path(scratch / c.source).parent_path());
    WriteFile(scratch / c.source, c.text);
    std::vector<std::string> arguments = c.arguments;
    const bool tree = !arguments.empty() && arguments.back() == "-r";
    arguments.insert(arguments.end(), {"--index", "-o", "out", tree ? "in" : c.source});
    const RunResult result = RunKorvane(scratch.path().string(), arguments);
    ASSERT_EQ(result.status, 0) << result.err;

    const std::string out = scratch / "out";
    const std::vector<std::string> links = Hrefs(ReadFile(out + "/index.html"), "<li><a href=\"");
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links.back(), c.lastTitleLink);
    for (const std::string& link : links) {
      SCOPED_TRACE(link);
      const std::string file = FileOfLink(out, link);
      ASSERT_TRUE(Exists(file));
      const std::string number = link.substr(link.find('#') + 1);
      EXPECT_NE(ReadFile(file).find("<section class=\"page aa\" id=\"" + number + "\">"),
                std::string::npos);
    }
  }
}

// Names with "\" and with bytes above 0x7F, code page 932 among them (whose second byte is "\"),
// as pages of either encoding: every link between the parts, the navigation and the links to the
// other parts alike, is ASCII that names its part's file, and so is every title of the index.
TEST(PartLinksTest, PartLinksAreEncodedAsTheIndexsLinksAre) {
  const struct {
    std::string stem;
    std::string link;  // the stem in a link
  } names[] = {
      {"a\\b", "a%5Cb"},
      {"sj\x95\x5c", "sj%95%5C"},
      {"\xe8\xa1\xa8", "%E8%A1%A8"},  // 表 in UTF-8
      {"c d#e&f", "c%20d%23e&amp;f"},
  };
  for (const char* encoding : {"cp932", "utf-8"}) {
    SCOPED_TRACE(encoding);
    ScratchFolder scratch;
    std::vector<std::string> arguments = {"-e", encoding, "--split", "2", "--index"};
    for (const auto& name : names) {
      WriteFile(scratch / (name.stem + ".txt"), Titled(3, {1, 3}));
      arguments.push_back(name.stem + ".txt");
    }
    const RunResult result = RunKorvane(scratch.path().string(), arguments);
    ASSERT_EQ(result.status, 0) << result.err;

    const std::string folder = scratch.path().string();
    for (const auto& name : names) {
      SCOPED_TRACE(name.link);
      for (const auto& [part, other] :
           {std::pair{".html", ".part0002.html"}, std::pair{".part0002.html", ".html"}}) {
        SCOPED_TRACE(part);
        const std::string page = ReadFile(scratch / (name.stem + part));
        EXPECT_NE(page.find("href=\"" + name.link + other + "\""), std::string::npos);
        for (const std::string& link : Hrefs(page)) {
          if (link.empty() || link[0] == '#' || link.find("://") != std::string::npos) continue;
          SCOPED_TRACE(link);
          const std::string file = FileOfLink(folder, link);
          EXPECT_TRUE(!file.empty() && Exists(file));
        }
      }
    }
    for (const std::string& link : Hrefs(ReadFile(scratch / "index.html"))) {
      SCOPED_TRACE(link);
      const std::string file = FileOfLink(folder, link);
      EXPECT_TRUE(!file.empty() && Exists(file));
    }
  }
}

}  // namespace
}  // namespace kvn::test
