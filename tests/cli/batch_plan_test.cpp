// The batch plan alone: which sources it finds, which it leaves out with which message, and which
// outputs it puts in one group, for files on disk and paths that name them in several ways.
#include "cli/batch_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "tests/test_support.h"

namespace kvn::cli {
namespace {

using test::ScratchFolder;

// Paths here are relative to a scratch folder made anew for each case. The numbers in groups and
// notFound are positions in inputs, so reordering the inputs of a case means renumbering both.
struct PlanCase {
  const char* what;
  std::vector<std::pair<std::string, size_t>> files;       // made with this many bytes
  std::vector<std::pair<std::string, std::string>> links;  // a name and what it points to
  std::string outputFolder;                                // empty: outputs beside the sources
  std::vector<std::string> inputs;
  std::vector<std::vector<size_t>> groups;  // the inputs of each group, in batch order
  // Parallel to groups. The size expected is that of the largest source in the group, not the sum:
  // x/a.txt with 100 bytes and y/a.txt with 3000 give 3000, and a source named twice counts once.
  std::vector<uint64_t> groupSizes;
  std::vector<size_t> notFound;  // the inputs left out as missing
};

// Rows are filled by position, so a field added to PlanCase anywhere but at the end shifts every
// value after it.
const PlanCase kPlanCases[] = {
    {"distinct sources convert side by side",
     {{"a.txt", 10}, {"b.txt", 20}},
     {},
     "",
     {"a.txt", "b.txt"},
     {{0}, {1}},
     {10, 20},
     {}},
    {"one source named twice is one group",
     {{"a.txt", 10}},
     {},
     "",
     {"a.txt", "a.txt"},
     {{0, 1}},
     {10},
     {}},
    {"two spellings of one new output are one group",
     {{"a.txt", 10}},
     {},
     "",
     {"a.txt", "./a.txt", "b/../a.txt"},
     {{0, 1, 2}},
     {10},
     {}},
    {"a new output through a linked folder is one group",
     {{"d/a.txt", 10}},
     {{"l", "d"}},
     "",
     {"d/a.txt", "l/a.txt"},
     {{0, 1}},
     {10},
     {}},
    {"an existing output named through a link is one group",
     {{"a.txt", 10}, {"b.txt", 30}, {"a.html", 1}},
     {{"b.html", "a.html"}},
     "",
     {"a.txt", "b.txt"},
     {{0, 1}},
     {30},
     {}},
    {"one output folder gathers the sources of one name",
     {{"x/a.txt", 100}, {"y/a.txt", 3000}, {"x/b.txt", 5}, {"out/.keep", 0}},
     {},
     "out",
     {"x/a.txt", "y/a.txt", "x/b.txt"},
     {{0, 1}, {2}},
     {3000, 5},
     {}},
    {"a second name of a source is a source of its own, its page another",
     {{"a.txt", 10}},
     {{"b.txt", "a.txt"}},
     "",
     {"a.txt", "b.txt"},
     {{0}, {1}},
     {10, 10},
     {}},
    {"missing sources are left out",
     {{"a.txt", 10}, {"b.txt", 10}},
     {},
     "",
     {"a.txt", "gone.txt", "b.txt", "gone.txt"},
     {{0}, {2}},
     {10, 10},
     {1, 3}},
    {"nothing found, nothing planned", {}, {}, "", {"gone.txt"}, {}, {}, {0}},
};

// Each case is built on disk, planned in two steps, then flattened into plain vectors of input
// positions, so that one comparison covers both the membership and the order of the groups.
TEST(BatchPlanTest, FindsSourcesAndGroupsThemByOutput) {
  const MessageSet& messages = ConsoleMessages();
  for (const PlanCase& c : kPlanCases) {
    ScratchFolder folder;
    for (const auto& [name, size] : c.files) {
      // Names such as "d/a.txt" need their folder first; a folder that already exists is no error
      // here.
      std::filesystem::create_directories(std::filesystem::path(folder / name).parent_path());
      test::WriteFile(folder / name, std::string(size, 'x'));
    }
    // The spelling "b/../a.txt" opens on POSIX only if "b" is there to step through.
    std::filesystem::create_directories(folder / "b");
    // A relative target is resolved from the folder the link is in, so "l" pointing to "d" reaches
    // the scratch folder's own "d" and not one in the current folder.
    for (const auto& [name, target] : c.links)
      std::filesystem::create_symlink(target, folder / name);
    std::vector<std::string> inputs;
    for (const std::string& input : c.inputs) inputs.push_back(folder / input);
    CommandLine commandLine;
    // An empty name still gives outputFolder a path below, the scratch folder itself, so the flag
    // is what marks outputs beside the sources.
    commandLine.hasOutputFolder = !c.outputFolder.empty();
    commandLine.outputFolder = folder / c.outputFolder;

    BatchPlan plan = LookAtSources(inputs);
    // True as soon as one input exists: two missing out of four still expects true, one missing
    // out of one expects false.
    EXPECT_EQ(plan.anyFound, c.notFound.size() < inputs.size()) << c.what;
    GroupByOutput(plan, commandLine);
    std::vector<std::vector<size_t>> groups;
    std::vector<uint64_t> sizes;
    for (const Group& group : plan.groups) {
      groups.emplace_back();
      for (const Job& job : group.jobs) groups.back().push_back(job.index);
      sizes.push_back(group.size);
    }
    EXPECT_EQ(groups, c.groups) << c.what;
    EXPECT_EQ(sizes, c.groupSizes) << c.what;
    std::vector<size_t> notFound;
    // Outcomes run parallel to inputs. A null message means the plan has nothing to report for
    // that input, so the positions gathered here are exactly the ones left out.
    for (size_t i = 0; i < plan.outcomes.size(); ++i) {
      if (plan.outcomes[i].message == nullptr) continue;
      // Compared by address: the outcome must point at this very member of the message set, and a
      // copy with equal text would fail.
      EXPECT_EQ(plan.outcomes[i].message, &messages.sourceNotFound) << c.what << ", input " << i;
      EXPECT_EQ(*plan.outcomes[i].path, inputs[i]) << c.what;
      notFound.push_back(i);
    }
    EXPECT_EQ(notFound, c.notFound) << c.what;
  }
}

// The looks may be spread over threads in any order: the plan is the same.
TEST(BatchPlanTest, LooksInAnyOrderMakeTheSamePlan) {
  // The 40 inputs share 13 names, so s0.txt is input 0, 13, 26 and 39. Groups therefore hold
  // several jobs, and their inner order is tested too.
  ScratchFolder folder;
  std::vector<std::string> inputs;
  for (int k = 0; k < 40; ++k) {
    inputs.push_back(folder / ("s" + std::to_string(k % 13) + ".txt"));
    if (k % 5 != 0) test::WriteFile(inputs.back(), "x");
  }
  // Calls body for count - 1 down to 0, the reverse of input order. The test comes before the
  // decrement, so index 0 is still visited and a count of 0 runs nothing.
  const LookLoop backwards = [](size_t count, const std::function<void(size_t)>& body) {
    for (size_t i = count; i-- > 0;) body(i);
  };
  CommandLine commandLine;
  BatchPlan inTurn = LookAtSources(inputs);
  GroupByOutput(inTurn, commandLine);
  BatchPlan reversed = LookAtSources(inputs, backwards);
  GroupByOutput(reversed, commandLine, backwards);
  // Fatal, as are the job counts below, because the loops index both plans by the same numbers and
  // would run past the end of the shorter one.
  ASSERT_EQ(inTurn.groups.size(), reversed.groups.size());
  for (size_t g = 0; g < inTurn.groups.size(); ++g) {
    ASSERT_EQ(inTurn.groups[g].jobs.size(), reversed.groups[g].jobs.size());
    for (size_t j = 0; j < inTurn.groups[g].jobs.size(); ++j)
      EXPECT_EQ(inTurn.groups[g].jobs[j].index, reversed.groups[g].jobs[j].index);
  }
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(inTurn.outcomes[i].message, reversed.outcomes[i].message) << i;
}

TEST(BatchPlanTest, AnOutputReplacesAnotherSourceOnlyByIdentity) {
  ScratchFolder folder;
  test::WriteFile(folder / "a.txt", "a");
  test::WriteFile(folder / "b.txt", "b");
  std::filesystem::create_symlink("b.txt", folder / "b-link.txt");
  const std::vector<std::string> inputs = {folder / "a.txt", folder / "b.txt"};
  const BatchPlan plan = LookAtSources(inputs);
  const SourcesByIdentity sources(plan.sources);
  struct Case {
    std::string output;
    size_t source;
    bool replacesOther;
  };
  // The number is a position in plan.sources: 0 is a.txt, 1 is b.txt. The same output a.txt is
  // thus no replacement for source 0 but one for source 1, and b-link.txt counts as b.txt because
  // it leads to that file.
  const Case cases[] = {
      {folder / "b.txt", 0, true},     {folder / "b-link.txt", 0, true},
      {folder / "a.txt", 0, false},  // its own source is the conversion's to refuse
      {folder / "new.html", 0, false}, {folder / "a.txt", 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sources.ReplacesOther(KnownFile(c.output), plan.sources[c.source]), c.replacesOther)
        << c.output << " for source " << c.source;
  }
}

// A source is known by identity, and one that was not there by its path alone.
TEST(BatchPlanTest, TheSourcesHoldAFileByIdentityOrByPath) {
  ScratchFolder folder;
  test::WriteFile(folder / "a.txt", "a");
  // A hard link has no target to follow, so resolving paths would never lead from a-link.txt to
  // a.txt; only the identity of the file shows they are one.
  std::filesystem::create_hard_link(folder / "a.txt", folder / "a-link.txt");
  test::WriteFile(folder / "other.txt", "other");
  const std::vector<std::string> inputs = {folder / "a.txt", folder / "missing.txt"};
  const BatchPlan plan = LookAtSources(inputs);
  const SourcesByIdentity sources(plan.sources);
  EXPECT_TRUE(sources.Holds(KnownFile(folder / "a-link.txt")));
  EXPECT_FALSE(sources.Holds(KnownFile(folder / "other.txt")));
  // Nothing exists under either missing name, so only the path can decide: the first was among the
  // inputs, the second was not.
  EXPECT_TRUE(sources.Holds(KnownFile(folder / "missing.txt")));
  EXPECT_FALSE(sources.Holds(KnownFile(folder / "missing-too.txt")));
}

}  // namespace
}  // namespace kvn::cli
