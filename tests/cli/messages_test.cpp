// The program's messages through the real program: the system's reason under each failure, the
// warnings and the pointer at --help, "-o" with missing levels, "-j" without a number, and "-"
// between pipes. Each row: the arguments, the files and standard input before, then the exit
// status, standard output, standard error and every file after.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "tests/cli/expected_output.h"
#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

// What a file holds; a name ending in "/" is a folder, and bytes beginning with kLink make a
// symbolic link to the rest.
constexpr std::string_view kLink = "<link>";

// The length is given because the literal holds a zero byte: built from the pointer alone, the
// string would end after FE FF. The four bytes are FE FF 00 61, the mark and one UTF-16BE letter.
const std::string kBigEndian = std::string("\xFE\xFF\0a", 4);

// The warning names standard input as "stdin", so the row that pipes these bytes in expects
// BigEndian("stdin").
std::string BigEndian(const std::string& path) {
  return "入力ファイル:" + path + "\nはUTF-16BEのため、変換しませんでした。\n";
}
// The value is repeated as it was typed, so 0 and 1025, the nearest numbers outside the range, and
// a word such as abc share one message.
std::string BadThreads(const std::string& value) {
  return "スレッド数:" + value + "\nは使えません。-j には1から1024までの整数を指定してください。\n";
}
// Expected where -j comes last or another option follows it, as in "-j -o out". A value that is
// there but unusable gives BadThreads instead.
const std::string kNoThreads =
    "オプション:-j\nの後にスレッド数がありません。1から1024までの整数を指定してください。\n";
const std::string kSecondStandardInput =
    "入力ファイル:-\nは一度しか指定できないため、変換しませんでした。\n";

// Builds a row's starting files from the notation that Contents writes back, so that the folder
// before and after a run can be described alike.
void Make(const fs::path& folder, const Files& files) {
  for (const auto& [name, bytes] : files) {
    const fs::path path = folder / name;
    // A name must not be empty, since back() on an empty string is undefined.
    if (name.back() == '/') {
      fs::create_directories(path);
    } else if (bytes.starts_with(kLink)) {
      // The target is stored as text and need not exist, which is how a row gets a link to a
      // missing folder. A relative target counts from the folder the link is in.
      fs::create_symlink(bytes.substr(kLink.size()), path);
    } else {
      WriteFile(path.string(), bytes);
    }
  }
}

