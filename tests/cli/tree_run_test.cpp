// Runs over template folders, whole trees and the run index, through the real program, as a
// table: the arguments and the files before, then the exit status, standard output, standard
// error and every file after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "tests/cli/expected_output.h"
#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

// What a file holds; a name ending in "/" is a folder, and bytes beginning "->" make a symbolic
// link to the rest.

const std::string kTitled = "[AA][<T&1>]\r\none\r\n[AA][two]\r\n2\r\n";

// The page of kTitled with the templates of tests/cli/templates.
std::string TitledPage(std::string_view name) {
  // The size count adds up the bytes of the pictures, without the line break that ends each: "one"
  // makes 3, and "2" brings it to 4. The title lines part the two pictures and show nowhere in the
  // page.
  return "[header " + std::string(name) +
         " pages=2 num=0 size=0 100%]\r\n"
         "[page 1/2 size=0]\r\none\r\n[/page 1 size=3]\r\n"
         "[page 2/2 size=3]\r\n2\r\n[/page 2 size=4]\r\n"
         "[footer num=2 size=4]\r\n";
}

// The index with the templates of tests/cli/index_templates, from its entries.
std::string Index(const std::vector<std::string>& entries) {
  // The count comes from the entries themselves, so a row that drops an entry expects a lower
  // number here too.
  std::string index = "[index " + std::to_string(entries.size()) + " Shift_JIS]\r\n";
  for (const std::string& entry : entries) index += entry;
  return index + "[end ]\r\n";
}
// One entry: its number, link, folder, name and picture count, and the titles' lines after it.
std::string Entry(int number, const std::string& link, const std::string& folder,
                  const std::string& name, int pictures, const std::string& titles = "") {
  // Nothing is escaped here: the caller passes link and name as the index should show them, such
  // as "x%20y&amp;z.html" and "x y&amp;z". Entry(2, "sub/b.html", "sub/", "b", 1) gives "[2
  // sub/b.html (sub/)(b) 1]" and a line break.
  return "[" + std::to_string(number) + " " + link + " (" + folder + ")(" + name + ") " +
         std::to_string(pictures) + "]\r\n" + titles;
}
// The two titles of kTitled, so it fits no other source. The link must be the escaped one given to
// Entry; the number after "#" is the picture's.
std::string Titles(const std::string& link) {
  return "<li><a href=\"" + link + "#1\">&lt;T&amp;1&gt;</a></li>\r\n<li><a href=\"" + link +
         "#2\">two</a></li>\r\n";
}

// The run ends with status 1 in this case, and the page stays as it was written.
std::string IndexIsPage(const std::string& path) {
  return "出力ファイル:" + path +
         "\nはこの実行で書いたページと同じため、目次を書きませんでした。\n";
}
std::string FolderUnreadable(const std::string& path, const std::string& reason) {
  return "入力ディレクトリ:" + path + "\nの読み込みに失敗しました。\n" + Because(reason);
}

// The set is taken by value, so shared ones such as kTree stay as they are for the next row. A
// name in both takes its bytes from `more`, which is how a row can replace a file.
Files With(Files files, const Files& more) {
  for (const auto& [name, bytes] : more) files[name] = bytes;
  return files;
}

// A tree with every kind of entry a walk meets: a hidden folder, a link back up (a loop), a
// linked folder, a link to a file, names in mixed case, a file that is no collection, an empty
// folder.
const Files kTree = {
    {"tree/a.txt", kText}, {"tree/B.MLT", kOther},        {"tree/notes.md", "x"},
    {"tree/sub/", ""},     {"tree/sub/c.Ast", kText},     {"tree/sub/loop", "->.."},
    {"tree/.hidden/", ""}, {"tree/.hidden/h.txt", kText}, {"tree/linked", "->../away"},
    {"away/", ""},         {"away/e.txt", kText},         {"tree/l.txt", "->a.txt"},
    {"tree/empty/", ""},
};

// With no template around a picture, the two of kText run together, hence "H a\r\nonetwoF\r\n" in
// the rows: each "\n" here goes out as "\r\n". There is none for the index either, so an index
// made with this folder is empty.
const Files kTemplates = {
    {"mine/header.html", "H %FILE_NAME%\n"},
    {"mine/footer.html", "F\n"},
};

