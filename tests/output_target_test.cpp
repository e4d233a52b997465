// The output file against what comes to its target while the page is written: the look that
// Create takes is past by then, and what stands there when the page moves in decides.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/platform.h"
#include "test_support.h"

namespace kvn {
namespace {

namespace fs = std::filesystem;

enum class Kind { Nothing, File, Folder, Fifo, LinkToFifo };

void Make(Kind kind, const std::string& path) {
  switch (kind) {
    case Kind::Nothing:
      break;
    case Kind::File:
      test::WriteFile(path, "earlier");
      break;
    case Kind::Folder:
      fs::create_directory(path);
      break;
    case Kind::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case Kind::LinkToFifo:
      ASSERT_EQ(::mkfifo((path + ".pipe").c_str(), 0644), 0);
      fs::create_symlink(fs::path(path).filename().string() + ".pipe", path);
      break;
  }
}

std::string KindAt(const std::string& path) {
  const fs::file_status status = fs::symlink_status(path);
  if (fs::is_symlink(status)) return "link to " + KindAt(fs::canonical(path).string());
  if (fs::is_regular_file(status)) return "file " + test::ReadFile(path);
  if (fs::is_directory(status)) return "folder";
  if (fs::is_fifo(status)) return "fifo";
  return fs::exists(status) ? "other" : "nothing";
}

// The names in a folder; `target` among them.
std::set<std::string> NamesIn(const test::ScratchFolder& folder, const std::string& target) {
  std::set<std::string> names{fs::path(target).filename().string()};
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
    names.insert(entry.path().filename().string());
  return names;
}

bool IsTemporary(const std::string& name) {
  return name.rfind(".kv", 0) == 0;
}

const char* NameOf(platform::OutputWay way) {
  switch (way) {
    case platform::OutputWay::ByFileSystem:
      return "by file system";
    case platform::OutputWay::Unnamed:
      return "unnamed";
    case platform::OutputWay::Named:
      return "named";
    case platform::OutputWay::UnnamedOrNamedOver:
      return "unnamed or named over";
    case platform::OutputWay::UnnamedOrRenamedOver:
      return "unnamed or renamed over";
  }
  return "";
}

// Every way of making outputs, one at a time, and the file system's own again after.
class EveryOutputWay {
 public:
  ~EveryOutputWay() { platform::ChooseOutputWay(platform::OutputWay::ByFileSystem); }
  static constexpr platform::OutputWay kWays[] = {
      platform::OutputWay::Unnamed, platform::OutputWay::Named,
      platform::OutputWay::UnnamedOrNamedOver, platform::OutputWay::UnnamedOrRenamedOver};
};

TEST(OutputTarget, WhatCameSinceCreateIsReplacedOnlyWhereAFileWould) {
  const struct {
    const char* what;
    Kind before;  // when Create looks
    Kind after;   // when the page moves in
    bool committed;
    const char* found;
  } cases[] = {
      {"a file where nothing stood", Kind::Nothing, Kind::File, true, "file page"},
      {"another file", Kind::File, Kind::File, true, "file page"},
      {"nothing where a file stood", Kind::File, Kind::Nothing, true, "file page"},
      {"a folder where nothing stood", Kind::Nothing, Kind::Folder, false, "folder"},
      {"a folder where a file stood", Kind::File, Kind::Folder, false, "folder"},
      {"a pipe where nothing stood", Kind::Nothing, Kind::Fifo, false, "fifo"},
      {"a pipe where a file stood", Kind::File, Kind::Fifo, false, "fifo"},
      {"a link to a pipe where a file stood", Kind::File, Kind::LinkToFifo, false, "link to fifo"},
  };
  const EveryOutputWay ways;
  for (const platform::OutputWay way : EveryOutputWay::kWays) {
    SCOPED_TRACE(NameOf(way));
    platform::ChooseOutputWay(way);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const test::ScratchFolder folder;
      const std::string target = folder / "a.html";
      Make(c.before, target);
      platform::OutputFile file;
      ASSERT_TRUE(file.Create(target.c_str()));
      ASSERT_TRUE(file.Write("page", 4));
      fs::remove(target);
      Make(c.after, target);
      std::set<std::string> kept = NamesIn(folder, target);
      std::erase_if(kept, IsTemporary);

      EXPECT_EQ(file.Commit(), c.committed);
      EXPECT_EQ(KindAt(target), c.found);
      EXPECT_EQ(NamesIn(folder, target), kept);  // no temporary file left, nothing else gone
    }
  }
}

// A large earlier output that the commit swapped out is removed by a child process, which the
// page does not wait for; a small one here.
TEST(OutputTarget, ALargeSwappedOutOutputIsRemovedApart) {
  platform::RemoveLargeReplacedOutputsApart();
  const EveryOutputWay ways;
  for (const platform::OutputWay way : {platform::OutputWay::Unnamed, platform::OutputWay::Named}) {
    SCOPED_TRACE(NameOf(way));
    platform::ChooseOutputWay(way);
    for (const size_t earlier : {size_t{100}, size_t{17} << 20}) {
      const test::ScratchFolder folder;
      const std::string target = folder / "a.html";
      test::WriteFile(target, std::string(earlier, 'e'));
      platform::OutputFile file;
      ASSERT_TRUE(file.Create(target.c_str()));
      ASSERT_TRUE(file.Write("page", 4));
      ASSERT_TRUE(file.Commit());
      EXPECT_EQ(KindAt(target), "file page");
      platform::WaitForRemovalsApart();
      EXPECT_EQ(NamesIn(folder, target), std::set<std::string>{"a.html"}) << earlier;
    }
  }
  platform::RemoveLargeReplacedOutputsApart(false);
}

}  // namespace
}  // namespace kvn
