// The samples converted with the default templates and loaded in headless Chromium: the page
// must decode as its declared encoding, and every link must lead where it says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view entries = path;
  for (;;) {
    const size_t end = entries.find(':');
    const std::string candidate = std::string(entries.substr(0, end)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    entries.remove_prefix(end + 1);
  }
}

// The document as the browser built it, serialised as UTF-8.
std::string DumpDom(const std::string& chromium, const ScratchFolder& scratch,
                    const std::string& file) {
  const ScratchFolder profile;
  std::vector<std::string> arguments = {"--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + profile.path().string()};
  // Its sandbox refuses to run as root.
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");
  arguments.push_back("--dump-dom");
  arguments.push_back("file://" + file);
  RunOptions options = InFolder(scratch.path().string());
  options.environment = {"HOME=" + profile.path().string()};
  options.timeoutSeconds = 90;
  const RunResult result = RunProgram(chromium, arguments, options);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

struct SampleCase {
  std::string sample;
  std::vector<std::string> texts;  // Japanese and other text the page must show, in UTF-8
};

TEST(BrowserTest, SamplesReadRightAndTheirLinksLand) {
  const std::optional<std::string> chromium = FindOnPath("chromium");
  if (!chromium) GTEST_SKIP() << "chromium is not on PATH, so the pages are not loaded in it";

  const SampleCase cases[] = {
      {"split_lines", {"おうち", "ねこ「にゃーん」"}},
      {"bracket_titles", {"さかな", "住んでいます"}},
      {"control_marks", {"お茶をどうぞ", "雨の日は"}},
      {"mojie_name", {"おにぎり", "庭に木を植えました"}},
      {"list_name", {"山と星", "大好物"}},
      {"utf16le", {"ゆきだるま", "café", "☃", "♫"}},
  };
  const ScratchFolder scratch;
  std::vector<std::string> arguments = {"-o", "out"};
  for (const SampleCase& c : cases)
    arguments.push_back(SourceDir() + "/samples/" + c.sample + ".txt");
  const RunResult converted = RunKorvane(scratch.path().string(), arguments);
  ASSERT_EQ(converted.status, 0) << converted.err;

  const std::regex replyLink(R"re(<a href="#(\d+)">&gt;&gt;(\d+)</a>)re");
  const std::regex addressLink(R"re(<a href="([^"#][^"]*)">([^<]*)</a>)re");
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string dom = DumpDom(*chromium, scratch, scratch / ("out/" + c.sample + ".html"));
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
    for (const std::string& text : c.texts) EXPECT_NE(dom.find(text), std::string::npos) << text;

    int replies = 0;
    for (std::sregex_iterator m(dom.begin(), dom.end(), replyLink), end; m != end; ++m, ++replies) {
      EXPECT_EQ((*m)[1], (*m)[2]);
      EXPECT_NE(dom.find("id=\"" + (*m)[1].str() + "\""), std::string::npos) << (*m)[0];
    }
    EXPECT_GT(replies, 0);

    int addresses = 0, shortened = 0;
    for (std::sregex_iterator m(dom.begin(), dom.end(), addressLink), end; m != end;
         ++m, ++addresses) {
      const std::string href = (*m)[1], text = (*m)[2];
      // A ttp:// address shows as written and links with the h put back.
      if (text.rfind("ttp://", 0) == 0) {
        EXPECT_EQ(href, "h" + text);
        ++shortened;
      } else {
        EXPECT_EQ(href, text);
      }
    }
    EXPECT_GT(addresses, 0);
    EXPECT_GT(shortened, 0);
  }
}

}  // namespace
}  // namespace kvn::test
