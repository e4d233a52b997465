// A batch on many threads writes every page and every message exactly as one thread does: the
// same files, the same messages in the order of the sources, the same status.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

Files Contents(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    files[name] = entry.is_directory() ? "<folder>" : ReadFile(entry.path().string());
  }
  return files;
}

// Sources of every kind, with the clashes a batch must settle in its order.
std::vector<std::string> MakeBatch(const fs::path& root) {
  fs::create_directories(root / "sub");
  fs::create_directories(root / "folder");
  std::vector<std::string> arguments;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "s" + std::to_string(i) + ".txt";
    std::string text;
    for (int page = 0; page <= i % 5; ++page) {
      text += "[AA][" + std::to_string(i) + "]\r\n" + std::string(100 + 997 * i, 'a' + i % 26);
      text += "\r\n";
    }
    WriteFile((root / name).string(), text);
    arguments.push_back(name);
    if (i % 7 == 3) arguments.push_back("missing" + std::to_string(i) + ".txt");
    if (i % 9 == 4) arguments.push_back(name);  // the same file twice: converted once
  }
  // Large enough to convert alone on every thread.
  WriteFile((root / "big.txt").string(), std::string(9 << 20, 'x') + "\r\n[SPLIT]\r\ny");
  WriteFile((root / "empty.txt").string(), "");
  WriteFile((root / "be.txt").string(), std::string("\xFE\xFF\0a", 4));
  WriteFile((root / "a.txt").string(), "a");
  WriteFile((root / "a.mlt").string(), "mlt");  // the same page as a.txt: reported
  WriteFile((root / "c.txt").string(), "c");
  WriteFile((root / "c.html").string(), "c.html");  // a source that c.txt's page would replace
  WriteFile((root / "sub" / "s1.txt").string(), "another s1");
  for (const char* name : {"big.txt", "empty.txt", "a.txt", "be.txt", "a.mlt", "c.txt", "c.html",
                           "folder", "empty.txt", "sub/s1.txt", "s1.txt"}) {
    arguments.push_back(name);
  }
  return arguments;
}

// A copy of the program with the test templates, which hold no time, so that pages compare.
std::string ProgramWithTestTemplates(const ScratchFolder& scratch) {
  const fs::path app = scratch.path() / "app";
  fs::create_directories(app / "template");
  fs::copy_file(KorvanePath(), app / "Korvane");
  for (const auto& entry : fs::directory_iterator(SourceDir() + "/tests/cli/templates")) {
    fs::copy_file(entry.path(), app / "template" / entry.path().filename());
  }
  return (app / "Korvane").string();
}

RunResult RunIn(const std::string& program, const fs::path& folder,
                const std::vector<std::string>& arguments) {
  return RunProgram(program, arguments, InFolder(folder.string()));
}

TEST(ParallelBatch, WritesWhatOneThreadWrites) {
  const ScratchFolder scratch;
  const std::string program = ProgramWithTestTemplates(scratch);
  const fs::path serial = scratch.path() / "serial";
  const std::vector<std::string> sources = MakeBatch(serial);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"-o", "out"}}) {
    fs::remove_all(serial / "out");
    std::vector<std::string> arguments = {"-j", "1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    const fs::path reference = scratch.path() / "reference";
    fs::remove_all(reference);
    fs::copy(serial, reference, fs::copy_options::recursive);
    const RunResult one = RunIn(program, reference, arguments);
    EXPECT_EQ(one.status, 1);  // the batch holds failures
    EXPECT_NE(one.err, "");
    const Files expected = Contents(reference);

    for (const char* threads : {"2", "8", "64"}) {
      for (int round = 0; round < 3; ++round) {
        const fs::path parallel = scratch.path() / "parallel";
        fs::remove_all(parallel);
        fs::copy(serial, parallel, fs::copy_options::recursive);
        arguments[1] = threads;
        const RunResult many = RunIn(program, parallel, arguments);
        EXPECT_EQ(many.status, one.status) << threads;
        EXPECT_EQ(many.out, one.out) << threads;
        EXPECT_EQ(many.err, one.err) << threads;
        const Files found = Contents(parallel);
        EXPECT_TRUE(found == expected) << threads << " threads, round " << round;
        for (const auto& [name, bytes] : expected) {
          const auto it = found.find(name);
          if (it == found.end())
            ADD_FAILURE() << "missing " << name;
          else if (it->second != bytes)
            ADD_FAILURE() << "differs " << name;
        }
        for (const auto& [name, bytes] : found) {
          if (!expected.count(name)) ADD_FAILURE() << "extra " << name;
        }
      }
    }
  }
}

