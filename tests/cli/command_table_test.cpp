// Command lines through the real program, as a table: the arguments and the files before, then
// the exit status, standard output, standard error and every file after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "cli/messages.h"
#include "tests/cli/expected_output.h"
#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

// What a file holds; a name ending in "/" is a folder, and these bytes make a named pipe.
constexpr std::string_view kFifo = "<fifo>";

// "{app}" stands for the folder of the program, which the program names by its full path.
std::string AppTemplateUnreadable(const std::string& name, std::string_view reason) {
  // The placeholder stays in the expected text because the program's folder is a new scratch
  // folder for each run, unknown when the table is built. Replaced puts the real path in just
  // before the comparison.
  return TemplateUnreadable("{app}/template/" + name, reason);
}
// Has to stand above kCases: both are set up at run time before main, in the order they are
// defined, and the table copies this string.
const std::string kNoTemplateFolder = NoTemplateFolder("{app}/template");

// The templates beside the program.
enum class Templates {
  Test,            // the four of tests/cli/templates
  None,            // no folder "template" at all
  OnlyHeader,      // header.html alone: the other three are missing
  HeaderIsFolder,  // a folder named header.html
  FooterIsFifo,    // a named pipe named footer.html
};

// The cases fill this by position, so the order of the fields is part of the table's format.
// templates comes last with a default, which lets a case that uses the ordinary four end at after.
struct CommandCase {
  const char* what;
  std::vector<std::string> arguments;
  Files before;  // in the working folder
  int status;
  std::string out;
  std::string err;
  // Compared as a whole, so the sources must be listed again beside the pages. An extra file, a
  // lost one or a changed byte fails the case.
  Files after;  // everything in the working folder
  Templates templates = Templates::Test;
};

// Also serves as the after of the cases in which nothing may be written.
const Files kSources = {{"a.txt", kText}, {"sub/", ""}};

