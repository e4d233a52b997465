// The program under limits on memory and on processes. A source that does not fit in the address
// space left fails with its read message, and the rest of the batch converts; threads that cannot
// start leave their work to those that did, and the pages are those of one thread.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

// The program on `sources` into `out` on `threads` threads, with what `options` sets (a limit).
RunResult RunBatch(const fs::path& program, const std::vector<std::string>& sources,
                   const std::string& out, unsigned threads, const RunOptions& options) {
  std::vector<std::string> arguments{"-j", std::to_string(threads), "-o", out};
  arguments.insert(arguments.end(), sources.begin(), sources.end());
  return RunProgram(program.string(), arguments, options);
}

enum class Encoding { CodePage932, Utf8, Utf16Le };

const char* NameOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::CodePage932:
      return "CodePage932";
    case Encoding::Utf8:
      return "Utf8";
    case Encoding::Utf16Le:
      return "Utf16Le";
  }
  return "";
}

// A collection of about `size` bytes: pages of art lines, with the characters that mean something
// in a page, between [SPLIT] lines.
std::string Collection(Encoding encoding, size_t size, uint64_t seed) {
  struct Token {
    std::string_view cp932, utf8;
    std::u16string_view units;
  };
  static const Token kTokens[] = {
      {"\x82\xa0", "\xe3\x81\x82", u"\u3042"},
      {"\x81\x5e", "\xef\xbc\x8f", u"\uff0f"},
      {"  ", "  ", u"  "},
      {"<", "<", u"<"},
      {">>12", ">>12", u">>12"},
      {"(*", "(*", u"(*"},
      {"http://x.example/ ", "http://x.example/ ", u"http://x.example/ "},
  };
  const auto put = [&](std::string& bytes, const Token& token) {
    switch (encoding) {
      case Encoding::CodePage932:
        bytes += token.cp932;
        break;
      case Encoding::Utf8:
        bytes += token.utf8;
        break;
      case Encoding::Utf16Le:
        for (const char16_t unit : token.units) {
          bytes += static_cast<char>(unit & 0xFF);
          bytes += static_cast<char>(unit >> 8);
        }
        break;
    }
  };
  const Token lineEnd{"\r\n", "\r\n", u"\r\n"};
  const Token split{"[SPLIT]\r\n", "[SPLIT]\r\n", u"[SPLIT]\r\n"};
  std::string bytes = encoding == Encoding::Utf16Le ? "\xFF\xFE" : "";
  Random random(seed);
  while (bytes.size() < size) {
    for (uint32_t line = random.Below(20) + 1; line > 0; --line) {
      for (uint32_t k = random.Below(30); k > 0; --k) put(bytes, kTokens[random.Below(7)]);
      put(bytes, lineEnd);
    }
    put(bytes, split);
  }
  return bytes;
}

// A copy of the program with the test templates, which hold no time, so that pages compare.
fs::path ProgramWithTestTemplates(const fs::path& root) {
  const fs::path app = root / "app";
  fs::create_directories(app / "template");
  fs::copy_file(KorvanePath(), app / "Korvane");
  for (const auto& entry : fs::directory_iterator(SourceDir() + "/tests/cli/templates"))
    fs::copy_file(entry.path(), app / "template" / entry.path().filename());
  return app / "Korvane";
}

std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadFile(entry.path().string());
  return files;
}

std::string Unreadable(const std::string& path) {
  const cli::Message& message = cli::ConsoleMessages().sourceUnreadable;
  return std::string(message.before) + path + std::string(message.after) + Because(kNoMemory);
}

struct AddressSpaceCase {
  Encoding big;  // the encoding of the source that does not fit
  unsigned threads;
};

void PrintTo(const AddressSpaceCase& c, std::ostream* out) {
  *out << NameOf(c.big) << ", -j " << c.threads;
}

class AddressSpaceLimitTest : public testing::TestWithParam<AddressSpaceCase> {};

