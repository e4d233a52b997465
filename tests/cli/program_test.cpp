// The built program, run as a user runs it: arguments, outputs, messages and exit statuses.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

const std::string kSplitText = "one\r\n[SPLIT]\r\ntwo\r\n";

std::string FolderMessage(const std::string& path, std::string_view reason) {
  return "出力先ディレクトリ:" + path + "\nの生成に失敗しました。\n" + Because(reason);
}
std::string ReadMessage(const std::string& path, std::string_view reason) {
  return "入力ファイル:" + path + "\nの読み込みに失敗しました。\n" + Because(reason);
}
std::string WriteMessage(const std::string& path, std::string_view reason) {
  return "出力ファイル:" + path + "\nの書き込みに失敗しました。\n" + Because(reason);
}
std::string SameFileMessage(const std::string& path) {
  return "入力ファイル:" + path +
         "\nの出力ファイルが入力ファイル自身になるため、変換しませんでした。\n";
}

// Every entry under `root`, relative, folders marked with a trailing "/".
std::set<std::string> Entries(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    entries.insert(entry.is_directory() ? name + "/" : name);
  }
  return entries;
}

std::string Joined(const std::set<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

// Runs Korvane in `folder`; it never writes to standard output.
RunResult RunIn(const std::string& folder, const std::vector<std::string>& arguments) {
  RunResult result = RunKorvane(folder, arguments);
  EXPECT_EQ(result.out, "");
  return result;
}

struct NamingCase {
  std::vector<std::string> arguments;
  std::string created;  // entries that the run adds, sorted
};

TEST(ProgramTest, NamesOutputsAndMakesTheOutputFolder) {
  const NamingCase cases[] = {
      {{"-r", "folder", "-o", "out"}, ""},  // an empty tree, no source: "out" is not made
      {{"a.txt"}, "a.html"},
      {{"c"}, "c.html"},
      {{"d.e.txt"}, "d.e.html"},
      {{"sub/b.txt"}, "sub/b.html"},
      {{"-o", "out", "sub/b.txt", "a.txt"}, "out/ out/a.html out/b.html"},
      {{"a.txt", "-o", "out/"}, "out/ out/a.html"},
      {{"-o", "folder", "c"}, "folder/c.html"},
      {{"-o", "x.txt", "a.txt"}, "a.html x.html"},
      {{"-o", "one", "-o", "two", "a.txt"}, "two/ two/a.html"},
      {{"-o", "-o", "a.txt"}, "-o/ -o/a.html"},
  };
  for (const NamingCase& c : cases) {
    ScratchFolder scratch;
    for (const char* name : {"a.txt", "c", "d.e.txt", "x.txt"})
      WriteFile(scratch / name, kSplitText);
    fs::create_directories(scratch.path() / "sub");
    fs::create_directories(scratch.path() / "folder");
    WriteFile(scratch / "sub/b.txt", kSplitText);
    const std::set<std::string> before = Entries(scratch.path());

    const RunResult result = RunIn(scratch.path().string(), c.arguments);

    std::set<std::string> created;
    for (const std::string& entry : Entries(scratch.path())) {
      if (!before.count(entry)) created.insert(entry);
    }
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(Joined(created), c.created) << shown;
    EXPECT_EQ(result.status, 0) << shown;
    EXPECT_EQ(result.err, "") << shown;
  }
}

TEST(ProgramTest, AnOutputFolderThatCannotBeMadeIsReportedOnceAndNothingIsConverted) {
  const ScratchFolder scratch;
  WriteFile(scratch / "a.txt", kSplitText);
  WriteFile(scratch / "b.txt", kSplitText);
  WriteFile(scratch / "x", "a file");
  for (const auto& [folder, reason] :
       {std::pair{"x/out", kNotFolder}, {"x/deeper/out", kNotFolder}, {"", kMissingFolder}}) {
    const RunResult result = RunIn(scratch.path().string(), {"-o", folder, "a.txt", "b.txt"});
    EXPECT_EQ(result.err, FolderMessage(folder, reason));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(scratch.Listing(), "a.txt b.txt x");
  }
}

TEST(ProgramTest, SkippedSourcesAreNoFailure) {
  const ScratchFolder scratch;
  WriteFile(scratch / "big_endian.txt", Bytes("{U+FE}{U+FF}{U+00}A"));
  WriteFile(scratch / "empty.txt", "");
  WriteFile(scratch / "mark_only.txt", Bytes("{U+FF}{U+FE}"));
  const RunResult result =
      RunIn(scratch.path().string(), {"big_endian.txt", "empty.txt", "mark_only.txt"});
  EXPECT_EQ(result.status, 0);
  // The source beginning FE FF is named, as a warning.
  EXPECT_EQ(result.err, "入力ファイル:big_endian.txt\nはUTF-16BEのため、変換しませんでした。\n");
  EXPECT_EQ(scratch.Listing(), "big_endian.txt empty.txt mark_only.txt");
}

// A file that tells size 0 but makes its bytes as it is read is converted whole, not as empty.
TEST(ProgramTest, AFileThatTellsNoSizeIsReadToItsEnd) {
  const std::string source = "/proc/self/status";
  std::error_code error;
  if (fs::file_size(source, error) != 0 || error) {
    GTEST_SKIP() << source << " is missing here or tells its size";
  }
  const ScratchFolder scratch;
  const RunResult result = RunIn(scratch.path().string(), {"-o", "out", source});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The first line and one well past it: the child's own status, as it was read.
  const std::string page = ReadFile(scratch / "out/status.html");
  EXPECT_NE(page.find("Name:\tKorvane<br>"), std::string::npos);
  EXPECT_NE(page.find("Pid:\t"), std::string::npos);
  EXPECT_NE(page.find("VmRSS:"), std::string::npos);
}

// A Unix socket: it exists and is no folder, so it is a source, but it cannot be opened.
void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(ProgramTest, EachFailedSourceIsReportedAndTheBatchGoesOn) {
  const ScratchFolder scratch;
  MakeSocket(scratch / "socket");
  WriteFile(scratch / "blocked.txt", kSplitText);
  fs::create_directories(scratch.path() / "blocked.html");  // the output cannot replace a folder
  WriteFile(scratch / "page.html", kSplitText);
  // Its output name is longer than a file name may be.
  const std::string longName = std::string(252, 'n') + ".t";
  WriteFile(scratch / longName, kSplitText);
  WriteFile(scratch / "ok.txt", kSplitText);

  const RunResult result =
      RunIn(scratch.path().string(), {"socket", "blocked.txt", "page.html", longName, "ok.txt"});

  EXPECT_EQ(result.err, ReadMessage("socket", kNotRegular) +
                            WriteMessage("blocked.html", kIsFolder) + SameFileMessage("page.html") +
                            WriteMessage(std::string(252, 'n') + ".html", kNameTooLong));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(scratch / "page.html"), kSplitText);
  EXPECT_TRUE(Exists(scratch / "ok.html"));
}

