// The parts of a page put in place together: a part whose commit fails leaves every page of the
// run before as it was. A folder at its path is found before any part moves; a pipe only by its
// commit, after the parts before it went in, which are then put back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/platform.h"
#include "core/templates.h"
#include "tests/test_support.h"

namespace kvn {
namespace {

namespace fs = std::filesystem;

// The part whose path becomes a folder or a pipe once the parts are written.
std::string gFailingPart;
bool gPipe = false;

void MakeFailingPart(const char* partPath) {
  if (gFailingPart != partPath) return;
  fs::remove(partPath);
  if (gPipe) {
    ASSERT_EQ(::mkfifo(partPath, 0644), 0);
  } else {
    fs::create_directory(partPath);
  }
}

class HookedCommits {
 public:
  ~HookedCommits() {
    SetPartCommitHook(nullptr);
    platform::ChooseOutputWay(platform::OutputWay::ByFileSystem);
  }
};

// Every file in the folder with its bytes; a folder as "<folder>", a pipe as "<pipe>".
std::vector<std::pair<std::string, std::string>> Contents(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    all.push_back({name, entry.is_directory() ? "<folder>"
                         : entry.is_fifo()    ? "<pipe>"
                                              : test::ReadFile(entry.path().string())});
  }
  std::sort(all.begin(), all.end());
  return all;
}

TEST(PartCommit, APartThatFailsLeavesTheEarlierParts) {
  struct Case {
    const char* name;
    uint64_t splitBefore;  // of the run that made the earlier pages
    uint64_t split;
    const char* failing;  // the part whose path turns into a folder or a pipe
    bool pipe;
  };
  const Case cases[] = {
      {"a folder at part 10 of 14 over 14", 1, 1, "a.part0010.html", false},
      {"a pipe at part 10 of 14 over 14", 1, 1, "a.part0010.html", true},
      {"a pipe at the last part over 14", 1, 1, "a.part0014.html", true},
      {"a pipe at the first part", 1, 1, "a.html", true},
      // Parts 3 and 4 are new: part 3 is taken away again.
      {"a pipe at part 4 of 5 over 2", 7, 3, "a.part0004.html", true},
  };
  const HookedCommits restore;
  SetPartCommitHook(MakeFailingPart);
  const platform::OutputWay ways[] = {platform::OutputWay::Unnamed, platform::OutputWay::Named,
                                      platform::OutputWay::UnnamedOrNamedOver,
                                      platform::OutputWay::UnnamedOrRenamedOver};
  std::string source;
  for (int i = 1; i <= 14; ++i) source += "picture " + std::to_string(i) + "\n[SPLIT]\n";
  for (const platform::OutputWay way : ways) {
    platform::ChooseOutputWay(way);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", way " + std::to_string(static_cast<int>(way)));
      test::ScratchFolder folder;
      test::WriteFile(folder / "a.txt", source);
      const std::string output = folder / "a.html";
      TemplateSet before;
      ParseTemplate("<before %PART_NUM%/%PART_COUNT%>\n", before.header);
      gFailingPart.clear();
      ASSERT_EQ(
          ConvertFile(before, (folder / "a.txt").c_str(), output.c_str(), {.split = c.splitBefore}),
          ConversionResult::Converted);
      const auto earlier = Contents(folder.path());

      TemplateSet after;
      ParseTemplate("<after %PART_NUM%/%PART_COUNT%>\n", after.header);
      gFailingPart = folder / c.failing;
      gPipe = c.pipe;
      ConversionDetails details;
      EXPECT_EQ(ConvertFile(after, (folder / "a.txt").c_str(), output.c_str(), {.split = c.split},
                            &details),
                ConversionResult::WriteFailed);
      EXPECT_EQ(details.reason.kind,
                c.pipe ? platform::FailureKind::NotRegular : platform::FailureKind::IsFolder);
      EXPECT_EQ(details.failedPart, c.failing == std::string("a.html") ? "" : gFailingPart);
      // The earlier pages as they were, no part of this run and no temporary file; the folder or
      // pipe stays where the part was to go.
      auto expected = earlier;
      std::erase_if(expected, [&](const auto& file) { return file.first == c.failing; });
      expected.push_back({c.failing, c.pipe ? "<pipe>" : "<folder>"});
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Contents(folder.path()), expected);
    }
  }
}

}  // namespace
}  // namespace kvn