// A big source among small ones, under limits from one that leaves no room for it to one where it
// may fit: it either converts as without a limit or fails with its message alone, and every small
// source converts, beside it or after it. Nothing is left half written.
TEST_P(AddressSpaceLimitTest, ASourceThatDoesNotFitFailsAloneAndTheRestConverts) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  const AddressSpaceCase& c = GetParam();
  const ScratchFolder scratch;
  const fs::path program = ProgramWithTestTemplates(scratch.path());
  const fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  std::vector<std::string> sources;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "s" + std::to_string(i) + ".txt";
    WriteFile((work / name).string(), Collection(Encoding::CodePage932, 3000, i));
    sources.push_back(name);
    if (i == 4) sources.push_back("big.txt");
  }
  WriteFile((work / "big.txt").string(), Collection(c.big, 16u << 20, 99));

  const auto run = [&](const std::string& out, unsigned threads, std::optional<long> limit) {
    RunOptions options = InFolder(work.string());
    options.addressSpaceLimit = limit;
    return RunBatch(program, sources, out, threads, options);
  };
  const RunResult reference = run("reference", 1, std::nullopt);
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto expected = Contents(work / "reference");
  ASSERT_EQ(expected.size(), sources.size());

  for (const long mebibytes : {20, 32, 48, 96}) {
    SCOPED_TRACE(std::to_string(mebibytes) + " MiB of address space");
    const std::string out = "out" + std::to_string(mebibytes);
    const RunResult result = run(out, c.threads, mebibytes << 20);
    std::map<std::string, std::string> written = Contents(work / out);
    const bool bigConverted = written.count("big.html") != 0;
    if (bigConverted) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, Unreadable("big.txt"));
      written["big.html"] = expected.at("big.html");
    }
    // Every small page as without a limit, and no temporary file beside them.
    EXPECT_TRUE(written == expected) << written.size() << " files written";
    if (mebibytes == 20) {
      EXPECT_FALSE(bigConverted) << "the limit leaves no room for it";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, AddressSpaceLimitTest,
                         testing::Values(AddressSpaceCase{Encoding::CodePage932, 1},
                                         AddressSpaceCase{Encoding::CodePage932, 16},
                                         AddressSpaceCase{Encoding::Utf8, 1},
                                         AddressSpaceCase{Encoding::Utf8, 16},
                                         AddressSpaceCase{Encoding::Utf16Le, 1},
                                         AddressSpaceCase{Encoding::Utf16Le, 16}),
                         [](const auto& info) {
                           return std::string(NameOf(info.param.big)) + "On" +
                                  std::to_string(info.param.threads);
                         });

// Under a limit of address space the threads' stacks leave room for the conversions: a batch of
// sources that each fit alone converts on many threads as on one, with no source out of memory.
TEST(AddressSpaceLimitTest, ThreadStacksLeaveRoomForTheSources) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  const ScratchFolder scratch;
  const fs::path program = ProgramWithTestTemplates(scratch.path());
  const fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  std::vector<std::string> sources;
  for (int i = 0; i < 20; ++i) {
    sources.push_back("s" + std::to_string(i) + ".txt");
    WriteFile((work / sources.back()).string(), Collection(Encoding::CodePage932, 100'000, i));
  }
  const auto run = [&](const std::string& out, unsigned threads, std::optional<long> limit) {
    RunOptions options = InFolder(work.string());
    options.addressSpaceLimit = limit;
    return RunBatch(program, sources, out, threads, options);
  };
  const RunResult reference = run("reference", 1, std::nullopt);
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto expected = Contents(work / "reference");
  for (const long mebibytes : {48, 96}) {
    SCOPED_TRACE(std::to_string(mebibytes) + " MiB of address space");
    const std::string out = "out" + std::to_string(mebibytes);
    const RunResult result = run(out, 16, mebibytes << 20);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(Contents(work / out) == expected);
  }
}

// A large split-line source is read in pieces on every thread; under a limit of memory many of
// them run out at once. The run neither aborts nor loses a page: the source converts as on one
// thread (tried again alone where it must), or fails with its message alone. In parts too.
TEST(ManyThreadsMemoryLimitTest, PiecesThatRunOutAtOnceDoNotEndTheRun) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  const ScratchFolder scratch;
  const fs::path program = ProgramWithTestTemplates(scratch.path());
  const fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  WriteFile((work / "big.txt").string(), Collection(Encoding::CodePage932, 8u << 20, 5));
  WriteFile((work / "small.txt").string(), Collection(Encoding::CodePage932, 3000, 6));
  const auto run = [&](std::vector<std::string> arguments, const std::string& out, unsigned threads,
                       std::optional<long> limit) {
    arguments.insert(arguments.end(),
                     {"-j", std::to_string(threads), "-o", out, "big.txt", "small.txt"});
    RunOptions options = InFolder(work.string());
    options.addressSpaceLimit = limit;
    return RunProgram(program.string(), arguments, options);
  };
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--split", "1000"}}) {
    const std::string name = options.empty() ? "whole" : "parts";
    const RunResult reference = run(options, name, 1, std::nullopt);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const auto expected = Contents(work / name);
    for (const long mebibytes : {100, 200, 400}) {
      for (const unsigned threads : {256u, 1024u}) {
        const std::string out = name + std::to_string(mebibytes) + "_" + std::to_string(threads);
        SCOPED_TRACE(out);
        const RunResult result = run(options, out, threads, mebibytes << 20);
        std::map<std::string, std::string> written = Contents(work / out);
        if (result.status == 0) {
          EXPECT_EQ(result.err, "");
        } else {
          EXPECT_EQ(result.status, 1);
          EXPECT_EQ(result.err, Unreadable("big.txt"));
          for (const auto& [file, bytes] : expected) {
            if (file != "small.html") written[file] = bytes;
          }
        }
        EXPECT_TRUE(written == expected) << written.size() << " files written";
      }
    }
  }
}

