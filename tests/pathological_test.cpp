// Pathological inputs: each converts in about linear time. An input eight times as large may take
// at most thirty times the processor time, where linear work takes about eight times and quadratic
// work sixty-four. The best of several runs of each size is compared, and a ratio a little above
// the bound is measured again before it fails, so that a busy machine does not fail the suite. The
// inputs are small, so that quadratic work fails in about a minute rather than in hours. CTest
// runs this program as a test of its own, alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "bench/art.h"
#include "core/conversion.h"
#include "core/cp932.h"
#include "core/output_encoding.h"
#include "core/templates.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

// Collects units for the generators (the interface of bench/art.h).
struct Text {
  std::u16string units;
  void Unit(char16_t unit) { units += unit; }
  void Ascii(std::string_view ascii) { units.append(ascii.begin(), ascii.end()); }
  size_t size() const { return units.size(); }
};

// The kinds of bench/make_collection.cpp: art with no line end, many tiny pages, a heading that
// never closes, and runs of ">", U+0001 and line ends; then the page-dense inputs of the memory
// table.
struct Kind {
  const char* name;
  std::function<void(Text&, size_t, bench::Random&)> make;
};

void Repeat(Text& text, size_t units, std::string_view piece) {
  while (text.size() < units) text.Ascii(piece);
}

const Kind kKinds[] = {
    {"long-line",
     [](Text& t, size_t n, bench::Random& r) {
       while (t.size() < n) t.Unit(bench::ArtUnit(r));
     }},
    {"tiny-pages", [](Text& t, size_t n, bench::Random&) { Repeat(t, n, "[AA][t]\r\nx\r\n"); }},
    {"open-heading",
     [](Text& t, size_t n, bench::Random& r) {
       t.Ascii("[AA][");
       while (t.size() < n) bench::ArtLine(t, r);
     }},
    {"gt-run", [](Text& t, size_t n, bench::Random&) { Repeat(t, n, ">"); }},
    {"u0001-run",
     [](Text& t, size_t n, bench::Random&) {
       t.Ascii("a\x02\x02t\r\n");
       Repeat(t, n, "\x01");
     }},
    {"line-breaks", [](Text& t, size_t n, bench::Random&) { Repeat(t, n, "\r\n"); }},
    {"control-pages", [](Text& t, size_t n, bench::Random&) { Repeat(t, n, "\x02\x02\n"); }},
    {"split-pages", [](Text& t, size_t n, bench::Random&) { Repeat(t, n, "x\r\n[SPLIT]\r\n"); }},
};

std::string SourceBytes(const std::u16string& units, bool utf16) {
  std::string bytes = utf16 ? "\xFF\xFE" : "";
  for (const char16_t unit : units) {
    if (utf16) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
      continue;
    }
    const uint16_t code = cp932::Encode(unit);
    if (code == cp932::kRefused) {
      bytes += '?';
      continue;
    }
    if (code >= 0x100) bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
  }
  return bytes;
}

// Templates that show every variable but the clock.
TemplateSet CheckTemplates() {
  TemplateSet templates;
  ParseTemplate("<h1>%FILE_NAME% %PAGE_COUNT%</h1>\n%PAGE_INDEX%\n", templates.header);
  ParseTemplate("<p id=%PAGE_NUM%>%FILE_SIZE% [%PAGE_TITLE%]\n", templates.pageHeader);
  ParseTemplate("</p>%FILE_SIZE%\n", templates.pageFooter);
  ParseTemplate("%PAGE_NUM% %FILE_SIZE% %PAGE_TITLE% %PAGE_COUNT%\n", templates.footer);
  return templates;
}

constexpr size_t kSmallUnits = 32 * 1024;
constexpr int kRuns = 5;
constexpr int kAttempts = 3;
constexpr double kBound = 30;
// A ratio this far above the bound, near quadratic work's, is no noise: it fails at once.
constexpr double kFarAbove = 50;

struct Case {
  const Kind* kind;
  bool utf16;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.kind->name << (c.utf16 ? " UTF-16LE" : " code page 932");
}

class PathologicalTest : public testing::TestWithParam<Case> {
 protected:
  std::string Source(const char* name, size_t units) {
    Text text;
    bench::Random random(1);
    GetParam().kind->make(text, units, random);
    const std::string path = folder_ / name;
    test::WriteFile(path, SourceBytes(text.units, GetParam().utf16));
    return path;
  }

  // The processor time of one conversion: on one thread, so that the time the machine gives to
  // others does not count.
  double Seconds(const std::string& source) {
    const std::clock_t start = std::clock();
    const ConversionResult result = ConvertFile(templates_, source.c_str(), output_.c_str(),
                                                {.encoding = OutputEncoding::CodePage932});
    const std::clock_t end = std::clock();
    EXPECT_EQ(result, ConversionResult::Converted) << source;
    return static_cast<double>(end - start) / CLOCKS_PER_SEC;
  }

  // The best time of the large input over the best time of the small one. The large one is run
  // only until a run is within the bound, or so far beyond it that more runs would only take long.
  double Ratio(const std::string& small, const std::string& large) {
    double bestSmall = Seconds(small);
    for (int run = 1; run < kRuns; ++run) bestSmall = std::min(bestSmall, Seconds(small));
    double ratio = Seconds(large) / bestSmall;
    for (int run = 1; run < kRuns && ratio > kBound && ratio < kFarAbove; ++run) {
      ratio = std::min(ratio, Seconds(large) / bestSmall);
    }
    return ratio;
  }

  test::ScratchFolder folder_;
  const std::string output_ = folder_ / "out.html";
  const TemplateSet templates_ = CheckTemplates();
};

TEST_P(PathologicalTest, ConvertsInAboutLinearTime) {
  const std::string small = Source("small.txt", kSmallUnits);
  const std::string large = Source("large.txt", 8 * kSmallUnits);
  double ratio = Ratio(small, large);
  for (int attempt = 1; attempt < kAttempts && ratio > kBound && ratio < kFarAbove; ++attempt) {
    ratio = Ratio(small, large);
  }
  EXPECT_LE(ratio, kBound) << "8 times the input took " << ratio << " times as long";
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Kind& kind : kKinds) {
    for (const bool utf16 : {false, true}) cases.push_back({&kind, utf16});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PathologicalTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.kind->name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + (info.param.utf16 ? "_utf16" : "_cp932");
                         });

}  // namespace
}  // namespace kvn