TEST(ProgramTest, AnOutputThatIsItsSourceIsFoundHoweverItIsSpelled) {
  const ScratchFolder scratch;
  fs::create_directories(scratch.path() / "sub");
  WriteFile(scratch / "sub/page.html", kSplitText);
  const std::vector<std::string> folders = {"sub", "sub/", "sub/../sub", "./sub"};
  for (const std::string& folder : folders) {
    const RunResult result = RunIn(scratch.path().string(), {"-o", folder, "sub/page.html"});
    EXPECT_EQ(result.err, SameFileMessage("sub/page.html")) << folder;
    EXPECT_EQ(result.status, 1) << folder;
  }
  EXPECT_EQ(ReadFile(scratch / "sub/page.html"), kSplitText);
}

// ---- Limits and a standard error that cannot be written ----

struct LimitCase {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<long> fileSizeLimit;
  bool errorsToClosedPipe;
  std::string err;
  int status;
  bool bigConverted;  // false: its write failed and the earlier output stays
};

void PrintTo(const LimitCase& c, std::ostream* out) {
  *out << c.name;
}

class LimitTest : public testing::TestWithParam<LimitCase> {};

// The source concerned fails as any failed write does, and the batch goes on without a signal
// ending it.
TEST_P(LimitTest, FailsTheSourceConcernedAndConvertsTheRest) {
  const LimitCase& c = GetParam();
  const ScratchFolder scratch;
  // Its page is larger than kFileSizeLimit; the small ones' pages are not.
  WriteFile(scratch / "big.txt", std::string(20000, 'A'));
  WriteFile(scratch / "big.html", "earlier");
  std::set<std::string> expected = {"big.html", "big.txt"};
  for (char name = 'a'; name <= 'h'; ++name) {
    WriteFile(scratch / (std::string(1, name) + ".txt"), "A");
    expected.insert(std::string(1, name) + ".txt");
    expected.insert(std::string(1, name) + ".html");
  }

  RunOptions options = InFolder(scratch.path().string());
  options.fileSizeLimit = c.fileSizeLimit;
  options.errorsToClosedPipe = c.errorsToClosedPipe;
  const RunResult result = RunProgram(KorvanePath(), c.arguments, options);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
  if (c.bigConverted) {
    EXPECT_NE(ReadFile(scratch / "big.html").find("<html"), std::string::npos);
  } else {
    EXPECT_EQ(ReadFile(scratch / "big.html"), "earlier");
  }
  for (char name = 'a'; name <= 'h'; ++name) {
    const std::string page = std::string(1, name) + ".html";
    EXPECT_NE(ReadFile(scratch / page).find("<html"), std::string::npos) << page;
  }
  EXPECT_EQ(Entries(scratch.path()), expected);  // no temporary left
}