// The rows fill the fields by position, so a new field must go in at the same place in each row.
struct TreeCase {
  const char* what;
  std::vector<std::string> arguments;
  Files before;  // in the working folder
  // Kept apart from `err` because a message does not always mean failure: a missing template
  // folder and a folder given without -r are both reported with status 0.
  int status;
  // The whole of standard error, compared exactly, so the order of the messages counts too.
  std::string err;
  Files after;  // everything in the working folder
};

// Each row gets a scratch folder of its own, so rows can be added or moved freely. `after` must
// name the untouched sources as well; where a run stops early it equals `before`. Of kTree, the
// hidden folder, both folder links, notes.md and the empty folder leave nothing under "out", while
// the link to a file, l.txt, gets its page like any source.
const TreeCase kCases[] = {
    // -t
    {"-t: the templates of the folder given",
     {"-t", "mine", "a.txt"},
     With(kTemplates, {{"a.txt", kText}}),
     0,
     "",
     With(kTemplates, {{"a.txt", kText}, {"a.html", "H a\r\nonetwoF\r\n"}})},
    {"-t: a missing folder is named, and the pages go out bare",
     {"-t", "none", "a.txt"},
     {{"a.txt", kText}},
     0,
     NoTemplateFolder("none"),
     {{"a.txt", kText}, {"a.html", kBarePage}}},
    {"-t: a template that is a folder stops the run",
     {"-t", "mine", "a.txt"},
     With(kTemplates, {{"a.txt", kText}, {"mine/pageheader.html/", ""}}),
     1,
     TemplateUnreadable("mine/pageheader.html", "ディレクトリです。"),
     With(kTemplates, {{"a.txt", kText}, {"mine/pageheader.html/", ""}})},
    {"-t before a file is no option",
     {"-t", "a.txt"},
     {{"a.txt", kText}},
     1,
     NotFound("-t") + kSeeHelp,
     {{"a.txt", kText}, {"a.html", Page("a")}}},

    // -r
    {"-r mirrors the tree under -o",
     {"-r", "-o", "out", "tree"},
     kTree,
     0,
     "",
     With(kTree, {{"out/", ""},
                  {"out/B.html", OtherPage("B")},
                  {"out/a.html", Page("a")},
                  {"out/l.html", Page("l")},
                  {"out/sub/", ""},
                  {"out/sub/c.html", Page("c")}})},
    {"-r writes beside each source without -o",
     {"-r", "tree"},
     kTree,
     0,
     "",
     With(kTree, {{"tree/B.html", OtherPage("B")},
                  {"tree/a.html", Page("a")},
                  {"tree/l.html", Page("l")},
                  {"tree/sub/c.html", Page("c")}})},
    {"-r makes every level of a deep tree",
     {"-r", "-o", "out", "t"},
     {{"t/x/y/z.txt", kText}},
     0,
     "",
     {{"t/x/y/z.txt", kText},
      {"out/", ""},
      {"out/x/", ""},
      {"out/x/y/", ""},
      {"out/x/y/z.html", Page("z")}}},
    {"-r: a file where a folder of the tree goes is no folder; that folder's pages fail",
     {"-r", "-o", "out", "t"},
     {{"t/a.txt", kText}, {"t/x/z.txt", kText}, {"out/x", "file"}},
     1,
     FolderNotMade("out/x", kNotFolder) + WriteFailed("out/x/z.html", kNotFolder),
     {{"t/a.txt", kText}, {"t/x/z.txt", kText}, {"out/x", "file"}, {"out/a.html", Page("a")}}},
    {"-r does not walk the output folder inside the tree",
     {"-r", "-o", "tree/out", "tree"},
     {{"tree/a.txt", kText}, {"tree/out/old.txt", kOther}},
     0,
     "",
     {{"tree/a.txt", kText}, {"tree/out/old.txt", kOther}, {"tree/out/a.html", Page("a")}}},
    {"-r: trees and files in argument order",
     {"-r", "-o", "out", "t1", "gone.txt", "t2"},
     {{"t1/a.txt", kText}, {"t2/a.txt", kOther}},
     1,
     NotFound("gone.txt") + OutputTaken("t2/a.txt"),
     {{"t1/a.txt", kText}, {"t2/a.txt", kOther}, {"out/", ""}, {"out/a.html", Page("a")}}},
    {"a folder without -r: a warning, and the status stays 0",
     {"-o", "out", "tree"},
     {{"tree/a.txt", kText}},
     0,
     FolderWithoutTrees("tree"),
     {{"tree/a.txt", kText}}},

    // --index
    {"--index over a flat run lists the pages written",
     {"--index", "-o", "out", "t.txt", "gone.txt", "x y&z.txt", "b.mlt"},
     {{"t.txt", kTitled}, {"x y&z.txt", kText}, {"b.mlt", kOther}},
     1,
     NotFound("gone.txt"),
     {{"t.txt", kTitled},
      {"x y&z.txt", kText},
      {"b.mlt", kOther},
      {"out/", ""},
      {"out/t.html", TitledPage("t")},
      {"out/x y&z.html", Page("x y&amp;z")},
      {"out/b.html", OtherPage("b")},
      {"out/index.html",
       Index({Entry(1, "t.html", "", "t", 2, Titles("t.html")),
              Entry(2, "x%20y&amp;z.html", "", "x y&amp;z", 2), Entry(3, "b.html", "", "b", 1)})}}},
    {"--index over a tree, in the tree's order",
     {"-r", "--index", "-o", "out", "tree"},
     {{"tree/z.txt", kText}, {"tree/s#1/t.txt", kTitled}, {"tree/s#1/100%.txt", kOther}},
     0,
     "",
     {{"tree/z.txt", kText},
      {"tree/s#1/t.txt", kTitled},
      {"tree/s#1/100%.txt", kOther},
      {"out/", ""},
      {"out/z.html", Page("z")},
      {"out/s#1/", ""},
      {"out/s#1/t.html", TitledPage("t")},
      {"out/s#1/100%.html", OtherPage("100%")},
      {"out/index.html",
       Index({Entry(1, "z.html", "", "z", 2), Entry(2, "s%231/100%25.html", "s#1/", "100%", 1),
              Entry(3, "s%231/t.html", "s#1/", "t", 2, Titles("s%231/t.html"))})}}},
    {"--index without -o: in the one tree given",
     {"-r", "--index", "tree"},
     {{"tree/a.txt", kText}, {"tree/sub/b.txt", kOther}},
     0,
     "",
     {{"tree/a.txt", kText},
      {"tree/sub/b.txt", kOther},
      {"tree/a.html", Page("a")},
      {"tree/sub/b.html", OtherPage("b")},
      {"tree/index.html",
       Index({Entry(1, "a.html", "", "a", 2), Entry(2, "sub/b.html", "sub/", "b", 1)})}}},
    {"--index without -o or a tree: in the current folder",
     {"--index", "sub/b.txt", "c:d.txt"},
     {{"sub/b.txt", kOther}, {"c:d.txt", kText}},
     0,
     "",
     {{"sub/b.txt", kOther},
      {"c:d.txt", kText},
      {"sub/b.html", OtherPage("b")},
      {"c:d.html", Page("c:d")},
      {"index.html",
       Index({Entry(1, "sub/b.html", "sub/", "b", 1), Entry(2, "./c:d.html", "", "c:d", 2)})}}},
    {"the index never replaces a source of the run",
     {"--index", "-o", "out", "a.txt", "out/index.html"},
     {{"a.txt", kText}, {"out/index.html", kOther}},
     1,
     OwnOutput("out/index.html") + SameAsSource("out/index.html"),
     {{"a.txt", kText}, {"out/index.html", kOther}, {"out/a.html", Page("a")}}},
    {"the index is not written over a page of the run",
     {"--index", "index.txt"},
     {{"index.txt", kText}},
     1,
     IndexIsPage("index.html"),
     {{"index.txt", kText}, {"index.html", Page("index")}}},
    {"an index that cannot be written is reported like a page",
     {"--index", "-o", "out", "a.txt"},
     {{"a.txt", kText}, {"out/index.html/", ""}},
     1,
     WriteFailed("out/index.html", "ディレクトリです。"),
     {{"a.txt", kText}, {"out/index.html/", ""}, {"out/a.html", Page("a")}}},
    {"an index template that is a folder stops the run",
     {"--index", "-t", "mine", "a.txt"},
     With(kTemplates, {{"a.txt", kText}, {"mine/indexentry.html/", ""}}),
     1,
     TemplateUnreadable("mine/indexentry.html", "ディレクトリです。"),
     With(kTemplates, {{"a.txt", kText}, {"mine/indexentry.html/", ""}})},
    {"without index templates the index is empty",
     {"--index", "-t", "mine", "a.txt"},
     With(kTemplates, {{"a.txt", kText}}),
     0,
     "",
     With(kTemplates, {{"a.txt", kText}, {"a.html", "H a\r\nonetwoF\r\n"}, {"index.html", ""}})},

    // The re-run trap: "dir/*" over the pages of an earlier run.
    {"a re-run over dir/* names each source refused",
     {"dir/a.html", "dir/a.txt"},
     {{"dir/a.txt", kText}, {"dir/a.html", kOther}},
     1,
     OwnOutput("dir/a.html") + OtherSource("dir/a.txt"),
     {{"dir/a.txt", kText}, {"dir/a.html", kOther}}},
    {"the re-run of the collections alone replaces the page",
     {"dir/a.txt"},
     {{"dir/a.txt", kText}, {"dir/a.html", kOther}},
     0,
     "",
     {{"dir/a.txt", kText}, {"dir/a.html", Page("a")}}},
    {"and so does a re-run with -r",
     {"-r", "dir"},
     {{"dir/a.txt", kText}, {"dir/a.html", kOther}},
     0,
     "",
     {{"dir/a.txt", kText}, {"dir/a.html", Page("a")}}},
};

