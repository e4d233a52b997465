// The output file against what comes to its target while the page is written: the look that
// Create takes is past by then, and what stands there when the page moves in decides.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
      {"a folder where nothing stood", Kind::Nothing, Kind::Folder, false, "folder"},
      {"a pipe where nothing stood", Kind::Nothing, Kind::Fifo, false, "fifo"},
      {"a pipe where a file stood", Kind::File, Kind::Fifo, false, "fifo"},
      {"a link to a pipe where a file stood", Kind::File, Kind::LinkToFifo, false, "link to fifo"},
  };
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
    const std::string listing = folder.Listing();

    EXPECT_EQ(file.Commit(), c.committed);
    EXPECT_EQ(KindAt(target), c.found);
    EXPECT_EQ(folder.Listing(), listing);  // no temporary file left, nothing else gone
  }
}

}  // namespace
}  // namespace kvn
