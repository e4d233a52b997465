// The samples converted with the default templates and loaded in headless Chromium: the page
// must decode as its declared encoding, every link must lead where it says, and every line of a
// picture must be as wide as the others in the fonts the art is drawn for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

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

// The document as the browser built it, serialised as UTF-8; `window` is "width,height" or empty
// for Chromium's own size.
std::string DumpDom(const std::string& chromium, const ScratchFolder& scratch,
                    const std::string& file, const std::string& window = "") {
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
  if (!window.empty()) arguments.push_back("--window-size=" + window);
  arguments.push_back("--dump-dom");
  arguments.push_back("file://" + file);
  RunOptions options = InFolder(scratch.path().string());
  options.environment = {"HOME=" + profile.path().string()};
  options.timeoutSeconds = 90;
  const RunResult result = RunProgram(chromium, arguments, options);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// Chromium, or a skip message when it cannot be found.
std::optional<std::string> FindChromium(std::string& why) {
  std::optional<std::string> chromium = FindOnPath("chromium");
  if (!chromium) why = "chromium is not on PATH, so the pages are not loaded in it";
  return chromium;
}

// Whether fontconfig offers one of the families the default templates draw art with; without
// one the widths would be those of a fallback font.
bool HasArtFont(std::string& why) {
  const std::optional<std::string> fcList = FindOnPath("fc-list");
  if (!fcList) {
    why = "fc-list is not on PATH, so the fonts cannot be checked";
    return false;
  }
  const RunResult listed = RunProgram(*fcList, {":", "family"});
  const std::set<std::string> wanted = {"MS PGothic", "IPAMonaPGothic", "Mona", "Monapo",
                                        "Saitamaar"};
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream names(line);
    for (std::string name; std::getline(names, name, ',');)
      if (wanted.count(name) != 0) return true;
  }
  why = "no font drawn to MS PGothic's widths is installed (Debian: fonts-mona)";
  return false;
}

// Appended to a converted page: wraps each line of every picture (the nodes between two <br>) in
// a span and lists its width, whether the browser shows its text with every space (innerText
// against textContent), and the text itself; then lists whether each page title is shown, and
// each character of the art that draws no ink in the picture's font (a blank glyph, which shows
// as a gap where the art has a mark).
constexpr std::string_view kMeasureLines = R"js(
<script>
(function () {
  // Content skipped by content-visibility has no rendered text, so lay every page out.
  const style = document.createElement("style");
  style.textContent = "* { content-visibility: visible !important; }";
  document.head.appendChild(style);
  // A card may hold its back link and title beside the art.
  const isCardPart = function (node) {
    return node.nodeType === Node.ELEMENT_NODE &&
           (node.classList.contains("back") || node.classList.contains("title"));
  };
  const report = document.createElement("ol");
  report.id = "measured-lines";
  document.querySelectorAll(".aa").forEach(function (picture, index) {
    const lines = [[]];
    for (const node of Array.from(picture.childNodes)) {
      if (isCardPart(node)) continue;
      if (node.nodeName === "BR") lines.push([]);
      else lines[lines.length - 1].push(node);
    }
    // A final line break ends the last line; it does not begin another.
    if (lines.length > 1 && lines[lines.length - 1].length === 0) lines.pop();
    for (const nodes of lines) {
      const span = document.createElement("span");
      picture.insertBefore(span, nodes.length > 0 ? nodes[0] : null);
      for (const node of nodes) span.appendChild(node);
      const item = document.createElement("li");
      item.dataset.picture = index;
      item.dataset.width = span.getBoundingClientRect().width;
      item.dataset.kept = span.innerText === span.textContent ? "1" : "0";
      item.textContent = span.textContent;
      report.appendChild(item);
    }
  });
  document.body.appendChild(report);
  const titles = document.createElement("ol");
  titles.id = "measured-titles";
  document.querySelectorAll(".title").forEach(function (title) {
    const item = document.createElement("li");
    item.dataset.shown = getComputedStyle(title).display === "none" ? "0" : "1";
    item.textContent = title.textContent;
    titles.appendChild(item);
  });
  document.body.appendChild(titles);
  const blank = document.createElement("ol");
  blank.id = "measured-blank";
  const canvas = document.createElement("canvas");
  canvas.width = 64;
  canvas.height = 32;
  const context = canvas.getContext("2d", {willReadFrequently: true});
  const seen = new Set();
  document.querySelectorAll(".aa").forEach(function (picture) {
    // The shorthand of a style with font-kerning set serialises empty, so build it.
    const style = getComputedStyle(picture);
    context.font = style.fontSize + " " + style.fontFamily;
    context.textBaseline = "top";
    let art = "";
    for (const node of picture.childNodes) {
      if (!isCardPart(node)) art += node.textContent;
    }
    for (const character of art) {
      if (/\s/u.test(character) || seen.has(character)) continue;
      seen.add(character);
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.fillText(character, 8, 8);
      const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let ink = false;
      for (let i = 3; i < pixels.length && !ink; i += 4) ink = pixels[i] > 0;
      if (ink) continue;
      const item = document.createElement("li");
      item.dataset.blank = character.codePointAt(0).toString(16);
      item.textContent = character;
      blank.appendChild(item);
    }
  });
  document.body.appendChild(blank);
})();
</script>
)js";