// Builds the files of a row in the form that Contents reads back, so that the state before and
// after a run can be compared. Names must not be empty, since their last character is looked at.
void Make(const fs::path& folder, const Files& files) {
  for (const auto& [name, bytes] : files) {
    const fs::path path = folder / name;
    if (name.back() == '/') {
      // No error if the folder is already there, so a row may name both a folder and the files in
      // it.
      fs::create_directories(path);
      continue;
    }
    // Lets a row give just "t/x/y/z.txt" without listing the three folders above it.
    fs::create_directories(path.parent_path());
    if (bytes.starts_with("->")) {
      // The target is stored as written and counts from the link's own folder: "->.." at
      // tree/sub/loop leads to tree. It need not exist yet when the link is made.
      fs::create_symlink(bytes.substr(2), path);
    } else {
      WriteFile(path.string(), bytes);
    }
  }
}

// Links are shown by their targets and not followed.
Files Contents(const fs::path& folder) {
  Files files;
  // By default this iterator does not enter linked folders, so the loop in kTree cannot keep it
  // going round.
  for (auto entry = fs::recursive_directory_iterator(folder);
       entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string name = entry->path().lexically_relative(folder).string();
    // Must come before the folder test, which follows links: "linked" would otherwise be listed as
    // a folder, and l.txt with the bytes of a.txt.
    if (entry->is_symlink()) {
      files[name] = "->" + fs::read_symlink(entry->path()).string();
    } else if (entry->is_directory()) {
      // The "/" is the mark Make uses for a folder, and it also sorts the folder right before what
      // it holds.
      files[name + "/"] = "";
    } else {
      files[name] = ReadFile(entry->path().string());
    }
  }
  return files;
}