// Enough sources that the batch looks at them on several threads, converted a second time over
// their own earlier outputs, which each thread replaces one after another.
TEST(ParallelBatch, ManySourcesOverTheirEarlierOutputsWriteWhatOneThreadWrites) {
  const ScratchFolder scratch;
  const std::string program = ProgramWithTestTemplates(scratch);
  const fs::path sources = scratch.path() / "sources";
  std::vector<std::string> names = MakeBatch(sources);
  for (int i = 0; i < 600; ++i) {
    const std::string name = "m" + std::to_string(i) + ".txt";
    WriteFile((sources / name).string(), "[AA][" + std::to_string(i) + "]\r\n" +
                                             std::string(1 + i % 50, 'a' + i % 26) + "\r\n");
    names.push_back(name);
  }
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"-o", "out"}}) {
    std::map<std::string, Files> results;
    std::map<std::string, RunResult> second;
    for (const char* threads : {"1", "8"}) {
      const fs::path folder = scratch.path() / (std::string("run") + threads);
      fs::remove_all(folder);
      fs::copy(sources, folder, fs::copy_options::recursive);
      std::vector<std::string> arguments = {"-j", threads};
      arguments.insert(arguments.end(), options.begin(), options.end());
      arguments.insert(arguments.end(), names.begin(), names.end());
      RunIn(program, folder, arguments);
      second[threads] = RunIn(program, folder, arguments);
      results[threads] = Contents(folder);
    }
    EXPECT_EQ(second["8"].status, second["1"].status);
    EXPECT_EQ(second["8"].err, second["1"].err);
    EXPECT_TRUE(results["8"] == results["1"]) << options.size();
    // Besides the sources, only pages: no temporary file stays behind.
    const Files given = Contents(sources);
    for (const auto& [name, bytes] : results["1"]) {
      if (given.count(name) == 0 && name != "out") {
        EXPECT_EQ(fs::path(name).extension(), ".html") << name;
      }
    }
  }
}

// Started with standard descriptors closed, as by `2>&-`, the program must not let the files it
// opens take their numbers: a message of one source written there would land in another's page.
TEST(ParallelBatch, ClosedStandardDescriptorsLetNoMessageIntoAPage) {
  const ScratchFolder scratch;
  const std::string program = ProgramWithTestTemplates(scratch);
  // Each page holds a large page header, so that a page is open far longer than its small source
  // and the descriptor freed first goes to a page for most of the batch.
  const std::string pageHeader =
      (fs::path(program).parent_path() / "template/pageheader.html").string();
  WriteFile(pageHeader, ReadFile(pageHeader) + "<!--" + std::string(20000, 'p') + "-->");
  const fs::path sources = scratch.path() / "sources";
  fs::create_directories(sources);
  const auto source = [&](const std::string& name, int pages) {
    std::string text;
    for (int page = 0; page < pages; ++page) text += "[AA][" + std::to_string(page) + "]\r\nx\r\n";
    WriteFile((sources / name).string(), text);
  };
  // Only the first message can land anywhere, as a failed write leaves the error stream failed.
  // It goes out when the short first source and a longer second one are done, while longer pages
  // of later sources are being written.
  std::vector<std::string> arguments = {"-j", "15", "first.txt", "second.txt", "missing.txt"};
  source("first.txt", 10);
  source("second.txt", 40);
  for (int i = 0; i < 16; ++i) {
    const std::string name = "later" + std::to_string(i) + ".txt";
    source(name, 200);
    arguments.push_back(name);
    if (i % 4 == 0) arguments.push_back("missing" + std::to_string(i) + ".txt");
  }

  const fs::path reference = scratch.path() / "reference";
  fs::copy(sources, reference, fs::copy_options::recursive);
  const RunResult normal = RunIn(program, reference, arguments);
  ASSERT_EQ(normal.status, 1);
  const Files expected = Contents(reference);

  const struct {
    const char* what;
    std::vector<int> closed;
    // A message meets a page only when a page holds the descriptor at that moment, which is
    // likely but not certain: the runs that could show it repeat.
    int rounds;
  } cases[] = {
      {"standard error", {2}, 5},
      {"standard output", {1}, 1},
      {"standard input", {0}, 1},
      {"all three", {0, 1, 2}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < c.rounds; ++round) {
      const fs::path folder = scratch.path() / "closed";
      fs::remove_all(folder);
      fs::copy(sources, folder, fs::copy_options::recursive);
      RunOptions options = InFolder(folder.string());
      options.closedDescriptors = c.closed;
      const RunResult result = RunProgram(program, arguments, options);
      EXPECT_EQ(result.status, normal.status);
      const Files found = Contents(folder);
      for (const auto& [name, bytes] : found) {
        // Messages name the missing sources, which no page holds.
        EXPECT_EQ(bytes.find("missing"), std::string::npos) << "a message in " << name;
      }
      if (found != expected) {
        ADD_FAILURE() << "the pages differ from those of a normal run, round " << round;
        break;
      }
    }
  }
}

// The default is one thread per core, with the same result.
TEST(ParallelBatch, TheDefaultMatchesOneThread) {
  const ScratchFolder scratch;
  const std::string program = ProgramWithTestTemplates(scratch);
  const fs::path first = scratch.path() / "first";
  const std::vector<std::string> sources = MakeBatch(first);
  fs::copy(first, scratch.path() / "second", fs::copy_options::recursive);
  std::vector<std::string> serial = {"-j", "1"};
  serial.insert(serial.end(), sources.begin(), sources.end());
  const RunResult one = RunIn(program, first, serial);
  const RunResult all = RunIn(program, scratch.path() / "second", sources);
  EXPECT_EQ(all.status, one.status);
  EXPECT_EQ(all.err, one.err);
  EXPECT_TRUE(Contents(first) == Contents(scratch.path() / "second"));
}

}  // namespace
}  // namespace kvn::test
