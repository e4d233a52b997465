// --split through the real program: the parts against the page written whole, the links between
// them, the parts of an earlier run, clashes with other sources, and a part that cannot be written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "tests/cli/expected_output.h"
#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

// Templates that show every value the parts change.
const std::pair<const char*, const char*> kTemplates[] = {
    {"header.html",
     "[header %FILE_NAME% pages=%PAGE_COUNT% part=%PART_NUM%/%PART_COUNT% prev=%PREV_PART% "
     "next=%NEXT_PART% num=%PAGE_NUM% size=%FILE_SIZE%]\n%PAGE_INDEX%"},
    {"pageheader.html", "[page %PAGE_NUM% size=%FILE_SIZE% part=%PART_NUM% next=%NEXT_PART%]\n"},
    {"pagefooter.html", "\n[/page %PAGE_NUM% size=%FILE_SIZE%]\n"},
    {"footer.html", "[footer part=%PART_NUM% prev=%PREV_PART% num=%PAGE_NUM% size=%FILE_SIZE%]\n"},
    {"chunkheader.html", "[chunk %PAGE_NUM%]\n"},
    {"chunkfooter.html", "[chunk/ %PAGE_NUM%]\n"},
};

// A copy of the program in `root`/bin with the templates above, and a working folder
// `root`/work.
class SplitRun {
 public:
  SplitRun() {
    fs::create_directories(scratch_.path() / "bin/template");
    fs::create_directories(scratch_.path() / "work");
    fs::copy_file(KorvanePath(), scratch_.path() / "bin/Korvane");
    for (const auto& [name, text] : kTemplates)
      WriteFile(scratch_ / (std::string("bin/template/") + name), text);
  }

  RunResult Run(const std::vector<std::string>& arguments,
                std::optional<unsigned> user = std::nullopt) const {
    RunOptions options = InFolder(work());
    options.user = user;
    return RunProgram(scratch_ / "bin/Korvane", arguments, options);
  }
  const fs::path& root() const { return scratch_.path(); }
  std::string work() const { return scratch_ / "work"; }
  std::string operator/(const std::string& name) const { return work() + "/" + name; }

  // The names in the working folder, sorted, separated by spaces.
  std::string Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) listing += (listing.empty() ? "" : " ") + name;
    return listing;
  }

 private:
  ScratchFolder scratch_;
};

std::string PartName(const std::string& stem, uint64_t part, uint64_t count) {
  if (part == 1) return stem + ".html";
  std::string digits = std::to_string(part);
  const size_t width = std::max<size_t>(4, std::to_string(count).size());
  return stem + ".part" + std::string(width - digits.size(), '0') + digits + ".html";
}

// The pictures of a page with what their templates wrote, and the page count of its header.
struct Pictures {
  std::string blocks;
  uint64_t count = 0;
};

// Scanned by hand: the pages are megabytes, too long for std::regex's recursion.
Pictures PicturesOf(const std::string& page) {
  Pictures pictures;
  for (size_t at = page.find("[page "); at != std::string::npos; at = page.find("[page ", at)) {
    const size_t end = page.find("]\r\n", page.find("[/page ", at)) + 3;
    pictures.blocks.append(page, at, end - at);
    at = end;
  }
  const size_t count = page.find("pages=");
  if (count != std::string::npos) pictures.count = std::stoull(page.substr(count + 6, 20));
  return pictures;
}

// The runs of pictures a page holds, "(N" where one opens before picture N and "N)" where one
// closes after it; and the same as runs of 50 that break at a part's ends would give.
std::string ChunkMarks(const std::string& page) {
  std::string marks;
  for (size_t at = page.find("[chunk"); at != std::string::npos; at = page.find("[chunk", at + 1)) {
    const bool closes = page.compare(at, 8, "[chunk/ ") == 0;
    const size_t number = at + (closes ? 8 : 7);
    const std::string digits = page.substr(number, page.find(']', number) - number);
    marks += closes ? digits + ") " : "(" + digits + " ";
  }
  return marks;
}
std::string ExpectedChunks(uint64_t first, uint64_t last) {
  std::string marks;
  for (uint64_t n = first; n <= last; ++n) {
    if (n == first || (n - 1) % 50 == 0) marks += "(" + std::to_string(n) + " ";
    if (n % 50 == 0 || n == last) marks += std::to_string(n) + ") ";
  }
  return marks;
}

