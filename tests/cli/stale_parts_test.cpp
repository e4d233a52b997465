// The parts of an earlier run removed after a batch's pages: each folder listed once in a run,
// whichever thread and page asks first.
#include "cli/stale_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace kvn::cli {
namespace {

using test::ScratchFolder;
using test::WriteFile;

TEST(StalePartsTest, EachFolderIsListedOnceForAllItsPages) {
  const ScratchFolder scratch;
  std::vector<std::string> pages;
  for (int i = 0; i < 8; ++i) {
    const std::string stem = scratch / ("p" + std::to_string(i));
    WriteFile(stem + ".html", "page");
    WriteFile(stem + ".part0002.html", "stale");
    pages.push_back(stem + ".html");
  }
  WriteFile(scratch / "other.html", "other");
  std::atomic<int> listings = 0;
  StaleParts staleParts([&](const char* path, std::vector<platform::FolderEntry>& entries) {
    ++listings;
    return platform::ListFolder(path, entries);
  });
  const std::vector<Source> none;
  const SourcesByIdentity sources(none);
  std::vector<Outcome> outcomes(pages.size());
  std::vector<std::string> failed(pages.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < pages.size(); ++i) {
    threads.emplace_back(
        [&, i] { staleParts.Remove(pages[i], 1, pages[i], sources, outcomes[i], failed[i]); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(listings, 1);
  for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.message, nullptr);
  EXPECT_EQ(scratch.Listing(),
            "other.html p0.html p1.html p2.html p3.html p4.html p5.html "
            "p6.html p7.html");

  // Another folder is listed once more; one already listed is not listed again.
  const std::string sub = scratch / "sub";
  std::filesystem::create_directory(sub);
  WriteFile(sub + "/a.part0002.html", "stale");
  Outcome outcome;
  std::string failedPath;
  staleParts.Remove(sub + "/a.html", 1, sub + "/a.txt", sources, outcome, failedPath);
  staleParts.Remove(pages[0], 1, pages[0], sources, outcome, failedPath);
  EXPECT_EQ(listings, 2);
  EXPECT_FALSE(test::Exists(sub + "/a.part0002.html"));
}

}  // namespace
}  // namespace kvn::cli