// A folder shows only where it is empty: its files stand for it otherwise.
Files WithoutFullFolders(Files files) {
  // Relies on Files being in name order: whatever a folder holds begins with the folder's name and
  // so follows it directly. A look at the next name is enough to tell whether it is full.
  for (auto entry = files.begin(); entry != files.end();) {
    const auto next = std::next(entry);
    const bool full =
        entry->first.back() == '/' && next != files.end() && next->first.starts_with(entry->first);
    // From "out/", "out/sub/", "out/sub/c.html" just the last is left: "out/" goes because of
    // "out/sub/", which then goes because of its file. "tree/empty/" stays, as nothing after it
    // begins with that name.
    entry = full ? files.erase(entry) : next;
  }
  return files;
}

// The program beside the test templates, the page templates and those of the index.
fs::path InstallProgram(const fs::path& root) {
  // The program takes its templates from "template" beside itself, so the tests run a copy with
  // their own templates there, not the built one.
  const fs::path app = root / "app";
  fs::create_directories(app / "template");
  fs::copy_file(KorvanePath(), app / "Korvane");
  // Both folders are copied into one. copy_file throws if the target exists, so a page template
  // and an index template must not share a file name.
  for (const char* folder : {"/tests/cli/templates", "/tests/cli/index_templates"}) {
    for (const auto& entry : fs::directory_iterator(SourceDir() + folder))
      fs::copy_file(entry.path(), app / "template" / entry.path().filename());
  }
  return app / "Korvane";
}

