// The names of the parts of a page and the link text of each.
#include "core/parts.h"

#include <gtest/gtest.h>

#include <string>

namespace kvn {
namespace {

TEST(Parts, PathsArePaddedToThePartCount) {
  const struct {
    const char* first;
    uint64_t part, count;
    const char* path;
  } cases[] = {
      {"out/a.html", 1, 5, "out/a.html"},
      {"out/a.html", 2, 5, "out/a.part0002.html"},
      {"out/a.html", 5, 5, "out/a.part0005.html"},
      {"a.b.html", 2, 12345, "a.b.part00002.html"},
      {"a.html", 12345, 12345, "a.part12345.html"},
      {"x", 3, 3, "x.part0003.html"},  // a page not named .html
  };
  for (const auto& c : cases) EXPECT_EQ(PartPath(c.first, c.part, c.count), c.path) << c.path;
}

TEST(Parts, NamesOfTheScheme) {
  const struct {
    const char* name;
    bool ofA;           // a part of a.html
    uint64_t part;      // its number
    const char* first;  // the page it could be a part of; empty for none
  } cases[] = {
      {"a.part0002.html", true, 2, "a.html"},
      {"a.part00002.html", true, 2, "a.html"},  // a run of 10,000 parts or more
      {"a.part9999.html", true, 9999, "a.html"},
      {"b.part0002.html", false, 0, "b.html"},
      {"a.part0002.part0003.html", false, 0, "a.part0002.html"},
      {"a.part0001.html", false, 0, ""},  // the first part has the page's name
      {"a.part0000.html", false, 0, ""},
      {"a.part002.html", false, 0, ""},
      {"a.part0002.htm", false, 0, ""},
      {"a.partx.html", false, 0, ""},
      {"a0002.html", false, 0, ""},
      {"a.part00000000000000000002.html", false, 0, ""},  // more digits than any count has
  };
  for (const auto& c : cases) {
    uint64_t part = 0;
    EXPECT_EQ(IsPartName("a.html", c.name, part), c.ofA) << c.name;
    if (c.ofA) {
      EXPECT_EQ(part, c.part) << c.name;
    }
    std::string first;
    EXPECT_EQ(FirstPageOfPart(c.name, first), *c.first != '\0') << c.name;
    if (*c.first != '\0') {
      EXPECT_EQ(first, c.first) << c.name;
    }
  }
}

TEST(Parts, LinkTextIsAnAddressAndHtmlText) {
  const struct {
    const char* first;
    const char* href1;
    const char* href2;
  } cases[] = {
      {"out/a.html", "a.html", "a.part0002.html"},
      {"a#b%c d?&'.html", "a%23b%25c%20d%3F&amp;&#39;.html",
       "a%23b%25c%20d%3F&amp;&#39;.part0002.html"},
      {"c:d.html", "./c:d.html", "./c:d.part0002.html"},  // no scheme "c:"
      // Bytes of a POSIX name, which only their %XX form reaches: "\" is no separator here.
      {"\xe8\xa1\xa8.html", "%E8%A1%A8.html", "%E8%A1%A8.part0002.html"},
      {"d/a\\b[\x95\x5c].html", "a%5Cb%5B%95%5C%5D.html", "a%5Cb%5B%95%5C%5D.part0002.html"},
  };
  for (const auto& c : cases) {
    const PartLinks links = MakePartLinks(c.first, 3, 4, OutputEncoding::CodePage932);
    ASSERT_EQ(links.count(), 2u);
    EXPECT_EQ(links.hrefs[0], c.href1);
    EXPECT_EQ(links.hrefs[1], c.href2);
    EXPECT_EQ(links.PartOf(3), 0u);
    EXPECT_EQ(links.PartOf(4), 1u);
  }
}

}  // namespace
}  // namespace kvn