// Each link's address before "#" and the number after it, for the links to pictures.
std::vector<std::pair<std::string, uint64_t>> PictureLinks(const std::string& page) {
  std::vector<std::pair<std::string, uint64_t>> links;
  for (size_t at = page.find("href=\""); at != std::string::npos; at = page.find("href=\"", at)) {
    at += 6;
    const std::string address = page.substr(at, page.find('"', at) - at);
    const size_t hash = address.find('#');
    if (hash == std::string::npos || address.find("://") != std::string::npos) continue;
    links.emplace_back(address.substr(0, hash), std::stoull(address.substr(hash + 1)));
  }
  return links;
}

// The parts' own values taken out, and every link to picture N made "#N", as in the whole page.
std::string WithoutParts(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t next = std::min(text.find_first_of(" h", at), text.size());
    plain.append(text, at, next - at);
    at = next;
    if (at == text.size()) break;
    if (text.compare(at, 6, " part=") == 0) {
      at = text.find(']', at);
    } else if (text.compare(at, 6, "href=\"") == 0 && text.compare(at + 6, 4, "http") != 0 &&
               text.compare(at + 6, 3, "ttp") != 0) {
      plain += "href=\"";
      at = text.find_first_of("#\"", at + 6);
    } else {
      plain += text[at++];
    }
  }
  return plain;
}

// Every source of the samples and the fixtures, and one large one that is written on threads, in
// pieces of its long pictures and with links far apart, converted whole and in parts of 1, 2, 73
// and more than its count: the parts hold the pictures of the whole page in order with the same
// numbers and size counts, each link and index entry leads to the part of its picture, and each
// part names its neighbours; runs of pictures break every 50 and at each part's ends.
TEST(SplitTest, PartsHoldTheWholePageAndLinkToEachOther) {
  std::vector<std::string> sources;
  for (const char* folder : {"/samples", "/tests/fixtures"}) {
    for (const auto& entry : fs::directory_iterator(SourceDir() + folder)) {
      const std::string name = entry.path().filename().string();
      if (name != "empty.txt" && name != "big_endian.txt") sources.push_back(entry.path().string());
    }
  }
  std::sort(sources.begin(), sources.end());
  const SplitRun run;
  std::string large;
  for (int k = 1; k <= 600; ++k) {
    if (k > 1) large += "[SPLIT]\r\n";
    large += "pic " + std::to_string(k) + " >>" + std::to_string((k * 7919) % 610) + " >>0" +
             std::to_string(k) + "\r\n";
    const size_t filler = k == 250 ? 600000 : k == 400 ? 1200000 : 7000;
    large += std::string(filler, k == 400 ? 'x' : 'y') + "\r\n";
  }
  WriteFile(run / "large.txt", large);
  sources.push_back(run / "large.txt");

  for (size_t index = 0; index < sources.size(); ++index) {
    const std::string& source = sources[index];
    SCOPED_TRACE(source);
    const std::string stem = fs::path(source).stem().string();
    ASSERT_EQ(run.Run({"-o", "whole", source}).status, 0);
    const std::string whole = ReadFile(run / ("whole/" + stem + ".html"));
    const Pictures all = PicturesOf(whole);
    ASSERT_GT(all.count, 0u);
    const std::string allBlocks = WithoutParts(all.blocks);
    EXPECT_EQ(ChunkMarks(whole), ExpectedChunks(1, all.count));
    for (const uint64_t size : {uint64_t{1}, uint64_t{2}, uint64_t{73}, all.count, all.count + 1}) {
      SCOPED_TRACE("--split " + std::to_string(size));
      const std::string folder = std::to_string(index) + "-" + std::to_string(size);
      const RunResult result = run.Run({"--split", std::to_string(size), "-o", folder, source});
      ASSERT_EQ(result.status, 0) << result.err;
      const uint64_t count = (all.count + size - 1) / size;
      std::string listing;
      for (uint64_t part = 1; part <= count; ++part)
        listing += (part == 1 ? "" : " ") + PartName(stem, part, count);
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(run / folder))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      std::string found;
      for (const std::string& name : names) found += (found.empty() ? "" : " ") + name;
      ASSERT_EQ(found, listing);
      if (count == 1) {
        EXPECT_EQ(ReadFile(run / (folder + "/" + stem + ".html")), whole);
        continue;
      }

      std::string blocks;
      for (uint64_t part = 1; part <= count; ++part) {
        SCOPED_TRACE("part " + std::to_string(part));
        const std::string name = PartName(stem, part, count);
        const std::string page = ReadFile(run / (folder + "/" + name));
        const std::string prev = part > 1 ? PartName(stem, part - 1, count) : "";
        const std::string next = part < count ? PartName(stem, part + 1, count) : "";
        const uint64_t before = (part - 1) * size;
        EXPECT_NE(page.find("[header " + stem + " pages=" + std::to_string(all.count) +
                            " part=" + std::to_string(part) + "/" + std::to_string(count) +
                            " prev=" + prev + " next=" + next + " num=" + std::to_string(before)),
                  std::string::npos)
            << page.substr(0, 200);
        EXPECT_NE(page.find("[footer part=" + std::to_string(part) + " prev=" + prev +
                            " num=" + std::to_string(std::min(all.count, part * size))),
                  std::string::npos);
        EXPECT_EQ(ChunkMarks(page), ExpectedChunks(before + 1, std::min(all.count, part * size)));
        const Pictures own = PicturesOf(page);
        EXPECT_EQ(own.count, all.count);
        blocks += own.blocks;

        // Links and index entries: the part of the picture, or the anchor alone within this one.
        for (const auto& [address, number] : PictureLinks(page)) {
          const uint64_t holder =
              number == 0 || number > all.count ? part : (number - 1) / size + 1;
          EXPECT_EQ(address, holder == part ? "" : PartName(stem, holder, count)) << number;
        }
      }
      EXPECT_EQ(WithoutParts(blocks), allBlocks);
    }
  }
}