// The threads that the real user `uid` has now, across all its processes.
long ThreadsOfUser(uid_t uid) {
  long threads = 0;
  DIR* const proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    bool mine = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) mine = std::stol(line.substr(4)) == static_cast<long>(uid);
      if (mine && line.rfind("Threads:", 0) == 0) threads += std::stol(line.substr(8));
    }
  }
  ::closedir(proc);
  return threads;
}

struct ProcessCase {
  long moreThreads;  // how many threads the limit lets the user start beyond those it has
  unsigned threads;
};

void PrintTo(const ProcessCase& c, std::ostream* out) {
  *out << c.moreThreads << " more threads, -j " << c.threads;
}

class ProcessLimitTest : public testing::TestWithParam<ProcessCase> {};

// Many small sources, whose looks run on threads, and large ones in every encoding, which convert
// on threads of their own, with far fewer threads allowed than asked for: the pages are those of
// one thread, and the run succeeds. Root ignores the limit, so there the child runs as nobody.
TEST_P(ProcessLimitTest, ThreadsThatCannotStartLeaveTheWorkToThoseThatDid) {
  const ProcessCase& c = GetParam();
  const ScratchFolder scratch;
  const fs::path root = fs::canonical(scratch.path());
  const fs::path program = ProgramWithTestTemplates(root);
  const fs::path work = root / "work";
  fs::create_directories(work);
  std::vector<std::string> sources;
  for (int i = 0; i < 600; ++i) {
    const std::string name = "s" + std::to_string(i) + ".txt";
    WriteFile((work / name).string(), Collection(Encoding::CodePage932, 200 + 7 * i, i));
    sources.push_back(name);
  }
  for (const Encoding encoding : {Encoding::CodePage932, Encoding::Utf8, Encoding::Utf16Le}) {
    const std::string name = std::string("big") + NameOf(encoding) + ".txt";
    WriteFile((work / name).string(), Collection(encoding, 10u << 20, 7));
    sources.insert(sources.begin() + 100, name);
  }

  RunOptions options = InFolder(work.string());
  if (::geteuid() == 0) {
    options.user = 65534;  // nobody
    for (const fs::path& folder : {root, root / "app", root / "app/template", work})
      fs::permissions(folder, fs::perms::all);
  }
  const auto run = [&](const std::string& out, unsigned threads, std::optional<long> limit) {
    options.processLimit = limit;
    return RunBatch(program, sources, out, threads, options);
  };
  const RunResult reference = run("reference", 1, std::nullopt);
  if (reference.status == kCannotSwitchUser) GTEST_SKIP() << "cannot run as an unprivileged user";
  ASSERT_EQ(reference.status, 0) << reference.err;

  const long threads = ThreadsOfUser(options.user ? *options.user : ::getuid());
  if (threads < 0) GTEST_SKIP() << "cannot count the threads of the user in /proc";
  // LeakSanitizer needs a thread of its own at exit, which the limit may not leave.
  if (kAddressSanitizer) options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  // The program itself is one of the user's threads.
  const RunResult result = run("limited", c.threads, threads + 1 + c.moreThreads);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Contents(work / "limited") == Contents(work / "reference"));
}

INSTANTIATE_TEST_SUITE_P(Limits, ProcessLimitTest,
                         testing::Values(ProcessCase{0, 8}, ProcessCase{0, 64}, ProcessCase{3, 64},
                                         ProcessCase{9, 64}),
                         [](const auto& info) {
                           return std::to_string(info.param.moreThreads) + "MoreThreadsFor" +
                                  std::to_string(info.param.threads);
                         });