const std::vector<std::string> kSmall = {"a.txt", "b.txt", "c.txt", "d.txt",
                                         "e.txt", "f.txt", "g.txt", "h.txt"};

std::vector<std::string> Batch(std::vector<std::string> first, bool missingAtEnd = false) {
  first.insert(first.end(), kSmall.begin(), kSmall.end());
  if (missingAtEnd) first.push_back("missing2.txt");
  return first;
}

// A limit with room for a one-picture page of the default templates, not for the big one.
constexpr long kFileSizeLimit = 8192;

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitTest,
    testing::Values(
        LimitCase{"FileSizeLimit", Batch({"-j", "1", "big.txt"}), kFileSizeLimit, false,
                  WriteMessage("big.html", kFileTooLarge), 1, false},
        LimitCase{"FileSizeLimitOnManyThreads", Batch({"-j", "15", "a.txt", "big.txt"}),
                  kFileSizeLimit, false, WriteMessage("big.html", kFileTooLarge), 1, false},
        // A failure first, so that its message meets the closed pipe before anything converts.
        LimitCase{"ErrorsToAClosedPipe", Batch({"-j", "1", "missing.txt", "big.txt"}, true),
                  std::nullopt, true, "", 1, true},
        LimitCase{"ErrorsToAClosedPipeOnManyThreads",
                  Batch({"-j", "15", "missing.txt", "big.txt"}, true), std::nullopt, true, "", 1,
                  true},
        LimitCase{"ErrorsToAClosedPipeWithoutAFailure", Batch({"big.txt"}), std::nullopt, true, "",
                  0, true},
        LimitCase{"BothAtOnce", Batch({"-j", "15", "big.txt"}), kFileSizeLimit, true, "", 1,
                  false}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(ProgramTest, LongPathsAreNeverCut) {
  const ScratchFolder scratch;
  fs::path deep = scratch.path();
  for (int i = 0; i < 8; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  const std::string stem(200, 's');
  const fs::path source = deep / (stem + ".txt");
  fs::create_directories(deep);
  WriteFile(source.string(), kSplitText);
  ASSERT_GT(source.string().size(), 700u);

  const RunResult beside = RunIn(scratch.path().string(), {source.string()});
  EXPECT_EQ(beside.err, "");
  EXPECT_EQ(beside.status, 0);
  EXPECT_TRUE(Exists((deep / (stem + ".html")).string()));

  const fs::path out = deep / std::string(60, 'o');
  const RunResult into = RunIn(scratch.path().string(), {"-o", out.string(), source.string()});
  EXPECT_EQ(into.err, "");
  EXPECT_EQ(into.status, 0);
  EXPECT_TRUE(Exists((out / (stem + ".html")).string()));

  // A path the system refuses for its length is reported, not dropped.
  WriteFile(scratch / "a.txt", kSplitText);
  std::string tooLong;
  while (tooLong.size() < 5000) tooLong += "./";
  tooLong += "a.txt";
  const RunResult refused = RunIn(scratch.path().string(), {tooLong});
  EXPECT_EQ(refused.err, ReadMessage(tooLong, kNameTooLong));
  EXPECT_EQ(refused.status, 1);
  EXPECT_FALSE(Exists(scratch / "a.html"));
}

// The output of a one-line source converted with the templates the program found.
std::string ConvertWith(const std::string& program, const RunOptions& options) {
  WriteFile(options.folder + "/a.txt", "A");
  const RunResult result = RunProgram(program, {"a.txt"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  return ReadFile(options.folder + "/a.html");
}

TEST(ProgramTest, FindsItsTemplatesHoweverItWasStarted) {
  const ScratchFolder scratch;
  const std::string folder = scratch.path().string();
  const std::string programFolder = fs::path(KorvanePath()).parent_path().string();
  const std::string header = ReadFile(SourceDir() + "/template/header.html");
  ASSERT_FALSE(header.empty());
  const std::string headerStart = header.substr(0, header.find('\n'));

  // Through PATH with a bare name, from a folder that holds no templates.
  RunOptions throughPath = InFolder(folder);
  throughPath.path = programFolder;
  EXPECT_EQ(ConvertWith("Korvane", throughPath).substr(0, headerStart.size()), headerStart);
  // Told a name that is not where it lives.
  RunOptions misnamed = InFolder(folder);
  misnamed.argument0 = "/nowhere/Korvane";
  EXPECT_EQ(ConvertWith(KorvanePath(), misnamed).substr(0, headerStart.size()), headerStart);
}

TEST(ProgramTest, AnInstalledCopyFindsItsTemplates) {
  const ScratchFolder prefix;
  const std::string install = std::string(KVN_CMAKE_COMMAND) + " --install \"" + KVN_BINARY_DIR +
                              "\" --component korvane --prefix \"" + prefix.path().string() +
                              "\" > /dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0);
  EXPECT_EQ(prefix.Listing(), "bin share");
  // The man page, compressed where the build found gzip, names the version it was made with.
  const std::string man = prefix / "share/man/man1/Korvane.1";
  std::string page;
  if (std::filesystem::exists(man + ".gz")) {
    const ScratchFolder unpacked;
    const std::string unpack = "gzip -dc \"" + man + ".gz\" > \"" + (unpacked / "Korvane.1") + "\"";
    ASSERT_EQ(std::system(unpack.c_str()), 0);
    page = ReadFile(unpacked / "Korvane.1");
  } else {
    page = ReadFile(man);
  }
  EXPECT_NE(page.find("\"Korvane " KVN_VERSION "\""), std::string::npos);
  EXPECT_TRUE(
      std::filesystem::is_regular_file(prefix / "share/bash-completion/completions/Korvane"));
  for (const char* name : {"header.html", "footer.html", "pageheader.html", "pagefooter.html"}) {
    EXPECT_EQ(ReadFile(prefix / ("share/korvane/template/" + std::string(name))),
              ReadFile(SourceDir() + "/template/" + name));
  }

  const ScratchFolder work;
  const std::string html = ConvertWith(prefix / "bin/Korvane", InFolder(work.path().string()));
  EXPECT_NE(html.find("<meta charset=\"Shift_JIS\">"), std::string::npos);
  EXPECT_NE(html.find("id=\"1\""), std::string::npos);
}

}  // namespace
}  // namespace kvn::test