// A later run with fewer parts removes the parts it did not write, and nothing else: not a file of
// another name or width of the scheme's letters, not another page's parts, and not a source of the
// run under a part's name.
TEST(SplitTest, AnEarlierRunsPartsBeyondTheCountGo) {
  const SplitRun run;
  WriteFile(run / "a.txt", "1\r\n[SPLIT]\r\n2\r\n[SPLIT]\r\n3\r\n[SPLIT]\r\n4\r\n[SPLIT]\r\n5\r\n");
  ASSERT_EQ(run.Run({"--split", "1", "a.txt"}).status, 0);
  EXPECT_EQ(run.Listing(),
            "a.html a.part0002.html a.part0003.html a.part0004.html a.part0005.html a.txt");
  for (const char* other : {"a.part0006.htm", "a.part006.html", "a.partx.html",
                            "a.part0007.html.txt", "b.part0007.html", "xa.part0007.html"}) {
    WriteFile(run / other, "other");
  }
  WriteFile(run / "a.part00009.html", "an earlier run with more parts");
  WriteFile(run / "collection.txt", "held\r\n");
  fs::create_hard_link(run / "collection.txt", run / "a.part0010.html");
  fs::create_directory(run / "a.part0011.html");

  const RunResult result = run.Run({"--split", "2", "a.txt", "collection.txt"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(run.Listing(),
            "a.html a.part0002.html a.part0003.html a.part0006.htm a.part0007.html.txt "
            "a.part0010.html a.part0011.html a.part006.html a.partx.html a.txt b.part0007.html "
            "collection.html collection.txt xa.part0007.html");
  EXPECT_EQ(ReadFile(run / "a.part0010.html"), "held\r\n");

  // Within the count the page is whole again, and every part goes.
  ASSERT_EQ(run.Run({"--split", "5", "a.txt"}).status, 0);
  EXPECT_FALSE(Exists(run / "a.part0002.html"));
  EXPECT_FALSE(Exists(run / "a.part0003.html"));
  EXPECT_TRUE(Exists(run / "a.part006.html"));
}

// A part's name that a file beside the page's source would have as its own page is that file's
// page, not a part: it stays. A name whose page is another, a folder, or a file beside another
// folder's source, does not keep a part.
TEST(SplitTest, AnotherSourcesPageUnderAPartsNameStays) {
  struct BesideCase {
    std::vector<std::string> arguments;
    std::vector<std::string> files;  // beside the earlier run's pages, "/" ending a folder
    std::string listing;             // of the folder of the pages
  };
  const BesideCase cases[] = {
      {{"a.txt"},
       {"a.part0002.txt", "a.part0003.dat", "a.part0004.html.txt", "a.part0005.txt/"},
       "a.html a.part0002.html a.part0002.txt a.part0003.dat a.part0003.html a.part0004.html.txt "
       "a.part0005.txt a.txt"},
      {{"-o", "out", "src/a.txt"},
       {"src/a.part0002.txt", "a.part0003.txt"},
       "a.html a.part0002.html"},
      // A part of a run without -o beside the source would be its own page: it keeps nothing.
      {{"-o", "out", "src/a.txt"}, {"src/a.part0002.html", "src/a.part0003.html"}, "a.html"},
  };
  for (const BesideCase& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const SplitRun run;
    const std::string source = c.arguments.back();
    const std::string folder = c.arguments.size() > 1 ? "out/" : "";
    fs::create_directories(run / "src");
    fs::create_directories(run / "out");
    WriteFile(run / source, "1\r\n");
    for (const std::string& file : c.files) {
      if (file.back() == '/')
        fs::create_directory(run / file);
      else
        WriteFile(run / file, "its own\r\n");
    }
    // An earlier run's pages of every one of those names.
    for (int part = 2; part <= 5; ++part)
      WriteFile(run / (folder + "a.part000" + std::to_string(part) + ".html"), "page");

    std::vector<std::string> arguments = {"--split", "1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult result = run.Run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(run / (folder.empty() ? "." : folder)))
      names.insert(entry.path().filename().string());
    names.erase("src");
    names.erase("out");
    std::string listing;
    for (const std::string& name : names) listing += (listing.empty() ? "" : " ") + name;
    EXPECT_EQ(listing, c.listing);
  }
}

// A source whose parts could land on another source's page, or on a source, is refused before
// anything is written: the later of two pages, and the page that would replace a source.
TEST(SplitTest, PartsThatCouldTakeAnotherSourcesNameAreRefused) {
  struct ClashCase {
    std::vector<std::string> arguments;  // the sources are made, each with two pictures
    std::string err;
    std::string listing;
  };
  const ClashCase cases[] = {
      {{"--split", "1", "a.txt", "a.part0002.txt"},
       OutputTaken("a.part0002.txt"),
       "a.html a.part0002.html a.part0002.txt a.txt"},
      {{"--split", "1", "a.part0002.txt", "a.txt"},
       OutputTaken("a.txt"),
       "a.part0002.html a.part0002.part0002.html a.part0002.txt a.txt"},
      {{"--split", "1", "-o", "out", "a.txt", "sub/a.part00031.txt"},
       OutputTaken("sub/a.part00031.txt"),
       "a.txt out sub"},
      {{"--split", "1", "a.txt", "a.part0003.html"},
       SameAsSource("a.part0003.html") + OutputTaken("a.part0003.html"),
       "a.part0003.html a.txt"},
      // Without parts the names are just names.
      {{"a.txt", "a.part0002.txt"}, "", "a.html a.part0002.html a.part0002.txt a.txt"},
  };
  const std::string text = "1\r\n[SPLIT]\r\n2\r\n";
  for (const ClashCase& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const SplitRun run;
    fs::create_directory(run / "sub");
    for (const std::string& argument : c.arguments) {
      if (argument.find('.') != std::string::npos) WriteFile(run / argument, text);
    }
    const RunResult result = run.Run(c.arguments);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(result.err, c.err);
    std::string listing = run.Listing();
    if (!fs::exists(run / "sub/a.part00031.txt")) listing.erase(listing.rfind(" sub"));
    EXPECT_EQ(listing, c.listing);
    for (const std::string& argument : c.arguments) {
      if (argument.find('.') != std::string::npos) {
        EXPECT_EQ(ReadFile(run / argument), text);
      }
    }
  }
}

// A part that cannot be written fails the run before any part is put in place: the pages of the
// earlier run stay as they were, and no temporary file is left.
TEST(SplitTest, APartThatCannotBeWrittenLeavesTheEarlierRun) {
  const SplitRun run;
  WriteFile(run / "a.txt", "1\r\n[SPLIT]\r\n2\r\n[SPLIT]\r\n3\r\n");
  ASSERT_EQ(run.Run({"--split", "1", "a.txt"}).status, 0);
  const std::string first = ReadFile(run / "a.html");
  const std::string second = ReadFile(run / "a.part0002.html");
  fs::remove(run / "a.part0003.html");
  fs::create_directory(run / "a.part0003.html");
  WriteFile(run / "a.txt", "one\r\n[SPLIT]\r\ntwo\r\n[SPLIT]\r\nthree\r\n[SPLIT]\r\nfour\r\n");

  const RunResult result = run.Run({"--split", "1", "a.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "出力ファイル:a.part0003.html\nの書き込みに失敗しました。\n");
  EXPECT_EQ(run.Listing(), "a.html a.part0002.html a.part0003.html a.txt");
  EXPECT_EQ(ReadFile(run / "a.html"), first);
  EXPECT_EQ(ReadFile(run / "a.part0002.html"), second);
}

// A part of an earlier run that cannot be removed is reported with its reason and fails the run;
// the pages are written all the same, and the other stale parts still go. Root's parts in a
// sticky folder, run as nobody: a user may make files there but not remove another's.
TEST(SplitTest, AStalePartThatCannotGoIsReported) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can leave a part that another user cannot remove";
  const SplitRun run;
  for (const fs::path& folder : {run.root(), run.root() / "bin", run.root() / "bin/template"})
    fs::permissions(folder, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(run.work(), fs::perms::all | fs::perms::sticky_bit);
  WriteFile(run / "a.txt", "1\r\n[SPLIT]\r\n2\r\n");
  WriteFile(run / "a.part0003.html", "stale");
  // Nobody's own stale part goes.
  WriteFile(run / "a.part0004.html", "stale");
  ASSERT_EQ(::chown((run / "a.part0004.html").c_str(), 65534, 65534), 0);

  const RunResult result = run.Run({"--split", "1", "a.txt"}, 65534);
  if (result.status == kCannotSwitchUser) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "出力ファイル:a.part0003.html\nの削除に失敗しました。\n" + Because(kNoPermission));
  EXPECT_EQ(run.Listing(), "a.html a.part0002.html a.part0003.html a.txt");
  EXPECT_NE(ReadFile(run / "a.part0002.html"), "stale");
}

// The option takes a whole number from 1; anything else that names no file is reported, as -j's is,
// and nothing is converted.
TEST(SplitTest, TheOptionTakesAWholeNumberFromOne) {
  const std::string notFound = "\nが見つかりませんでした。\n";
  const std::string kSeeHelp = "オプションの一覧は Korvane --help で表示できます。\n";
  const auto badSplit = [](const std::string& value) {
    return "分割数:" + value + "\nは使えません。--split には1以上の整数を指定してください。\n";
  };
  const std::string kNoSplit =
      "オプション:--split\nの後に分割数がありません。1以上の整数を指定してください。\n";
  struct OptionCase {
    std::vector<std::string> arguments;
    std::string err;
    std::string listing;
  };
  const OptionCase cases[] = {
      {{"--split", "1", "a.txt"}, "", "a.html a.part0002.html a.txt"},
      {{"--split", "18446744073709551615", "a.txt"}, "", "a.html a.txt"},
      {{"--split", "0", "a.txt"}, badSplit("0"), "a.txt"},
      {{"--split", "1x", "a.txt"}, badSplit("1x"), "a.txt"},
      {{"--split", "18446744073709551616", "a.txt"}, badSplit("18446744073709551616"), "a.txt"},
      {{"a.txt", "--split"}, kNoSplit, "a.txt"},
      // A file named like the value keeps its place as a source.
      {{"--split", "a.txt"}, "入力ファイル:--split" + notFound + kSeeHelp, "a.html a.txt"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    const SplitRun run;
    WriteFile(run / "a.txt", "1\r\n[SPLIT]\r\n2\r\n");
    const RunResult result = run.Run(c.arguments);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(run.Listing(), c.listing);
  }
}

}  // namespace
}  // namespace kvn::test