// The time zone's file is read before any conversion holds descriptors: under a limit that leaves
// only the source's and the page's, the page's time is still the zone's, not UTC.
TEST(OpenFileLimitTest, ThePageTimeKeepsItsZoneWithoutADescriptorToSpare) {
  // Its type checks read memory through a pipe, which a process out of descriptors cannot make.
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' checks fail without a free descriptor";
  if (!fs::exists("/usr/share/zoneinfo/Asia/Tokyo")) GTEST_SKIP() << "no zone file for Asia/Tokyo";
  const ScratchFolder scratch;
  const fs::path work = scratch.path();
  fs::create_directories(work / "mine");
  WriteFile((work / "mine/header.html").string(), "%TIME%");
  WriteFile((work / "a.txt").string(), "one\r\n");
  const auto hourOf = [&](const std::string& out, std::optional<long> limit) {
    RunOptions options = InFolder(work.string());
    options.openFileLimit = limit;
    options.environment = {"TZ=Asia/Tokyo"};
    const RunResult result =
        RunProgram(KorvanePath(), {"-j", "1", "-t", "mine", "-o", out, "a.txt"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string page = ReadFile((work / out / "a.html").string());
    return page.substr(0, page.find(':'));  // the date and the hour
  };
  EXPECT_EQ(hourOf("limited", 5), hourOf("free", std::nullopt));
}

// Parts stay open until every part of their page is written: sources of many parts side by side
// may together want more descriptors than the system allows, where each alone does not. Each that
// runs out converts again alone, and the run writes what one thread writes.
TEST(OpenFileLimitTest, SourcesOfManyPartsConvertAsOnOneThread) {
  const ScratchFolder scratch;
  const fs::path program = ProgramWithTestTemplates(scratch.path());
  const fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  std::vector<std::string> sources;
  for (int i = 0; i < 6; ++i) {
    std::string text;
    for (int picture = 0; picture < 40; ++picture) {
      if (picture > 0) text += "[SPLIT]\r\n";
      text += "source " + std::to_string(i) + " picture " + std::to_string(picture) + "\r\n";
    }
    sources.push_back("s" + std::to_string(i) + ".txt");
    WriteFile((work / sources.back()).string(), text);
  }
  const auto run = [&](const std::string& out, unsigned threads, std::optional<long> limit) {
    std::vector<std::string> arguments{"--split", "1", "-j", std::to_string(threads), "-o", out};
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    RunOptions options = InFolder(work.string());
    options.openFileLimit = limit;
    return RunProgram(program.string(), arguments, options);
  };
  const RunResult reference = run("reference", 1, std::nullopt);
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto expected = Contents(work / "reference");
  ASSERT_EQ(expected.size(), 6u * 40u);
  // One source's 40 parts fit in 64 descriptors; six at once do not.
  const RunResult result = run("limited", 6, 64);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Contents(work / "limited") == expected);
}

// Many small sources on more threads than descriptors: those that run out beside others convert
// again alone, which then has every descriptor, so the whole batch converts on any -j. Under a
// limit that leaves no room for the page's temporary even alone, each is reported by its page.
TEST(OpenFileLimitTest, ManySourcesOnManyThreadsConvertWhereOneAloneFits) {
  // Its type checks read memory through a pipe, which a process out of descriptors cannot make.
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' checks fail without a free descriptor";
  const ScratchFolder scratch;
  const fs::path program = ProgramWithTestTemplates(scratch.path());
  const fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  std::vector<std::string> sources;
  for (int i = 0; i < 200; ++i) {
    sources.push_back("s" + std::to_string(i) + ".txt");
    WriteFile((work / sources.back()).string(), Collection(Encoding::CodePage932, 20000, i));
  }
  const auto run = [&](const std::string& out, unsigned threads, std::optional<long> limit) {
    RunOptions options = InFolder(work.string());
    options.openFileLimit = limit;
    return RunBatch(program, sources, out, threads, options);
  };
  const RunResult reference = run("reference", 1, std::nullopt);
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto expected = Contents(work / "reference");
  ASSERT_EQ(expected.size(), sources.size());
  // The tightest limit leaves one descriptor beyond the source and the page: the C library opens
  // a file of its own once (the processor count, when its allocator first grows), on whichever
  // thread it grows on.
  for (const long limit : {6, 12, 64}) {
    for (const unsigned threads : {16u, 64u, 256u}) {
      const std::string out = "limited" + std::to_string(limit) + "_" + std::to_string(threads);
      SCOPED_TRACE(out);
      const RunResult result = run(out, threads, limit);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(Contents(work / out) == expected);
    }
  }
  // Standard input, output and error, the source: no descriptor is left for the page.
  const RunResult none = run("none", 16, 4);
  EXPECT_EQ(none.status, 1);
  std::string reported;
  const cli::Message& message = cli::ConsoleMessages().outputNotWritten;
  for (const std::string& source : sources) {
    reported += std::string(message.before) + "none/" + source.substr(0, source.size() - 4) +
                ".html" + std::string(message.after) + Because("開いているファイルが多すぎます。");
  }
  EXPECT_EQ(none.err, reported);
  EXPECT_FALSE(fs::exists(work / "none") && !fs::is_empty(work / "none"));
}

}  // namespace
}  // namespace kvn::test
