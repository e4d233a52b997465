// The output file against what comes to its target while the page is written: the look that
// Create takes is past by then, and what stands there when the page moves in decides.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "test_support.h"

namespace kvn {
namespace {

namespace fs = std::filesystem;

enum class Kind {
  Nothing,
  File,
  PrivateFile,
  Folder,
  Fifo,
  LinkToFifo,
  LinkToFolder,
  LinkToPrivateFile
};

void Make(Kind kind, const std::string& path) {
  switch (kind) {
    case Kind::Nothing:
      break;
    case Kind::File:
      test::WriteFile(path, "earlier");
      break;
    case Kind::PrivateFile:
      test::WriteFile(path, "earlier");
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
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
    case Kind::LinkToFolder:
      fs::create_directory(path + ".folder");
      fs::create_symlink(fs::path(path).filename().string() + ".folder", path);
      break;
    case Kind::LinkToPrivateFile:
      Make(Kind::PrivateFile, path + ".private");
      fs::create_symlink(fs::path(path).filename().string() + ".private", path);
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

// Each case with Create's own look, and those where nothing stood with the caller's as well.
template <typename Case, size_t count>
std::vector<std::pair<Case, bool>> CasesAndLooks(const Case (&cases)[count]) {
  std::vector<std::pair<Case, bool>> all;
  for (const Case& c : cases) {
    all.push_back({c, false});
    if (c.before == Kind::Nothing) all.push_back({c, true});
  }
  return all;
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
      {"a private file where nothing stood", Kind::Nothing, Kind::PrivateFile, true, "file page"},
      {"another file", Kind::File, Kind::File, true, "file page"},
      {"nothing where a file stood", Kind::File, Kind::Nothing, true, "file page"},
      {"a folder where nothing stood", Kind::Nothing, Kind::Folder, false, "folder"},
      {"a folder where a file stood", Kind::File, Kind::Folder, false, "folder"},
      {"a pipe where nothing stood", Kind::Nothing, Kind::Fifo, false, "fifo"},
      {"a pipe where a file stood", Kind::File, Kind::Fifo, false, "fifo"},
      {"a link to a pipe where a file stood", Kind::File, Kind::LinkToFifo, false, "link to fifo"},
      {"a link to a pipe where nothing stood", Kind::Nothing, Kind::LinkToFifo, false,
       "link to fifo"},
      {"a link to a folder where nothing stood", Kind::Nothing, Kind::LinkToFolder, false,
       "link to folder"},
      {"a link to a folder where a file stood", Kind::File, Kind::LinkToFolder, false,
       "link to folder"},
      {"a link to a private file where nothing stood", Kind::Nothing, Kind::LinkToPrivateFile, true,
       "file page"},
      {"a link to a private file where a file stood", Kind::File, Kind::LinkToPrivateFile, true,
       "file page"},
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const EveryOutputWay ways;
  for (const platform::OutputWay way : EveryOutputWay::kWays) {
    SCOPED_TRACE(NameOf(way));
    platform::ChooseOutputWay(way);
    // Where nothing stood, Create's look may be the caller's (SawNothingAt) as well.
    for (const auto& [c, callerLooked] : CasesAndLooks(cases)) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(callerLooked ? "the caller's look" : "Create's look");
      const test::ScratchFolder folder;
      const std::string target = folder / "a.html";
      Make(c.before, target);
      if (callerLooked) platform::SawNothingAt(target);
      platform::OutputFile file;
      ASSERT_TRUE(file.Create(target.c_str()));
      ASSERT_TRUE(file.Write("page", 4));
      fs::remove(target);
      Make(c.after, target);
      std::set<std::string> kept = NamesIn(folder, target);
      std::erase_if(kept, IsTemporary);

      platform::NoteFailure(platform::Failure{});
      EXPECT_EQ(file.Commit(), c.committed);
      EXPECT_EQ(KindAt(target), c.found);
      // A refusal tells why: a folder, or no regular file behind the name.
      if (!c.committed) {
        const bool folder = c.after == Kind::Folder || c.after == Kind::LinkToFolder;
        EXPECT_EQ(platform::LastFailure().kind,
                  folder ? platform::FailureKind::IsFolder : platform::FailureKind::NotRegular);
      }
      // The replaced file's permissions, as Create takes them, where the file is still open when
      // the target turns out taken.
      if (c.after == Kind::PrivateFile && way != platform::OutputWay::Named) {
        EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      }
      // A link is replaced itself: the page is made as a new one, the file behind it kept.
      if (c.after == Kind::LinkToPrivateFile) {
        EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0666 & ~mask));
        EXPECT_EQ(test::ReadFile(target + ".private"), "earlier");
      }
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

// As an unprivileged user, whom file modes bind: a file that the user may not write, put at the
// target after the look (Create's or the caller's), is not replaced. Only where the file is still
// unnamed when the target turns out taken; a named one from the start is left to the rename.
TEST(OutputTarget, AFileThatCameSinceAndMayNotBeWrittenIsNotReplaced) {
  const test::ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms::all);
  const std::string target = folder / "a.html";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(100);
    }
    const platform::OutputWay ways[] = {platform::OutputWay::Unnamed,
                                        platform::OutputWay::UnnamedOrNamedOver,
                                        platform::OutputWay::UnnamedOrRenamedOver};
    int failures = 0;
    for (const platform::OutputWay way : ways) {
      platform::ChooseOutputWay(way);
      for (const bool callerLooked : {false, true}) {
        ::unlink(target.c_str());
        if (callerLooked) platform::SawNothingAt(target);
        platform::OutputFile file;
        if (!file.Create(target.c_str()) || !file.Write("page", 4)) ::_exit(101);
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (fd < 0 || ::write(fd, "earlier", 7) != 7 || ::close(fd) != 0) ::_exit(102);
        const std::set<std::string> before = NamesIn(folder, target);
        if (file.Commit() || test::ReadFile(target) != "earlier" ||
            NamesIn(folder, target) != before) {
          ++failures;
        }
      }
    }
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_LT(WEXITSTATUS(status), 100) << "the child could not set up: " << WEXITSTATUS(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "cases that replaced the file";
}

}  // namespace
}  // namespace kvn
