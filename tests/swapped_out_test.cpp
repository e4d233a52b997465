// The earlier output that an exchange swaps out to the temporary name, when its removal fails:
// the page stands in the target's place only where nothing of the earlier one is left behind.
// The removal fails here by a stand-in for the system's unlink in this program alone.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/platform.h"
#include "test_support.h"

namespace {

// Removals of temporary files that fail (EIO) before the system's unlink is called again.
std::atomic<int> gFailingRemovals{0};

}  // namespace

extern "C" int unlink(const char* path) {
  using Unlink = int (*)(const char*);
  static const auto next = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
  if (next == nullptr) std::abort();
  const char* slash = std::strrchr(path, '/');
  const bool temporary = std::strncmp(slash != nullptr ? slash + 1 : path, ".kv", 3) == 0;
  if (temporary && gFailingRemovals.fetch_sub(1) > 0) {
    errno = EIO;
    return -1;
  }
  return next(path);
}

namespace kvn {
namespace {

namespace fs = std::filesystem;

TEST(SwappedOut, APageReplacesItsEarlierOutputOnlyWhereTheEarlierOneCanBeRemoved) {
  const struct {
    const char* what;
    int failures;
    bool committed;
    const char* found;
  } cases[] = {
      {"removed at once", 0, true, "page"},
      {"removed when tried again", 1, true, "page"},
      {"not removed: the earlier output goes back", 2, false, "earlier"},
  };
  // The ways that exchange the two files; a rename over the earlier output removes it itself.
  const platform::OutputWay ways[] = {platform::OutputWay::Unnamed, platform::OutputWay::Named,
                                      platform::OutputWay::UnnamedOrNamedOver};
  for (const platform::OutputWay way : ways) {
    platform::ChooseOutputWay(way);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const test::ScratchFolder folder;
      const std::string target = folder / "a.html";
      test::WriteFile(target, "earlier");
      platform::OutputFile file;
      ASSERT_TRUE(file.Create(target.c_str()));
      ASSERT_TRUE(file.Write("page", 4));
      gFailingRemovals = c.failures;
      EXPECT_EQ(file.Commit(), c.committed);
      gFailingRemovals = 0;
      EXPECT_EQ(test::ReadFile(target), c.found);
      if (!c.committed) {
        EXPECT_EQ(platform::LastFailure().kind, platform::FailureKind::InputOutput);
      }
      // Nothing left under a temporary name.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    }
  }
  platform::ChooseOutputWay(platform::OutputWay::ByFileSystem);
}

}  // namespace
}  // namespace kvn