TEST(TreeRunTest, EachRun) {
  for (const TreeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const ScratchFolder scratch;
    // The program goes beside the working folder, not in it, so that its own files do not show up
    // in Contents.
    const fs::path program = InstallProgram(scratch.path());
    const fs::path work = scratch.path() / "work";
    fs::create_directories(work);
    Make(work, c.before);

    // Run from the working folder, so the relative names in the arguments, messages and `after`
    // all start from the same place.
    const RunResult result = RunProgram(program.string(), c.arguments, InFolder(work.string()));

    // These checks do not stop the test, so one failing row shows all its differences and the rows
    // after it still run.
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    const Files after = WithoutFullFolders(Contents(work));
    // Both sides are reduced the same way, so a row may list "out/" next to its pages or leave it
    // out. A folder left empty must still be listed.
    const Files expected = WithoutFullFolders(c.after);
    EXPECT_EQ(after, expected) << "found:\n" << Shown(after) << "expected:\n" << Shown(expected);
  }
}

TEST(TreeRunTest, TheHelpNamesTheOptions) {
  const RunResult result = RunProgram(KorvanePath(), {"--help"});
  // The space in "-r " keeps the start of a longer word from passing for the option.
  for (const char* part : {"-t folder", "-r ", "--index", "indexentry.html"})
    EXPECT_NE(result.out.find(part), std::string::npos) << part;
}

// A source named by its full path, under the folder of the index: its link is still relative, so
// the pages and the index move together. One outside that folder keeps its full path.
TEST(TreeRunTest, TheIndexLinksAPageGivenByItsFullPathRelatively) {
  const ScratchFolder scratch;
  // Links in the scratch folder's path are resolved first, because the system gives the current
  // folder in resolved form. Spelled otherwise, the source would not seem to lie under the folder
  // of the index.
  const fs::path root = fs::canonical(scratch.path());
  const fs::path program = InstallProgram(root);
  const fs::path work = root / "work";
  Make(work, {{"sub/b.txt", kOther}});
  Make(root, {{"elsewhere/c.txt", kText}});
  const std::string inside = (work / "sub/b.txt").string();
  const std::string outside = (root / "elsewhere/c.txt").string();

  const RunResult result =
      RunProgram(program.string(), {"--index", inside, outside}, InFolder(work.string()));

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The page outside is expected with its full path as it stands, which holds while the scratch
  // folder's path has no character that a link must escape.
  EXPECT_EQ(ReadFile((work / "index.html").string()),
            Index({Entry(1, "sub/b.html", "sub/", "b", 1),
                   Entry(2, (root / "elsewhere/c.html").string(),
                         (root / "elsewhere").string() + "/", "c", 2)}));
}