struct MeasuredLine {
  int picture = 0;
  double width = 0;
  bool kept = false;
  std::string text;  // UTF-8
};

struct MeasuredTitle {
  bool shown = false;
  std::string text;  // UTF-8
};

struct Measured {
  std::vector<MeasuredLine> lines;
  std::vector<MeasuredTitle> titles;
  std::vector<std::string> blank;  // characters that draw no ink, as "U+hex c"
};

std::string UnescapeText(std::string text) {
  const std::pair<std::string_view, std::string_view> references[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\xc2\xa0"}, {"&amp;", "&"}};
  for (const auto& [reference, character] : references) {
    for (size_t at = text.find(reference); at != std::string::npos;
         at = text.find(reference, at + character.size()))
      text.replace(at, reference.size(), character);
  }
  return text;
}

// Loads a converted page with the measuring script appended and reads the lines back.
Measured Measure(const std::string& chromium, const ScratchFolder& scratch,
                 const std::string& page) {
  const std::string withScript = page + ".measured.html";
  WriteFile(withScript, ReadFile(page) + std::string(kMeasureLines));
  const std::string dom = DumpDom(chromium, scratch, withScript);
  const std::regex item(
      R"re(<li data-picture="(\d+)" data-width="([0-9.e+-]+)" data-kept="([01])">([^<]*)</li>)re");
  const std::regex title(R"re(<li data-shown="([01])">([^<]*)</li>)re");
  Measured measured;
  for (std::sregex_iterator m(dom.begin(), dom.end(), item), end; m != end; ++m)
    measured.lines.push_back(
        {std::stoi((*m)[1]), std::stod((*m)[2]), (*m)[3] == "1", UnescapeText((*m)[4])});
  for (std::sregex_iterator m(dom.begin(), dom.end(), title), end; m != end; ++m)
    measured.titles.push_back({(*m)[1] == "1", UnescapeText((*m)[2])});
  const std::regex blank(R"re(<li data-blank="([0-9a-f]+)">([^<]*)</li>)re");
  for (std::sregex_iterator m(dom.begin(), dom.end(), blank), end; m != end; ++m)
    measured.blank.push_back("U+" + (*m)[1].str() + " " + UnescapeText((*m)[2]));
  // The report comes after the page, so an empty one is told from a missing one.
  EXPECT_NE(dom.find("id=\"measured-blank\""), std::string::npos);
  return measured;
}

struct SampleCase {
  std::string sample;
  std::vector<std::string> texts;  // Japanese and other text the page must show, in UTF-8
};

TEST(BrowserTest, SamplesReadRightAndTheirLinksLand) {
  std::string why;
  const std::optional<std::string> chromium = FindChromium(why);
  if (!chromium) GTEST_SKIP() << why;

  const SampleCase cases[] = {
      {"split_lines", {"おうち", "ねこ「にゃーん」", "┌"}},
      {"bracket_titles", {"さかな", "住んでいます", "┏"}},
      {"control_marks", {"お茶をどうぞ", "雨の日は", "┌"}},
      {"mojie_name", {"おにぎり", "庭に木を植えました", "┏"}},
      {"list_name", {"山と星", "大好物", "┌"}},
      {"utf16le", {"ゆきだるま", "★", "♪", "喫茶店"}},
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

    const std::regex indexLink(R"re(<li><a href="#(\d+)">)re");
    for (std::sregex_iterator m(dom.begin(), dom.end(), indexLink), end; m != end; ++m)
      EXPECT_NE(dom.find("id=\"" + (*m)[1].str() + "\""), std::string::npos) << (*m)[0];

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

// Every sample, in Mona or a font with MS PGothic's widths: each picture's lines are equally wide
// and show every space they hold, so a template that collapses spaces or wraps lines fails here.
TEST(BrowserTest, EveryPictureOfTheSamplesLinesUp) {
  std::string why;
  const std::optional<std::string> chromium = FindChromium(why);
  if (!chromium) GTEST_SKIP() << why;
  if (!HasArtFont(why)) GTEST_SKIP() << why;

  std::vector<std::string> samples;
  for (const auto& entry : std::filesystem::directory_iterator(SourceDir() + "/samples")) {
    if (entry.path().extension() == ".txt") samples.push_back(entry.path().stem().string());
  }
  std::sort(samples.begin(), samples.end());
  ASSERT_FALSE(samples.empty());
  const ScratchFolder scratch;
  std::vector<std::string> arguments = {"-o", "out"};
  for (const std::string& sample : samples)
    arguments.push_back(SourceDir() + "/samples/" + sample + ".txt");
  const RunResult converted = RunKorvane(scratch.path().string(), arguments);
  ASSERT_EQ(converted.status, 0) << converted.err;

  bool leadingSpace = false, doubledSpace = false;
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    const Measured measured = Measure(*chromium, scratch, scratch / ("out/" + sample + ".html"));
    const std::vector<MeasuredLine>& lines = measured.lines;
    ASSERT_FALSE(lines.empty());
    // Art in a font whose glyph for a character is empty loses that mark.
    for (const std::string& character : measured.blank)
      ADD_FAILURE() << "no ink for " << character << " in the art's font";
    // A page's title shows when it has one and takes no room when it has none.
    for (const MeasuredTitle& title : measured.titles)
      EXPECT_EQ(title.shown, !title.text.empty()) << title.text;
    for (size_t first = 0; first < lines.size();) {
      size_t last = first;
      while (last < lines.size() && lines[last].picture == lines[first].picture) ++last;
      const auto [narrowest, widest] =
          std::minmax_element(lines.begin() + first, lines.begin() + last,
                              [](const auto& a, const auto& b) { return a.width < b.width; });
      EXPECT_LE(widest->width - narrowest->width, 1.0)
          << "picture " << lines[first].picture + 1 << ": " << widest->width << " px for "
          << widest->text << ", " << narrowest->width << " px for " << narrowest->text;
      first = last;
    }
    for (const MeasuredLine& line : lines) {
      EXPECT_TRUE(line.kept) << "spaces collapsed in " << line.text;
      // Page text is one line of the output; a line feed here came from a template.
      EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
      leadingSpace = leadingSpace || line.text.rfind(' ', 0) == 0;
      doubledSpace = doubledSpace || line.text.find("  ") != std::string::npos;
    }
  }
  // The samples must hold what a collapsing template loses.
  EXPECT_TRUE(leadingSpace);
  EXPECT_TRUE(doubledSpace);
}

// Half-width spaces at the start of a line and in runs reach the reader as they are.
TEST(BrowserTest, HalfWidthSpacesAreKept) {
  std::string why;
  const std::optional<std::string> chromium = FindChromium(why);
  if (!chromium) GTEST_SKIP() << why;

  const ScratchFolder scratch;
  WriteFile(scratch / "spaces.txt", " a  b\r\n  c   d\r\n[SPLIT]\r\n    e\r\n");
  const RunResult converted = RunKorvane(scratch.path().string(), {"spaces.txt"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::vector<MeasuredLine> lines =
      Measure(*chromium, scratch, scratch / "spaces.html").lines;
  ASSERT_EQ(lines.size(), 3u);
  const std::pair<int, std::string> expected[] = {{0, " a  b"}, {0, "  c   d"}, {1, "    e"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].picture, expected[i].first);
    EXPECT_EQ(lines[i].text, expected[i].second);
    EXPECT_TRUE(lines[i].kept) << lines[i].text;
  }
}

// Appended after kMeasureLines (which puts each line of art in a span of its own): where the index
// and the pictures are, whether the index is open, each index entry and back link and whether its
// target exists, and for each picture whether it scrolls and whether any line wrapped.
constexpr std::string_view kReportLayout = R"js(
<script>
(function () {
  const report = document.createElement("ol");
  report.id = "layout-report";
  const add = function (kind, data, text) {
    const item = document.createElement("li");
    item.dataset.kind = kind;
    item.dataset.values = data.join(" ");
    item.textContent = text;
    report.appendChild(item);
  };
  const box = function (element) {
    const r = element.getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom].map(Math.round);
  };
  const index = document.getElementById("index");
  const details = index === null ? null : index.querySelector("details");
  add("view", [window.innerWidth, document.scrollingElement.scrollWidth], "");
  if (index !== null) {
    add("index", box(index).concat([details !== null && details.open ? 1 : 0]), "");
  }
  add("main", box(document.querySelector("main")), "");
  const found = function (link) {
    const id = decodeURIComponent(link.getAttribute("href").slice(1));
    return document.getElementById(id) !== null ? 1 : 0;
  };
  if (index !== null) {
    index.querySelectorAll("li a").forEach(function (link) {
      add("entry", [link.getAttribute("href"), found(link)], link.textContent);
    });
  }
  document.querySelectorAll(".page").forEach(function (page) {
    const back = page.querySelector("a.back");
    add("back", back === null ? ["none", 0] : [back.getAttribute("href"), found(back)], "");
  });
  document.querySelectorAll(".aa").forEach(function (picture) {
    let wrapped = 0;
    for (const line of picture.children) {
      // A link gives a line more than one box; a wrapped line has boxes on two rows.
      if (line.nodeName !== "SPAN") continue;
      const tops = new Set(Array.from(line.getClientRects(), function (r) { return Math.round(r.top); }));
      if (tops.size > 1) ++wrapped;
    }
    add("picture", [picture.scrollWidth, picture.clientWidth, wrapped,
                    getComputedStyle(picture).overflowX], "");
  });
  document.body.appendChild(report);
})();
</script>
)js";

struct LayoutItem {
  std::string kind;
  std::vector<std::string> values;
  std::string text;  // UTF-8
  double number(size_t i) const { return std::stod(values.at(i)); }
};

// The layout report of a converted page loaded in a window of `window` ("width,height").
std::vector<LayoutItem> ReportLayout(const std::string& chromium, const ScratchFolder& scratch,
                                     const std::string& page, const std::string& window) {
  const std::string withScript = page + "." + window.substr(0, window.find(',')) + ".html";
  WriteFile(withScript, ReadFile(page) + std::string(kMeasureLines) + std::string(kReportLayout));
  const std::string dom = DumpDom(chromium, scratch, withScript, window);
  const std::regex item(R"re(<li data-kind="([a-z]+)" data-values="([^"]*)">([^<]*)</li>)re");
  std::vector<LayoutItem> items;
  for (std::sregex_iterator m(dom.begin(), dom.end(), item), end; m != end; ++m) {
    LayoutItem entry{(*m)[1], {}, UnescapeText((*m)[3])};
    std::istringstream values((*m)[2]);
    for (std::string value; values >> value;) entry.values.push_back(value);
    items.push_back(entry);
  }
  EXPECT_FALSE(items.empty()) << dom;
  return items;
}

std::vector<LayoutItem> OfKind(const std::vector<LayoutItem>& items, const std::string& kind) {
  std::vector<LayoutItem> chosen;
  for (const LayoutItem& item : items)
    if (item.kind == kind) chosen.push_back(item);
  return chosen;
}

// The index is open, lists each picture by its title or, without titles, by its first line of
// words, and each entry and each card's back link lead to an element of the page. On a wide window
// it stands beside the pictures, on a narrow one above them; on the narrow one a picture wider than
// its card scrolls inside it, with no line wrapped and the page itself no wider than the window.
TEST(BrowserTest, TheIndexAndTheCardsFitWideAndNarrowWindows) {
  std::string why;
  const std::optional<std::string> chromium = FindChromium(why);
  if (!chromium) GTEST_SKIP() << why;

  const ScratchFolder scratch;
  // 80 half-width characters, 640 px: wider than any card in a narrow window.
  const std::string edge = " " + std::string(78, '-') + " \r\n";
  WriteFile(scratch / "wide.txt", edge + "|" + std::string(78, ' ') + "|\r\n" + edge);
  const RunResult converted =
      RunKorvane(scratch.path().string(), {"-o", "out", SourceDir() + "/samples/bracket_titles.txt",
                                           SourceDir() + "/samples/split_lines.txt", "wide.txt"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"bracket_titles", {"ねこ", "おうち", "さかな"}},
      {"split_lines",
       {"ねこ「にゃーん」", "おうち　>>1 のねこが住んでいます", ">>2 の庭に木を植えました",
        "おにぎり"}},
      {"wide", {"1"}},
  };
  bool scrolled = false;
  for (const auto& [sample, labels] : cases) {
    for (const std::string window : {"1280,800", "400,800"}) {
      SCOPED_TRACE(sample + " in " + window);
      const bool narrow = window == "400,800";
      const std::vector<LayoutItem> items =
          ReportLayout(*chromium, scratch, scratch / ("out/" + sample + ".html"), window);
      const std::vector<LayoutItem> index = OfKind(items, "index"), main = OfKind(items, "main"),
                                    view = OfKind(items, "view");
      ASSERT_EQ(index.size(), 1u);
      ASSERT_EQ(main.size(), 1u);
      ASSERT_EQ(view.size(), 1u);
      EXPECT_EQ(index[0].values.at(4), "1") << "the index is closed";
      if (narrow) {
        EXPECT_LE(index[0].number(3), main[0].number(1)) << "the index is not above the pictures";
      } else {
        EXPECT_LE(index[0].number(2), main[0].number(0)) << "the index is not beside them";
        EXPECT_LT(index[0].number(1), main[0].number(3));
      }
      EXPECT_LE(view[0].number(1), view[0].number(0)) << "the page is wider than the window";

      std::vector<std::string> shown;
      for (const LayoutItem& entry : OfKind(items, "entry")) {
        shown.push_back(entry.text);
        EXPECT_EQ(entry.values.at(1), "1") << entry.values.at(0) << " leads nowhere";
      }
      EXPECT_EQ(shown, labels);
      const std::vector<LayoutItem> backs = OfKind(items, "back");
      EXPECT_EQ(backs.size(), labels.size());
      for (const LayoutItem& back : backs) {
        EXPECT_EQ(back.values.at(0), "#index");
        EXPECT_EQ(back.values.at(1), "1");
      }
      for (const LayoutItem& picture : OfKind(items, "picture")) {
        EXPECT_EQ(picture.values.at(2), "0") << "a line of art wrapped";
        EXPECT_EQ(picture.values.at(3), "auto");
        if (picture.number(0) > picture.number(1)) {
          EXPECT_TRUE(narrow) << "a picture does not fit a wide window";
          scrolled = true;
        }
      }
    }
  }
  EXPECT_TRUE(scrolled) << "the wide picture does not scroll";
}

// Cards in runs (chunks) that the browser leaves unlaid off the screen: a link to a card of a
// later run lands on it (at the top of the window), and in a narrow window a wide picture of any
// run keeps its lines whole and scrolls.
TEST(BrowserTest, CardsInChunksLandAndScroll) {
  std::string why;
  const std::optional<std::string> chromium = FindChromium(why);
  if (!chromium) GTEST_SKIP() << why;

  const ScratchFolder scratch;
  const std::vector<int> wide = {1, 60, 120};
  std::string source;
  for (int n = 1; n <= 120; ++n) {
    if (std::find(wide.begin(), wide.end(), n) != wide.end()) {
      source += " " + std::string(78, '-') + " \r\n";
    } else {
      source += "card " + std::to_string(n) + "\r\n.\r\n.\r\n.\r\n";
    }
    source += "[SPLIT]\r\n";
  }
  WriteFile(scratch / "runs.txt", source);
  ASSERT_EQ(RunKorvane(scratch.path().string(), {"-o", "out", "runs.txt"}).status, 0);
  const std::string page = scratch / "out/runs.html";
  const std::string html = ReadFile(page);
  ASSERT_NE(html.find("<div class=\"chunk\"><section class=\"page aa\" id=\"51\">"),
            std::string::npos);

  const std::string landing = page + ".landing.html";
  WriteFile(landing, html + R"js(<script>
addEventListener("load", function () {
  const t = document.getElementById(decodeURIComponent(location.hash.slice(1)));
  const top = t ? Math.round(t.getBoundingClientRect().top) : -1;
  document.body.insertAdjacentHTML("beforeend", '<p id="landed">' + (t ? t.id : "") + "|" +
      (t && t.closest(".chunk") ? "chunk" : "") + "|" + (top >= 0 && top < 40 ? "top" : top) +
      "</p>");
});
</script>)js");
  for (const std::string number : {"2", "50", "51", "101", "110"}) {
    const std::string dom = DumpDom(*chromium, scratch, landing + "#" + number);
    EXPECT_NE(dom.find("<p id=\"landed\">" + number + "|chunk|top</p>"), std::string::npos)
        << number << ": " << dom.substr(std::min(dom.size(), dom.rfind("<p id=\"landed\"")));
  }

  const std::vector<LayoutItem> pictures =
      OfKind(ReportLayout(*chromium, scratch, page, "400,800"), "picture");
  ASSERT_EQ(pictures.size(), 120u);
  for (size_t k = 0; k < pictures.size(); ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(pictures[k].values.at(2), "0") << "a line of art wrapped";
    const bool isWide = std::find(wide.begin(), wide.end(), static_cast<int>(k + 1)) != wide.end();
    EXPECT_EQ(pictures[k].number(0) > pictures[k].number(1), isWide);
  }
}

// Appended to a part: lists each navigation block (shown or not), each of its links with the
// address it resolves to and whether it shows, and each reply and index link's resolved address.
constexpr std::string_view kReportParts = R"js(
<script>
(function () {
  const report = document.createElement("ol");
  report.id = "parts-report";
  const add = function (kind, shown, address) {
    const item = document.createElement("li");
    item.dataset.kind = kind;
    item.dataset.shown = shown ? "1" : "0";
    item.textContent = address;
    report.appendChild(item);
  };
  document.querySelectorAll("nav.parts").forEach(function (nav) {
    add("nav", getComputedStyle(nav).display !== "none", "");
    nav.querySelectorAll("a").forEach(function (link) {
      add("link", getComputedStyle(link).visibility !== "hidden", link.href);
    });
  });
  document.querySelectorAll(".aa a").forEach(function (link) {
    if (link.textContent.startsWith(">>")) add("reply", true, link.href);
  });
  document.querySelectorAll(".index a").forEach(function (link) {
    add("index", true, link.href);
  });
  document.body.appendChild(report);
})();
</script>
)js";

struct PartReport {
  std::string kind;
  bool shown = false;
  std::string address;
};

std::vector<PartReport> ReportParts(const std::string& chromium, const ScratchFolder& scratch,
                                    const std::string& page) {
  const std::string withScript = page + ".report.html";
  WriteFile(withScript, ReadFile(page) + std::string(kReportParts));
  const std::string dom = DumpDom(chromium, scratch, withScript);
  const std::regex item(R"re(<li data-kind="(\w+)" data-shown="([01])">([^<]*)</li>)re");
  std::vector<PartReport> report;
  for (std::sregex_iterator m(dom.begin(), dom.end(), item), end; m != end; ++m)
    report.push_back({(*m)[1], (*m)[2] == "1", UnescapeText((*m)[3])});
  return report;
}

// The parts of a sample: the navigation shows on each part, its links lead to the parts before
// and after (and are hidden at the ends), and it stays hidden on a page of one part.
TEST(BrowserTest, PartNavigationLeadsToTheNeighbours) {
  std::string why;
  const std::optional<std::string> chromium = FindChromium(why);
  if (!chromium) GTEST_SKIP() << why;

  const ScratchFolder scratch;
  const std::string sample = SourceDir() + "/samples/split_lines.txt";
  ASSERT_EQ(RunKorvane(scratch.path().string(), {"--split", "1", "-o", "parts", sample}).status, 0);
  ASSERT_EQ(RunKorvane(scratch.path().string(), {"--split", "9", "-o", "whole", sample}).status, 0);
  const std::string folder = scratch / "parts";
  const std::vector<std::string> parts = {"split_lines.html", "split_lines.part0002.html",
                                          "split_lines.part0003.html", "split_lines.part0004.html"};
  for (size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(parts[k]);
    const std::vector<PartReport> report = ReportParts(*chromium, scratch, folder + "/" + parts[k]);
    int navigations = 0;
    std::vector<std::string> shownLinks;
    for (const PartReport& entry : report) {
      if (entry.kind == "nav") {
        ++navigations;
        EXPECT_TRUE(entry.shown);
      } else if (entry.kind == "link" && entry.shown) {
        shownLinks.push_back(entry.address);
      }
    }
    EXPECT_GT(navigations, 0);
    std::vector<std::string> expected;
    for (int n = 0; n < navigations; ++n) {
      if (k > 0) expected.push_back("file://" + folder + "/" + parts[k - 1]);
      if (k + 1 < parts.size()) expected.push_back("file://" + folder + "/" + parts[k + 1]);
    }
    EXPECT_EQ(shownLinks, expected);
    for (const std::string& address : shownLinks) EXPECT_TRUE(Exists(address.substr(7)));
  }
  for (const PartReport& entry :
       ReportParts(*chromium, scratch, scratch / "whole/split_lines.html")) {
    if (entry.kind == "nav") {
      EXPECT_FALSE(entry.shown);
    }
  }
}

// A part's index lists its own pictures, on this page, and each other part once, at its first
// picture there; the pages are not given their own index in full.
TEST(BrowserTest, APartsIndexListsItsPicturesAndLinksTheOtherParts) {
  std::string why;
  const std::optional<std::string> chromium = FindChromium(why);
  if (!chromium) GTEST_SKIP() << why;

  const ScratchFolder scratch;
  const std::string sample = SourceDir() + "/samples/split_lines.txt";
  ASSERT_EQ(RunKorvane(scratch.path().string(), {"--split", "2", "-o", "parts", sample}).status, 0);
  const std::string folder = scratch / "parts";
  const std::vector<std::string> parts = {"split_lines.html", "split_lines.part0002.html"};
  const std::vector<std::vector<std::string>> expected = {
      {"split_lines.html#1", "split_lines.html#2", "split_lines.part0002.html#3"},
      {"split_lines.html#1", "split_lines.part0002.html#3", "split_lines.part0002.html#4"},
  };
  for (size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(parts[k]);
    const std::string page = folder + "/" + parts[k];
    std::vector<std::string> links;
    for (const PartReport& entry : ReportParts(*chromium, scratch, page)) {
      if (entry.kind != "index") continue;
      // A link within the part resolves to the copy that carries the report.
      std::string address = entry.address.substr(7);
      const size_t copy = address.find(".report.html");
      if (copy != std::string::npos) address.erase(copy, 12);
      links.push_back(address.substr(folder.size() + 1));
      const size_t hash = address.find('#');
      const std::string target = ReadFile(address.substr(0, hash));
      EXPECT_NE(target.find("id=\"" + address.substr(hash + 1) + "\""), std::string::npos)
          << address;
    }
    EXPECT_EQ(links, expected[k]);
  }
  // The other part's link is labelled by its first and last pictures.
  EXPECT_NE(ReadFile(folder + "/split_lines.html").find(">3&#x2013;4</a>"), std::string::npos);
}

// A reply link to a picture of another part, followed in the browser, lands on that picture's
// card there.
TEST(BrowserTest, AReplyLinkAcrossPartsLandsOnItsCard) {
  std::string why;
  const std::optional<std::string> chromium = FindChromium(why);
  if (!chromium) GTEST_SKIP() << why;

  const ScratchFolder scratch;
  for (const char* sample : {"split_lines", "utf16le"}) {
    SCOPED_TRACE(sample);
    const std::string folder = scratch / sample;
    const RunResult converted =
        RunKorvane(scratch.path().string(),
                   {"--split", "1", "-o", folder, SourceDir() + "/samples/" + sample + ".txt"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      pages.push_back(entry.path().string());
    int across = 0;
    for (const std::string& page : pages) {
      for (const PartReport& link : ReportParts(*chromium, scratch, page)) {
        if (link.kind != "reply") continue;
        const size_t hash = link.address.find('#');
        ASSERT_NE(hash, std::string::npos) << link.address;
        const std::string target = link.address.substr(7, hash - 7);
        const std::string number = link.address.substr(hash + 1);
        if (target == page + ".report.html") continue;  // within the part
        ++across;
        // A copy of the target reports the element its address names, and whether in a card.
        const std::string landing = target + ".landing.html";
        WriteFile(landing, ReadFile(target) + R"js(<script>
const t = document.getElementById(decodeURIComponent(location.hash.slice(1)));
document.body.insertAdjacentHTML("beforeend", '<p id="landed">' + (t ? t.id : "") + "|" +
    (t && t.closest(".page") ? "card" : "") + "</p>");
</script>)js");
        const std::string dom = DumpDom(*chromium, scratch, landing + "#" + number);
        EXPECT_NE(dom.find("<p id=\"landed\">" + number + "|card</p>"), std::string::npos)
            << link.address;
      }
    }
    EXPECT_GT(across, 0);
  }
}

}  // namespace
}  // namespace kvn::test