// Each case runs in its own scratch folder, so their order has no effect and one can be added
// anywhere. Status 1 does not imply that nothing was written: for a.txt, colection.mlt, b.txt the
// missing source is reported, yet a.html and b.html are both expected. Where err joins several
// messages, they stand in the order in which the program must print them.
const CommandCase kCases[] = {
    // Help, version and usage.
    {"no arguments", {}, kSources, 0, "", std::string(cli::kUsageLine), kSources},
    {"--help", {"--help"}, kSources, 0, std::string(cli::kHelpText), "", kSources},
    {"-h", {"-h", "a.txt"}, kSources, 0, std::string(cli::kHelpText), "", kSources},
    {"--version", {"--version"}, kSources, 0, "Korvane " KVN_VERSION "\n", "", kSources},
    {"the first request decides",
     {"--version", "--help"},
     kSources,
     0,
     "Korvane " KVN_VERSION "\n",
     "",
     kSources},
    {"a file named --help is a source",
     {"--help"},
     {{"--help", kText}},
     0,
     "",
     "",
     {{"--help", kText}, {"--help.html", Page("--help")}}},
    {"a file named --version is a source beside --help",
     {"--version", "--help"},
     {{"--version", kText}},
     0,
     std::string(cli::kHelpText),
     "",
     {{"--version", kText}}},
    {"-o takes a folder named like an option",
     {"-o", "--help", "a.txt"},
     kSources,
     0,
     "",
     "",
     {{"a.txt", kText}, {"sub/", ""}, {"--help/", ""}, {"--help/a.html", Page("a")}}},

    // Sources that name nothing, and folders.
    {"a missing source among good ones",
     {"a.txt", "colection.mlt", "b.txt"},
     {{"a.txt", kText}, {"b.txt", kOther}},
     1,
     "",
     NotFound("colection.mlt"),
     {{"a.txt", kText}, {"b.txt", kOther}, {"a.html", Page("a")}, {"b.html", OtherPage("b")}}},
    {"only missing sources make no output folder",
     {"-o", "out", "typo.txt"},
     kSources,
     1,
     "",
     NotFound("typo.txt"),
     kSources},
    {"what is not the option is a source",
     {"-O", "out", "a.txt", "-o"},
     kSources,
     1,
     "",
     NotFound("-O") + kSeeHelp + NotFound("out"),  // the misplaced "-o" is dropped
     {{"a.txt", kText}, {"sub/", ""}, {"a.html", Page("a")}}},
    {"a folder without -r is left with a warning",
     {"sub", "a.txt"},
     kSources,
     0,
     "",
     FolderWithoutTrees("sub"),
     {{"a.txt", kText}, {"sub/", ""}, {"a.html", Page("a")}}},

    // The template folder.
    {"no template folder: one warning, bare pages",
     {"a.txt", "b.txt"},
     {{"a.txt", kText}, {"b.txt", kText}},
     0,
     "",
     kNoTemplateFolder,
     {{"a.txt", kText}, {"b.txt", kText}, {"a.html", kBarePage}, {"b.html", kBarePage}},
     Templates::None},
    {"missing template files write nothing",
     {"a.txt"},
     kSources,
     0,
     "",
     "",
     {{"a.txt", kText}, {"sub/", ""}, {"a.html", "[header a pages=2 num=0 size=0 100%]\r\nonetwo"}},
     Templates::OnlyHeader},
    {"a template that is a folder",
     {"-o", "out", "a.txt"},
     kSources,
     1,
     "",
     AppTemplateUnreadable("header.html", kIsFolder),
     kSources,
     Templates::HeaderIsFolder},
    {"a template that is a pipe",
     {"a.txt"},
     kSources,
     1,
     "",
     AppTemplateUnreadable("footer.html", kNotRegular),
     kSources,
     Templates::FooterIsFifo},

    // No source is written over, whatever the order.
    {"a later source is not written over",
     {"a.txt", "a.html"},
     {{"a.txt", kText}, {"a.html", kOther}},
     1,
     "",
     OtherSource("a.txt") + OwnOutput("a.html"),
     {{"a.txt", kText}, {"a.html", kOther}}},
    {"an earlier source is not written over",
     {"a.html", "a.txt"},
     {{"a.txt", kText}, {"a.html", kOther}},
     1,
     "",
     OwnOutput("a.html") + OtherSource("a.txt"),
     {{"a.txt", kText}, {"a.html", kOther}}},
    {"nor one in the output folder",
     {"-o", "sub", "a.txt", "sub/a.html"},
     {{"a.txt", kText}, {"sub/", ""}, {"sub/a.html", kOther}},
     1,
     "",
     OtherSource("a.txt") + OwnOutput("sub/a.html"),
     {{"a.txt", kText}, {"sub/", ""}, {"sub/a.html", kOther}}},

    // No output is written twice.
    {"the same source twice is converted once",
     {"a.txt", "./a.txt", "sub/../a.txt"},
     kSources,
     0,
     "",
     "",
     {{"a.txt", kText}, {"sub/", ""}, {"a.html", Page("a")}}},
    {"two sources, one output beside them",
     {"a.txt", "a.mlt"},
     {{"a.txt", kText}, {"a.mlt", kOther}},
     1,
     "",
     OutputTaken("a.mlt"),
     {{"a.txt", kText}, {"a.mlt", kOther}, {"a.html", Page("a")}}},
    {"two sources, one output in the folder",
     {"-o", "out//", "x.txt", "sub/x.txt"},
     {{"x.txt", kText}, {"sub/", ""}, {"sub/x.txt", kOther}},
     1,
     "",
     OutputTaken("sub/x.txt"),
     {{"x.txt", kText},
      {"sub/", ""},
      {"sub/x.txt", kOther},
      {"out/", ""},
      {"out/x.html", Page("x")}}},
    {"a skipped source writes no output and takes none",
     {"e.txt", "e.mlt"},
     {{"e.txt", ""}, {"e.mlt", kText}},
     0,
     "",
     "",
     {{"e.txt", ""}, {"e.mlt", kText}, {"e.html", Page("e")}}},

    // An output folder that cannot be made.
    {"no output folder, no conversion",
     {"-o", "a.txt/such", "a.txt", "sub/b.txt"},
     {{"a.txt", kText}, {"sub/", ""}, {"sub/b.txt", kText}, {"sub/b.html", kOther}},
     1,
     "",
     FolderNotMade("a.txt/such", kNotFolder),
     {{"a.txt", kText}, {"sub/", ""}, {"sub/b.txt", kText}, {"sub/b.html", kOther}}},
};

// Turns a table entry into real files, choosing the kind by the name first and the bytes second.
// Names are taken relative to folder and must not be empty, since back() is undefined on an empty
// string.
void Make(const fs::path& folder, const Files& files) {
  for (const auto& [name, bytes] : files) {
    const fs::path path = folder / name;
    if (name.back() == '/') {
      // Makes missing parents too, and an existing folder is no error.
      fs::create_directories(path);
    } else if (bytes == kFifo) {
      // A failed ASSERT returns from Make only; the calling test goes on. It also requires Make to
      // return void.
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    } else {
      WriteFile(path.string(), bytes);
    }
  }
}

// The reverse of Make: it names what it finds the way the table does, so the two can be compared
// directly. A page at out/x.html gives two entries, "out/" and "out/x.html", which is why the
// table lists folders as well as their files.
Files Contents(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
    } else if (entry.is_fifo()) {
      // Told apart before any reading, because opening a pipe that has no writer would block the
      // test.
      files[name] = kFifo;
    } else {
      files[name] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// Builds the folder "template" inside app from the shared test templates, leaving out or replacing
// what the case asks for.
void MakeTemplates(const fs::path& app, Templates templates) {
  // Returns before the folder is made, so that the folder itself is missing and not merely empty.
  if (templates == Templates::None) return;
  const fs::path folder = app / "template";
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(SourceDir() + "/tests/cli/templates")) {
    const std::string name = entry.path().filename().string();
    if (templates == Templates::OnlyHeader && name != "header.html") continue;
    // The regular file is left out here because the folder made below needs its name; the pipe in
    // the next line is treated alike, as mkfifo fails on a name that exists.
    if (templates == Templates::HeaderIsFolder && name == "header.html") continue;
    if (templates == Templates::FooterIsFifo && name == "footer.html") continue;
    fs::copy_file(entry.path(), folder / name);
  }
  if (templates == Templates::HeaderIsFolder) Make(folder, {{"header.html/", ""}});
  // The conversion is spelled out because a string_view does not turn into a std::string by
  // itself.
  if (templates == Templates::FooterIsFifo) Make(folder, {{"footer.html", std::string(kFifo)}});
}