// What root may always do: the cases of permissions run as nobody.
RunOptions AsNobody(const fs::path& root, const fs::path& work) {
  // Call this before taking permissions away: as root it opens every folder below `root`, and so
  // would undo a folder locked earlier. Files keep their modes. For any other user nothing
  // changes, since the tests' own permission bits already bind that user.
  RunOptions options = InFolder(work.string());
  if (::geteuid() == 0) {
    options.user = 65534;
    for (auto entry = fs::recursive_directory_iterator(root);
         entry != fs::recursive_directory_iterator(); ++entry) {
      // Both is_directory and permissions follow links, so without the second test a link could
      // change a folder outside `root`.
      if (entry->is_directory() && !entry->is_symlink())
        fs::permissions(entry->path(), fs::perms::all, fs::perm_options::add);
    }
    // The iterator visits what is in `root` but not `root` itself, which the other user must be
    // able to enter as well.
    fs::permissions(root, fs::perms::all, fs::perm_options::add);
  }
  return options;
}

TEST(TreeRunTest, AFolderOfATreeThatMayNotBeReadIsReportedAndTheRestConverted) {
  const ScratchFolder scratch;
  const fs::path root = fs::canonical(scratch.path());
  const fs::path program = InstallProgram(root);
  const fs::path work = root / "work";
  Make(work, {{"tree/a.txt", kText}, {"tree/locked/b.txt", kText}, {"tree/z/c.txt", kOther}});
  RunOptions options = AsNobody(root, work);
  // Locked after AsNobody, which would have opened it again.
  fs::permissions(work / "tree/locked", fs::perms::none);

  const RunResult result = RunProgram(program.string(), {"-r", "-o", "out", "tree"}, options);
  // Given back before any check or skip can end the test, or an ordinary user could not clear the
  // scratch folder.
  fs::permissions(work / "tree/locked", fs::perms::owner_all);
  if (result.status == kCannotSwitchUser) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, FolderUnreadable("tree/locked", "アクセスが拒否されました。"));
  // The tree holds one source before the locked folder and one after it, so these two pages show
  // that the walk went on past it.
  EXPECT_EQ(ReadFile((work / "out/a.html").string()), Page("a"));
  EXPECT_EQ(ReadFile((work / "out/z/c.html").string()), OtherPage("c"));
  // The folder that could not be read gets no counterpart under "out" either.
  EXPECT_FALSE(Exists((work / "out/locked").string()));
}

TEST(TreeRunTest, ATemplateOfTheFolderGivenThatMayNotBeReadIsReported) {
  const ScratchFolder scratch;
  const fs::path root = fs::canonical(scratch.path());
  const fs::path program = InstallProgram(root);
  const fs::path work = root / "work";
  Make(work, With(kTemplates, {{"a.txt", kText}, {"mine/indexfooter.html", "end\n"}}));
  RunOptions options = AsNobody(root, work);
  for (const char* name : {"mine/footer.html", "mine/indexfooter.html"})
    fs::permissions(work / name, fs::perms::none);

  // Both files are locked, yet this run names only the page footer: the index footer is not
  // reported when no index is asked for.
  const RunResult pages = RunProgram(program.string(), {"-t", "mine", "a.txt"}, options);
  if (pages.status == kCannotSwitchUser) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(pages.status, 1);
  EXPECT_EQ(pages.err, TemplateUnreadable("mine/footer.html", "アクセスが拒否されました。"));
  // This sets the whole mode. As root the file belongs to root and is read by another user, so the
  // others' bit is needed; otherwise the owner's bit is the one that counts.
  fs::permissions(work / "mine/footer.html", fs::perms::owner_read | fs::perms::others_read);
  const RunResult index = RunProgram(program.string(), {"--index", "-t", "mine", "a.txt"}, options);
  EXPECT_EQ(index.status, 1);
  EXPECT_EQ(index.err, TemplateUnreadable("mine/indexfooter.html", "アクセスが拒否されました。"));
  // Checked after both runs: a template that cannot be read, even one of the index, stops the run
  // before a page is written.
  EXPECT_FALSE(Exists((work / "a.html").string()));
  EXPECT_FALSE(Exists((work / "index.html").string()));
}