// The reverse of Make: names are relative to the folder, so the result does not depend on where
// the row ran and can be compared with a literal table.
Files Contents(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // Links are tested first because is_directory() follows them: a link to a folder would
    // otherwise be recorded as a folder, and one to a file by the file's bytes. The walk does not
    // descend through links to folders either.
    if (entry.is_symlink()) {
      files[name] = std::string(kLink) + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[name + "/"] = "";
    } else {
      files[name] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// A copy of the program with the test templates beside it.
class Program {
 public:
  // The program lives in "app" while the tests that use scratch() put their work folders beside
  // it, so its files never turn up among what a run left behind.
  Program() {
    fs::create_directories(scratch_.path() / "app/template");
    fs::copy_file(KorvanePath(), scratch_.path() / "app/Korvane");
    for (const auto& entry : fs::directory_iterator(SourceDir() + "/tests/cli/templates"))
      fs::copy_file(entry.path(), scratch_.path() / "app/template" / entry.path().filename());
  }
  std::string path() const { return scratch_ / "app/Korvane"; }
  const ScratchFolder& scratch() const { return scratch_; }

 private:
  ScratchFolder scratch_;
};

struct MessageCase {
  const char* what;
  std::vector<std::string> arguments;
  Files before;  // in the working folder
  // No value and an empty string are different things here: the row for empty standard input
  // passes "", while rows that convert only files pass nothing.
  std::optional<std::string> input;
  int status;
  std::string out;
  std::string err;
  // Compared as a whole, so sources must be listed again and a stray or partial file fails the row
  // as surely as a missing page.
  Files after;  // everything in the working folder
};

// With ".t" the source name is 254 bytes, within the usual limit of 255, so the source can be
// created. With ".html" it is 257, so only writing the page fails.
const std::string kLongStem(252, 'n');  // its page's name is longer than a file name may be

// Rows copy the strings defined above when the table is initialised. Within one source file that
// happens in order of definition, so those constants must stay above the table.
const MessageCase kCases[] = {
    // The output folder, made level by level.
    {"-o makes every missing level",
     {"-o", "a/b/c", "x.txt"},
     {{"x.txt", kText}},
     std::nullopt,
     0,
     "",
     "",
     {{"x.txt", kText}, {"a/", ""}, {"a/b/", ""}, {"a/b/c/", ""}, {"a/b/c/x.html", Page("x")}}},
    {"-o through a file",
     {"-o", "x.txt/b/c", "x.txt"},
     {{"x.txt", kText}},
     std::nullopt,
     1,
     "",
     FolderNotMade("x.txt/b/c", kNotFolder),
     {{"x.txt", kText}}},
    {"-o through a link to a missing folder",
     {"-o", "gone/out", "x.txt"},
     {{"x.txt", kText}, {"gone", std::string(kLink) + "nowhere/at/all"}},
     std::nullopt,
     1,
     "",
     FolderNotMade("gone/out", kMissingFolder),
     {{"x.txt", kText}, {"gone", std::string(kLink) + "nowhere/at/all"}}},

    // Pages that cannot be written.
    {"a folder where the page goes",
     {"x.txt", "y.txt"},
     {{"x.txt", kText}, {"x.html/", ""}, {"y.txt", kText}},
     std::nullopt,
     1,
     "",
     WriteFailed("x.html", kIsFolder),
     {{"x.txt", kText}, {"x.html/", ""}, {"y.txt", kText}, {"y.html", Page("y")}}},
    {"a page name too long",
     {kLongStem + ".t"},
     {{kLongStem + ".t", kText}},
     std::nullopt,
     1,
     "",
     WriteFailed(kLongStem + ".html", kNameTooLong),
     {{kLongStem + ".t", kText}}},

    // Warnings leave the status alone.
    {"a source beginning FE FF is named",
     {"be.txt", "x.txt"},
     {{"be.txt", kBigEndian}, {"x.txt", kText}},
     std::nullopt,
     0,
     "",
     BigEndian("be.txt"),
     {{"be.txt", kBigEndian}, {"x.txt", kText}, {"x.html", Page("x")}}},

    // -j without a number: nothing is converted.
    {"-j 0",
     {"-j", "0", "x.txt"},
     {{"x.txt", kText}},
     std::nullopt,
     1,
     "",
     BadThreads("0"),
     {{"x.txt", kText}}},
    {"-j 1025",
     {"x.txt", "-j", "1025"},
     {{"x.txt", kText}},
     std::nullopt,
     1,
     "",
     BadThreads("1025"),
     {{"x.txt", kText}}},
    {"-j abc",
     {"-j", "abc", "x.txt"},
     {{"x.txt", kText}},
     std::nullopt,
     1,
     "",
     BadThreads("abc"),
     {{"x.txt", kText}}},
    {"-j last",
     {"x.txt", "-j"},
     {{"x.txt", kText}},
     std::nullopt,
     1,
     "",
     kNoThreads,
     {{"x.txt", kText}}},
    {"-j before another option lacks its number",
     {"-j", "-o", "out", "x.txt"},
     {{"x.txt", kText}},
     std::nullopt,
     1,
     "",
     kNoThreads,
     {{"x.txt", kText}}},
    {"only the first mistake is told",
     {"-j", "0", "-", "-", "-j"},
     {},
     "",
     1,
     "",
     BadThreads("0"),
     {}},
    {"-j before a file of the value's name: both are sources",
     {"-j", "abc", "x.txt"},
     {{"x.txt", kText}, {"abc", kText}},
     std::nullopt,
     1,
     "",
     NotFound("-j") + kSeeHelp,
     {{"x.txt", kText}, {"abc", kText}, {"abc.html", Page("abc")}, {"x.html", Page("x")}}},

    // What looks like an option and is none.
    {"unknown options point at --help",
     {"--frob", "x.txt", "-x"},
     {{"x.txt", kText}},
     std::nullopt,
     1,
     "",
     NotFound("--frob") + kSeeHelp + NotFound("-x") + kSeeHelp,
     {{"x.txt", kText}, {"x.html", Page("x")}}},

    // A name's control characters reach no terminal, nor break the message's lines.
    {"control characters in a name are shown as ?",
     {"\x1b]0;x\a\x1b[2J.txt", "fake\n\x7f.txt"},
     {},
     std::nullopt,
     1,
     "",
     NotFound("?]0;x??[2J.txt") + NotFound("fake??.txt"),
     {}},
    {"in UTF-8, C1 controls, bytes of no character and bidirectional overrides are ?",
     {"a\xC2\x9BH.txt", "b\x9BH.txt", "\xE3\x81.txt", "\xE2\x80\xAEtxt.exe", "表示/été.txt"},
     {},
     std::nullopt,
     1,
     "",
     NotFound("a?H.txt") + NotFound("b?H.txt") + NotFound("??.txt") + NotFound("?txt.exe") +
         NotFound("表示/été.txt"),
     {}},

    // Standard input to standard output.
    {"- converts standard input", {"-"}, {}, kText, 0, Page("stdin"), "", {}},
    {"- ignores -o", {"-o", "out", "-"}, {}, kText, 0, Page("stdin"), "", {}},
    {"- beside files",
     {"-", "x.txt"},
     {{"x.txt", kText}},
     kText,
     0,
     Page("stdin"),
     "",
     {{"x.txt", kText}, {"x.html", Page("x")}}},
    {"a second - converts nothing",
     {"-", "x.txt", "-"},
     {{"x.txt", kText}},
     kText,
     1,
     "",
     kSecondStandardInput,
     {{"x.txt", kText}}},
    {"a file named - is a source",
     {"-"},
     {{"-", kText}},
     "ignored",
     0,
     "",
     "",
     {{"-", kText}, {"-.html", Page("-")}}},
    {"standard input beginning FE FF", {"-"}, {}, kBigEndian, 0, "", BigEndian("stdin"), {}},
    {"empty standard input", {"-"}, {}, "", 0, "", "", {}},
};

// All rows share one copy of the program, but each gets a folder of its own, work0, work1 and so
// on, so no row sees another's files.
TEST(MessagesTest, EachCommandLine) {
  const Program program;
  int number = 0;
  for (const MessageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path work = program.scratch().path() / ("work" + std::to_string(number++));
    fs::create_directories(work);
    Make(work, c.before);
    RunOptions options = InFolder(work.string());
    options.input = c.input;

    const RunResult result = RunProgram(program.path(), c.arguments, options);

    // These checks do not stop the test: a row that fails still shows its other differences, and
    // the rows after it still run.
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    const Files after = Contents(work);
    EXPECT_EQ(after, c.after) << "found:\n" << Shown(after) << "expected:\n" << Shown(c.after);
  }
}

// Standard input is detected and decoded as a file of the same bytes: its page is that file's.
TEST(MessagesTest, StandardInputInEachEncodingGivesTheFilesPage) {
  const Program program;
  // The text mixes a kana, a snowman, a page break and a half-width kana, so a wrong guess at the
  // encoding changes the page.
  const std::string text = "\xE3\x81\x82\xE2\x98\x83 art\r\n[SPLIT]\r\n\xEF\xBD\xB1\r\n";  // あ☃ ｱ
  std::u16string units;
  for (const char16_t unit : {u'\u3042', u'\u2603', u' ', u'a', u'r', u't', u'\r', u'\n'})
    units += unit;
  units += u"[SPLIT]\r\n\uFF71\r\n";
  std::string utf16 = "\xFF\xFE";
  for (const char16_t unit : units) {
    // The low byte goes first, as UTF-16LE asks: U+3042 becomes 42 30. Every character used here
    // fits one unit, so no surrogate pairs arise.
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  // Code page 932 has no snowman, so its row leaves it out. That does no harm, as each row
  // compares the pipe with a file of the same bytes and never one encoding with another.
  const std::pair<const char*, std::string> encodings[] = {
      {"code page 932", "\x82\xA0 art\r\n[SPLIT]\r\n\xB1\r\n"},
      {"UTF-8", text},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + text},
      {"UTF-16LE", utf16},
  };
  for (const auto& [name, bytes] : encodings) {
    SCOPED_TRACE(name);
    const ScratchFolder work;
    // The file is called stdin.txt because a piped page carries the name "stdin"; any other stem
    // could make the two pages differ by name alone.
    WriteFile(work / "stdin.txt", bytes);
    RunOptions options = InFolder(work.path().string());
    options.input = bytes;
    const RunResult piped = RunProgram(program.path(), {"-"}, options);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    // Checked before the second run, which adds stdin.html: converting "-" must write no file.
    EXPECT_EQ(work.Listing(), "stdin.txt");

    const RunResult file =
        RunProgram(program.path(), {"stdin.txt"}, InFolder(work.path().string()));
    // Stops here on failure, since the next line reads the page this run should have written.
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(piped.out, ReadFile(work / "stdin.html"));
  }
}

TEST(MessagesTest, StandardStreamsThatFailAreReported) {
  const Program program;
  struct StreamCase {
    const char* what;
    // Descriptor numbers the program starts without: 0 is standard input, 1 standard output.
    std::vector<int> closed;
    bool outputToClosedPipe;
    std::string err;
  };
  const StreamCase cases[] = {
      {"standard output closed", {1}, false, WriteFailed("stdout", kNotOpen)},
      {"standard output a pipe nobody reads", {}, true, WriteFailed("stdout", kClosedPipe)},
      {"standard input closed", {0}, false, ReadFailed("stdin", kNotOpen)},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchFolder work;
    RunOptions options = InFolder(work.path().string());
    options.input = kText;
    options.closedDescriptors = c.closed;
    options.outputToClosedPipe = c.outputToClosedPipe;
    const RunResult result = RunProgram(program.path(), {"-"}, options);
    EXPECT_EQ(result.status, 1);  // and no death by SIGPIPE
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(work.Listing(), "");
  }
  // A help or version that nobody can read is no success either.
  for (const char* request : {"--help", "--version"}) {
    for (const bool closed : {true, false}) {
      SCOPED_TRACE(std::string(request) + (closed ? ", output closed" : ", a pipe nobody reads"));
      RunOptions options;
      if (closed) options.closedDescriptors = {1};
      // Exactly one fault is set per round: output is either closed or a pipe without a reader.
      options.outputToClosedPipe = !closed;
      EXPECT_EQ(RunProgram(program.path(), {request}, options).status, 1);
    }
  }
}

// Permissions, which root passes by: run as nobody there.
TEST(MessagesTest, WhatTheUserMayNotDoIsToldSo) {
  const Program program;
  const fs::path root = fs::canonical(program.scratch().path());
  const fs::path work = root / "work";
  fs::create_directories(work / "closed");
  WriteFile((work / "x.txt").string(), kText);
  WriteFile((work / "secret.txt").string(), kText);
  WriteFile((work / "closed/y.txt").string(), kText);
  fs::permissions(work / "secret.txt", fs::perms::none);
  RunOptions options = InFolder(work.string());
  if (::geteuid() == 0) {
    options.user = 65534;  // nobody
    // Nobody must be able to search every folder on the way to the program, its templates and the
    // sources. The folder "closed" is left out, and secret.txt keeps its empty permissions.
    for (const fs::path& folder :
         {program.scratch().path(), root, root / "app", root / "app/template", work}) {
      fs::permissions(folder, fs::perms::all);
    }
  }
  // Done last, once y.txt is inside. Reading and searching stay allowed, so y.txt can be opened
  // but its page cannot be created beside it. The owner's bits serve an ordinary user, the others'
  // bits nobody.
  fs::permissions(work / "closed", fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::others_read | fs::perms::others_exec);

  const RunResult sources = RunProgram(program.path(), {"secret.txt", "closed/y.txt"}, options);
  // This status means the program was never run as nobody, so it must be tested before any
  // expectation about the messages.
  if (sources.status == kCannotSwitchUser) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(sources.status, 1);
  EXPECT_EQ(sources.err,
            ReadFailed("secret.txt", kNoPermission) + WriteFailed("closed/y.html", kNoPermission));

  const RunResult folder = RunProgram(program.path(), {"-o", "closed/new/out", "x.txt"}, options);
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, FolderNotMade("closed/new/out", kNoPermission));
  // The very first missing level is refused, so not even "new" may exist afterwards.
  EXPECT_FALSE(fs::exists(work / "closed/new"));
  EXPECT_FALSE(fs::exists(work / "closed/y.html"));
  // Without write permission on a folder, an ordinary user cannot remove what is in it, so it is
  // given back before the scratch folder goes.
  fs::permissions(work / "closed", fs::perms::all);
}

// A small file system of its own, mounted for the test and gone with it.
class Mount {
 public:
  Mount(const fs::path& at, const char* options) : at_(at) {
    fs::create_directories(at);
    // Mounting usually needs root. A refusal is only remembered here; the caller asks mounted()
    // and decides whether to skip.
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  ~Mount() {
    // MNT_DETACH takes the mount out of the tree at once, even if something still holds a file on
    // it. Nothing is undone where mounting failed.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool MakeReadOnly() {
    // Remounting changes the flags of the mount already there and keeps its files, so a source
    // written beforehand can still be read.
    return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(MessagesTest, AFullOrReadOnlyFileSystemIsToldSo) {
  const Program program;
  // Declared outside the blocks that hold the mounts, so each file system is unmounted before the
  // folder it sits in is destroyed.
  const ScratchFolder work;
  {
    Mount small(work.path() / "small", "size=64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a file system here (not root?)";
    // More page than the file system holds.
    std::string big;
    while (big.size() < 200 * 1024) big += "a line of the picture\r\n";
    // The source stays outside the small file system: 200 KiB would not fit in its 64 KiB, and
    // only the page should run out of room.
    WriteFile(work / "big.txt", big);
    const RunResult full =
        RunProgram(program.path(), {"-o", "small", "big.txt"}, InFolder(work.path().string()));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, WriteFailed("small/big.html", kNoSpace));
    // The part of the page written before space ran out must not be left behind.
    EXPECT_TRUE(fs::is_empty(work.path() / "small"));
  }
  {
    Mount frozen(work.path() / "frozen", "size=1m");
    // A failure rather than a skip, because the first mount has already shown that mounting works
    // here.
    ASSERT_TRUE(frozen.mounted());
    WriteFile(work / "frozen/x.txt", kText);
    ASSERT_TRUE(frozen.MakeReadOnly());
    const RunResult result =
        RunProgram(program.path(), {"frozen/x.txt"}, InFolder(work.path().string()));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, WriteFailed("frozen/x.html", kReadOnly));
    // The source is on the read-only file system too, but the message is about the folder: the run
    // fails at making "out", before any page.
    const RunResult folder = RunProgram(program.path(), {"-o", "frozen/out", "frozen/x.txt"},
                                        InFolder(work.path().string()));
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, FolderNotMade("frozen/out", kReadOnly));
  }
}

}  // namespace
}  // namespace kvn::test