// Replaces every "{app}", so "{app}/template" with app "/tmp/s/app" becomes "/tmp/s/app/template".
// Each search starts again at the front, so app must not contain "{app}" itself, or the loop would
// not end.
std::string Replaced(std::string text, const std::string& app) {
  for (size_t at; (at = text.find("{app}")) != std::string::npos;) text.replace(at, 5, app);
  return text;
}

// The checks are EXPECTs, so a failing case shows all its differences and the rest of the table
// still runs; the trace names the case.
TEST(CommandTableTest, EachCommandLine) {
  for (const CommandCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const ScratchFolder scratch;
    // The program reports its template folder by its full path.
    const fs::path app = fs::canonical(scratch.path()) / "app";
    fs::create_directories(app);
    // A copy gives each case its own place for templates beside the program. copy_file carries the
    // attributes over, so the copy can still be executed.
    fs::copy_file(KorvanePath(), app / "Korvane");
    MakeTemplates(app, c.templates);
    // Beside app, not above it, so that the program and its templates do not turn up among the
    // files compared.
    const fs::path work = scratch.path() / "work";
    fs::create_directories(work);
    Make(work, c.before);

    // Started in work, so the relative names in the arguments mean the files just made.
    const RunResult result =
        RunProgram((app / "Korvane").string(), c.arguments, InFolder(work.string()));

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, Replaced(c.err, app.string()));
    const Files after = Contents(work);
    EXPECT_EQ(after, c.after) << "found:\n" << Shown(after) << "expected:\n" << Shown(c.after);
  }
}

TEST(CommandTableTest, TheHelpSaysWhatAUserNeeds) {
  const std::string_view help = cli::kHelpText;
  // If the help were shorter than the usage line, substr would return what there is and the
  // comparison would fail without throwing.
  EXPECT_EQ(help.substr(0, cli::kUsageLine.size()), cli::kUsageLine);
  // Each piece is searched for separately, so the two halves of the option list may stand on
  // different lines of the help.
  for (const char* part :
       {"[-o folder] [-t folder] [-j N] [-r] [--index] [-e cp932|utf-8]",
        "[--from cp932|utf-8|utf-16le] [--split N] source...", "-o folder", "-j N", "--split N",
        "template", "../share/korvane", "Exit status", "--version"}) {
    EXPECT_NE(help.find(part), std::string_view::npos) << part;
  }
}

// A template the user may not read, which root always may: run as nobody there.
TEST(CommandTableTest, ATemplateThatMayNotBeReadIsReported) {
  const ScratchFolder scratch;
  const fs::path root = fs::canonical(scratch.path());
  const fs::path app = root / "app";
  fs::create_directories(app);
  fs::copy_file(KorvanePath(), app / "Korvane");
  MakeTemplates(app, Templates::Test);
  const fs::path work = root / "work";
  fs::create_directories(work);
  WriteFile((work / "a.txt").string(), kText);
  // Has to follow MakeTemplates, which makes the file. With no permission bits even its owner may
  // not read it.
  fs::permissions(app / "template/pageheader.html", fs::perms::none);

  RunOptions options = InFolder(work.string());
  // Root passes over permission bits, so the program would read the template after all and the
  // test would prove nothing.
  if (::geteuid() == 0) {
    options.user = 65534;  // nobody
    // The other user must be able to enter each folder on the way and to write in work. Otherwise
    // a missing a.html could come from the folders and not from the unreadable template.
    for (const fs::path& folder : {scratch.path(), root, app, app / "template", work}) {
      fs::permissions(folder, fs::perms::all);
    }
  }
  const RunResult result = RunProgram((app / "Korvane").string(), {"a.txt"}, options);
  // Checked before the expectations, since this status comes from the failed switch of user and
  // says nothing about the templates.
  if (result.status == kCannotSwitchUser) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            Replaced(AppTemplateUnreadable("pageheader.html", kNoPermission), app.string()));
  // The run must leave nothing new beside the two folders, and the next line checks that no page
  // was begun in work.
  EXPECT_EQ(scratch.Listing(), "app work");
  EXPECT_FALSE(Exists((work / "a.html").string()));
}

}  // namespace
}  // namespace kvn::test