// The file a link leads to, as a browser reads it: "&amp;" and the like, the fragment cut off,
// then "%XX".
std::string Target(std::string link) {
  // The escapes go first because "&#39;" contains a "#", at which the fragment cut below would end
  // the link. Each replacement shortens the link, so the inner loop comes to an end.
  for (const auto& [escape, character] :
       {std::pair{"&amp;", "&"}, {"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}}) {
    for (size_t at; (at = link.find(escape)) != std::string::npos;)
      link.replace(at, std::string_view(escape).size(), character);
  }
  // Done before "%XX" is decoded, while a "#" of the file name is still "%23": "%231%3F.html#2" is
  // cut to "%231%3F.html" and then read as "#1?.html".
  link = link.substr(0, link.find('#'));
  std::string decoded;
  for (size_t i = 0; i < link.size(); ++i) {
    if (link[i] == '%' && i + 2 < link.size()) {
      // One byte at a time, so a character of several bytes in a file name comes together from
      // several "%XX".
      decoded += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += link[i];
    }
  }
  // The index writes "./c:d.html" so that "c:" is not read as a scheme. Without the "./" the
  // target has the form of the names collected from the output folder.
  return decoded.starts_with("./") ? decoded.substr(2) : decoded;
}

// With the default templates: every link of the index leads to a page of the run, and every page
// is linked.
TEST(TreeRunTest, TheIndexLinksReachEveryPage) {
  const ScratchFolder scratch;
  const fs::path app = scratch.path() / "app";
  fs::create_directories(app);
  fs::copy_file(KorvanePath(), app / "Korvane");
  fs::copy(SourceDir() + "/template", app / "template");
  const fs::path work = scratch.path() / "work";
  // Most names hold something with a meaning of its own in a link or in HTML: a space, "&", "'",
  // "#", "?", "%", ":" and a character beyond ASCII. Two more lie in subfolders.
  const Files tree = {{"t/a b.txt", kText},        {"t/x&y'.txt", kTitled}, {"t/#1?.txt", kText},
                      {"t/100%.TXT", kOther},      {"t/表.txt", kText},     {"t/c:d.txt", kText},
                      {"t/sub/deep/e.mlt", kText}, {"t/sub/f.ast", kOther}};
  Make(work, tree);

  const RunResult result = RunProgram((app / "Korvane").string(),
                                      {"-r", "--index", "-o", "out", "t"}, InFolder(work.string()));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string index = ReadFile((work / "out/index.html").string());
  // A set, because one page can be linked several times: a source with titles has a link for each,
  // differing just in the fragment.
  std::set<std::string> linked;
  const std::regex href("href=\"([^\"]*)\"");
  for (auto match = std::sregex_iterator(index.begin(), index.end(), href);
       match != std::sregex_iterator(); ++match) {
    const std::string link = (*match)[1].str();
    // What a browser would read otherwise is in its %XX form.
    EXPECT_TRUE(std::all_of(link.begin(), link.end(), [](char c) {
      // The two bounds refuse a byte from 0x80 up whether char is signed or not, so such bytes
      // must be escaped too.
      return c > ' ' && c < 0x7F && c != '?' && c != '<';
    })) << link;
    const std::string target = Target(link);
    EXPECT_TRUE(fs::is_regular_file(work / "out" / target)) << link;
    linked.insert(target);
  }
  std::set<std::string> pages;
  for (const auto& entry : fs::recursive_directory_iterator(work / "out")) {
    const std::string name = entry.path().lexically_relative(work / "out").string();
    // The index lies in the same folder but does not link to itself.
    if (entry.is_regular_file() && name != "index.html") pages.insert(name);
  }
  // Comparing the two sets alone would miss a source that got neither a page nor a link.
  EXPECT_EQ(pages.size(), tree.size());
  EXPECT_EQ(linked, pages);
  // The titles of x&y'.txt, linked to their pictures, in the code page 932 text of the page.
  EXPECT_NE(index.find("x&amp;y&#39;.html#1\">&lt;T&amp;1&gt;</a>"), std::string::npos);
  // The shown name is converted to the page's encoding, while the link to the same page has to
  // spell the bytes of the file name on disk.
  EXPECT_NE(index.find("\x95\x5c"), std::string::npos);  // 表 as the name, in code page 932
}

}  // namespace
}  // namespace kvn::test
