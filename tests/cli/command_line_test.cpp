// ParseCommandLine: what becomes a source, what the output folder, and what is set aside.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"

namespace kvn::cli {
namespace {

using test::ScratchFolder;

// Runs in a folder holding the files a.txt, b.txt, x.txt and the folder "folder".
class ParseCommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.txt", "b.txt", "x.txt"}) test::WriteFile(scratch_ / name, "A");
    std::filesystem::create_directory(scratch_ / "folder");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  static CommandLine Parse(std::vector<std::string> arguments) {
    std::vector<const char*> argv{"Korvane"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    CommandLine commandLine;
    ParseCommandLine(commandLine, static_cast<int>(argv.size()), argv.data());
    return commandLine;
  }

  ScratchFolder scratch_;
  std::filesystem::path previous_;
};

// The arguments as [a][b], for failure messages.
std::string Shown(const std::vector<std::string>& arguments) {
  std::string shown;
  for (const std::string& a : arguments) shown += "[" + a + "]";
  return shown;
}

struct ParseCase {
  std::vector<std::string> arguments;
  bool hasOutputFolder;
  std::string outputFolder;
  std::vector<std::string> inputs;
  Request request = Request::Convert;
};

void ExpectParsed(const ParseCase& c, const CommandLine& parsed) {
  EXPECT_EQ(parsed.hasOutputFolder, c.hasOutputFolder) << Shown(c.arguments);
  EXPECT_EQ(parsed.outputFolder, c.outputFolder) << Shown(c.arguments);
  EXPECT_EQ(parsed.inputs, c.inputs) << Shown(c.arguments);
  EXPECT_EQ(parsed.request, c.request) << Shown(c.arguments);
  // The look at each source, which the batch takes as its own, is that source's.
  ASSERT_EQ(parsed.inputFacts.size(), parsed.inputs.size()) << Shown(c.arguments);
  for (size_t i = 0; i < parsed.inputs.size(); ++i) {
    const platform::PathFacts facts = platform::LookAtPath(parsed.inputs[i].c_str());
    const platform::PathFacts& taken = parsed.inputFacts[i];
    EXPECT_TRUE(taken.kind == facts.kind && taken.hasIdentity == facts.hasIdentity &&
                taken.identity == facts.identity && taken.size == facts.size)
        << Shown(c.arguments) << " input " << i;
  }
}

TEST_F(ParseCommandLineTest, SortsArguments) {
  const ParseCase cases[] = {
      {{}, false, "", {}},
      {{"a.txt"}, false, "", {"a.txt"}},
      {{"b.txt", "a.txt", "b.txt"}, false, "", {"b.txt", "a.txt", "b.txt"}},  // order, duplicates
      // A folder is no source; what names nothing is one, for the batch to report.
      {{"missing.txt", "folder", ""}, false, "", {"missing.txt", ""}},
      {{"-o", "out", "a.txt"}, true, "out", {"a.txt"}},
      {{"a.txt", "-o", "out", "b.txt"}, true, "out", {"a.txt", "b.txt"}},
      {{"-o", "folder", "a.txt"}, true, "folder", {"a.txt"}},
      {{"-o", "no/such/place", "a.txt"}, true, "no/such/place", {"a.txt"}},
      {{"-o", "one", "-o", "two", "a.txt"}, true, "two", {"a.txt"}},
      // Followed by an existing file, "-o" is no option and the file is a source.
      {{"-o", "x.txt", "a.txt"}, false, "", {"x.txt", "a.txt"}},
      {{"-o", "x.txt", "-o", "out"}, true, "out", {"x.txt"}},
      {{"a.txt", "-o"}, false, "", {"a.txt"}},
      {{"-o", "-o", "a.txt"}, true, "-o", {"a.txt"}},
      {{"-O", "out", "a.txt"}, false, "", {"-O", "out", "a.txt"}},
      {{"-oout", "a.txt"}, false, "", {"-oout", "a.txt"}},
      {{"-o ", "out", "a.txt"}, false, "", {"-o ", "out", "a.txt"}},
      // An empty folder name is accepted here and fails when the folder is made.
      {{"-o", "", "a.txt"}, true, "", {"a.txt"}},
      // The requests, wherever they stand; the first one decides.
      {{"--help"}, false, "", {}, Request::ShowHelp},
      {{"a.txt", "-h", "-o", "out"}, true, "out", {"a.txt"}, Request::ShowHelp},
      {{"--version"}, false, "", {}, Request::ShowVersion},
      {{"--version", "-h", "--help"}, false, "", {}, Request::ShowVersion},
      {{"-h", "--version"}, false, "", {}, Request::ShowHelp},
      // Spelled otherwise they are sources that name nothing; after "-o" a folder.
      {{"--HELP", "-help", "--version=1"}, false, "", {"--HELP", "-help", "--version=1"}},
      {{"-o", "--help", "a.txt"}, true, "--help", {"a.txt"}},
  };
  for (const ParseCase& c : cases) ExpectParsed(c, Parse(c.arguments));
}

TEST_F(ParseCommandLineTest, FilesNamedLikeTheOptionAreSources) {
  for (const char* name : {"-o", "-O", "--help", "-h", "--version"}) {
    test::WriteFile(scratch_ / name, "A");
  }
  const ParseCase cases[] = {
      {{"a.txt", "-o"}, false, "", {"a.txt", "-o"}},
      {{"-O", "out"}, false, "", {"-O", "out"}},
      // A following argument that does not exist still makes it the option.
      {{"-o", "out", "a.txt"}, true, "out", {"a.txt"}},
      {{"-o", "x.txt"}, false, "", {"-o", "x.txt"}},
      {{"--help", "-h", "--version"}, false, "", {"--help", "-h", "--version"}},
  };
  for (const ParseCase& c : cases) ExpectParsed(c, Parse(c.arguments));
}

// An existing file is a source also where an option would take it as its value, and "--" ends the
// options (unless a file has that name).
TEST_F(ParseCommandLineTest, ValuesThatNameFilesAndTheEndOfOptions) {
  for (const char* name : {"5", "utf-8"}) test::WriteFile(scratch_ / name, "A");
  const ParseCase cases[] = {
      // The option's name, naming nothing, is then reported as a missing source.
      {{"-j", "5", "a.txt"}, false, "", {"-j", "5", "a.txt"}},
      {{"--split", "5", "a.txt"}, false, "", {"--split", "5", "a.txt"}},
      {{"-e", "utf-8", "a.txt"}, false, "", {"-e", "utf-8", "a.txt"}},
      {{"--", "-o", "out", "a.txt", "--help", "--"},
       false,
       "",
       {"-o", "out", "a.txt", "--help", "--"}},
      {{"-o", "out", "--", "b.txt"}, true, "out", {"b.txt"}},
  };
  for (const ParseCase& c : cases) ExpectParsed(c, Parse(c.arguments));
  EXPECT_EQ(Parse({"-j", "5", "a.txt"}).threads, 0u);
  EXPECT_EQ(Parse({"--split", "5", "a.txt"}).split, 0u);
  EXPECT_EQ(Parse({"-j", "4", "--split", "7", "a.txt"}).threads, 4u);
  // A folder of the value's name leaves the value a value, as ever.
  std::filesystem::create_directory(scratch_ / "7");
  EXPECT_EQ(Parse({"-j", "7", "a.txt"}).threads, 7u);
  // After "--", a folder is still a tree for -r.
  const CommandLine folder = Parse({"-r", "--", "folder"});
  EXPECT_TRUE(folder.inputs.empty());
  ASSERT_EQ(folder.folders.size(), 1u);
  test::WriteFile(scratch_ / "--", "A");
  ExpectParsed({{"--", "a.txt"}, false, "", {"--", "a.txt"}}, Parse({"--", "a.txt"}));
}

// Many arguments are looked at side by side before the parse: it sorts them as one look at a time.
TEST_F(ParseCommandLineTest, ManyArgumentsAreSortedAsFewAre) {
  const std::vector<std::string> block{"a.txt", "missing.txt", "folder", "-o",   "out",
                                       "x.txt", "-o",          "x.txt",  "b.txt"};
  std::vector<std::string> serial{"-j", "1"}, parallel{"-j", "8"};
  for (int k = 0; k < 100; ++k) {
    serial.insert(serial.end(), block.begin(), block.end());
    parallel.insert(parallel.end(), block.begin(), block.end());
  }
  const CommandLine one = Parse(serial), many = Parse(parallel);
  EXPECT_EQ(many.threads, 8u);
  EXPECT_EQ(many.inputs, one.inputs);
  EXPECT_EQ(many.folders, one.folders);
  EXPECT_EQ(many.outputFolder, "out");
  ASSERT_EQ(many.inputs.size(), 500u);  // a, missing, x, x ("-o" before a file is dropped), b
  ExpectParsed({parallel, true, "out", many.inputs}, many);
}

// A folder is no file, so it leaves the option as it is.
TEST_F(ParseCommandLineTest, AFolderNamedLikeAnOptionLeavesTheOption) {
  std::filesystem::create_directory(scratch_ / "--help");
  ExpectParsed({{"--help", "a.txt"}, false, "", {"a.txt"}, Request::ShowHelp},
               Parse({"--help", "a.txt"}));
}

// "-t" takes a folder or a path that names nothing, never a file; folder arguments keep their
// places among the sources for the tree expansion.
TEST_F(ParseCommandLineTest, TemplateFolderTreesAndIndex) {
  const CommandLine parsed = Parse({"-t", "folder", "a.txt", "folder", "-r", "b.txt", "--index"});
  EXPECT_TRUE(parsed.hasTemplateFolder);
  EXPECT_EQ(parsed.templateFolder, "folder");
  EXPECT_TRUE(parsed.recursive);
  EXPECT_TRUE(parsed.writeIndex);
  EXPECT_EQ(parsed.inputs, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(parsed.folders, (std::vector<std::pair<size_t, std::string>>{{1, "folder"}}));

  const CommandLine missing = Parse({"-t", "none", "a.txt"});
  EXPECT_EQ(missing.templateFolder, "none");
  EXPECT_EQ(missing.inputs, std::vector<std::string>{"a.txt"});

  const CommandLine file = Parse({"-t", "x.txt"});
  EXPECT_FALSE(file.hasTemplateFolder);
  EXPECT_EQ(file.inputs, (std::vector<std::string>{"-t", "x.txt"}));
}

}  // namespace
}  // namespace kvn::cli
