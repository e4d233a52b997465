// The pieces of the program that need no child process: where the templates are, what a failed
// conversion reports, and the message texts.
#include "cli/batch_run.h"
#include "cli/paths.h"
#include "cli/program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/messages.h"
#include "core/cp932.h"
#include "core/platform.h"
#include "core/utf8.h"
#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::cli {
namespace {

using test::ScratchFolder;

// Help and version that cannot be written out are a failure, not a silent success.
TEST(RunKorvaneTest, HelpOrVersionThatCannotBeWrittenFails) {
  // Each request runs twice: once into a working stream, which must receive text, and once into a
  // broken one, so the exit code has to follow the state of the stream.
  for (const char* request : {"--help", "-h", "--version"}) {
    // The array has no closing null entry, unlike the argv of main, so the count of 2 is what
    // bounds it.
    const char* const argv[] = {"Korvane", request};
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(RunKorvane(2, argv, out, errors), kExitSuccess) << request;
    EXPECT_FALSE(out.str().empty()) << request;
    std::ostringstream failing;
    // With badbit set beforehand, insertions into the stream fail from the first one.
    failing.setstate(std::ios::badbit);
    EXPECT_EQ(RunKorvane(2, argv, failing, errors), kExitFailure) << request;
  }
}

// The buffer starts with one UTF-16 unit per byte, which is enough because a CP932 character takes
// one or two bytes and decodes to one unit. Decode returns the count it wrote, and the resize
// trims to it: the bytes 82 A0 start with two units and end as one, U+3042.
std::u16string FromCp932(std::string_view bytes) {
  std::u16string units(bytes.size(), u'\0');
  units.resize(cp932::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             units.data()));
  return units;
}

// One unit per byte is enough here too: three UTF-8 bytes make one unit, and four make a surrogate
// pair.
std::u16string FromUtf8(std::string_view bytes) {
  std::u16string units(bytes.size(), u'\0');
  units.resize(
      DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), units.data()));
  return units;
}

TEST(MessagesTest, CodePage932TextsSayWhatTheUtf8TextsSay) {
  // The three lists below hold 22, 3 and 1 messages, 26 together. A new message stops the build
  // here; raising the number is not enough, as the message must also join a list to be compared.
  static_assert(sizeof(MessageSet) == 26 * sizeof(Message), "every message is compared below");
  // Flattens a set into one list in a fixed order, empty texts included, so that the same index
  // means the same text in both encodings.
  const auto texts = [](const MessageSet& set, const FollowUpSet& followUps) {
    std::vector<std::string_view> all;
    for (const Message& m :
         {set.folderNotCreated,    set.sourceNotFound,        set.sourceUnreadable,
          set.outputNotWritten,    set.outputIsSource,        set.outputTaken,
          set.templateUnreadable,  set.templateFolderMissing, set.sourceIsOwnOutput,
          set.outputIsOtherSource, set.folderWithoutTrees,    set.folderUnreadable,
          set.indexIsPage,         set.sourceBigEndian,       set.threadsInvalid,
          set.threadsMissing,      set.standardInputTwice,    set.splitInvalid,
          set.splitMissing,        set.pageIsStandardOutput,  set.indexIsStandardOutput,
          set.stalePartNotRemoved}) {
      all.push_back(m.before);
      all.push_back(m.after);
    }
    for (const Message& m :
         {set.sourceUnnamable, set.outputFolderUnnamable, set.templateFolderUnnamable}) {
      all.push_back(m.before);
      all.push_back(m.after);
    }
    for (const Message& m : {set.folderUnnamable}) all.insert(all.end(), {m.before, m.after});
    all.push_back(followUps.reasonLabel);
    for (const std::string_view reason : followUps.reasons) all.push_back(reason);
    all.push_back(followUps.otherAfter);
    all.push_back(followUps.seeHelp);
    return all;
  };
  const std::vector<std::string_view> utf8 = texts(kUtf8Messages, kUtf8FollowUps);
  const std::vector<std::string_view> cp932 = texts(kCp932Messages, kCp932FollowUps);
  // Every reason has its text.
  for (size_t kind = 1; kind < std::size(kUtf8FollowUps.reasons); ++kind)
    EXPECT_FALSE(kUtf8FollowUps.reasons[kind].empty()) << kind;
  // Both sides are decoded to UTF-16 first, since the raw bytes of the two encodings differ even
  // where the words agree.
  for (size_t i = 0; i < utf8.size(); ++i) {
    EXPECT_EQ(FromCp932(cp932[i]), FromUtf8(utf8[i])) << utf8[i];
  }
}

TEST(ProgramFolderTest, FindsTheFolderOfThePath) {
  const ScratchFolder scratch;
  // In "decoy" the program's name belongs to a folder, while "real" and "later" get a file of that
  // name. The search must pass over the first and stop at the second.
  for (const char* folder : {"decoy/Korvane", "real", "later"}) {
    std::filesystem::create_directories(scratch.path() / folder);
  }
  test::WriteFile(scratch / "real/Korvane", "");
  test::WriteFile(scratch / "later/Korvane", "");
  const std::string search =
      scratch / "none" + ":" + scratch / "decoy" + ":" + scratch / "real" + ":" + scratch / "later";

  // A name with a separator is cut after its last one, and the search list plays no part. The
  // result keeps its trailing slash, while a folder found by searching comes without one, so users
  // of the result must take both forms.
  EXPECT_EQ(ProgramFolder("/opt/k/bin/Korvane", search.c_str()), "/opt/k/bin/");
  EXPECT_EQ(ProgramFolder("bin/Korvane", search.c_str()), "bin/");
  // A bare name is looked up the way the shell found it; a folder of that name is no match.
  EXPECT_EQ(ProgramFolder("Korvane", search.c_str()), scratch / "real");
  // With no match, no search list or an empty name, the answer falls back to the current folder.
  EXPECT_EQ(ProgramFolder("Korvane", (scratch / "none").c_str()), ".");
  EXPECT_EQ(ProgramFolder("Korvane", nullptr), ".");
  EXPECT_EQ(ProgramFolder("", search.c_str()), ".");
}

TEST(TemplateFolderTest, PrefersTheFolderBesideTheProgram) {
  const ScratchFolder scratch;
  const std::string bin = scratch / "bin";
  std::filesystem::create_directories(bin);
  EXPECT_EQ(TemplateFolder(bin), bin + "/template");  // neither exists: the empty templates

  const std::string installed = bin + "/../share/korvane/template";
  std::filesystem::create_directories(installed);
  // The result is compared as text, so the ".." must stay in it unresolved.
  EXPECT_EQ(TemplateFolder(bin), installed);
  // A trailing slash on the program's folder must not become a doubled one in the result.
  EXPECT_EQ(TemplateFolder(bin + "/"), installed);

  // The installed folder still exists at this point, so this step shows which of the two wins.
  std::filesystem::create_directories(bin + "/template");
  EXPECT_EQ(TemplateFolder(bin), bin + "/template");
}

TEST(ConvertAllTest, ReportsEachFailedSourceAndGoesOn) {
  const ScratchFolder scratch;
  test::WriteFile(scratch / "ok.txt", "A");
  test::WriteFile(scratch / "file", "A");
  {
    // A source that was there when the arguments were read and is gone now.
    CommandLine commandLine;
    // The missing source comes first, so the page made from ok.txt proves that the batch went on
    // after a failure.
    commandLine.inputs = {scratch / "gone.txt", scratch / "ok.txt"};
    std::ostringstream errors;
    EXPECT_EQ(ConvertAll(TemplateSet{}, ConversionOptions{}, commandLine, errors), kExitFailure);
    EXPECT_EQ(errors.str(),
              "入力ファイル:" + scratch / "gone.txt" + "\nが見つかりませんでした。\n");
    EXPECT_EQ(test::ReadFile(scratch / "ok.html"), "A");
  }
  {
    // An output folder that became a file after the arguments were read: no folder, no page.
    CommandLine commandLine;
    // The flag and the folder are set by hand because ConvertAll is called directly, without
    // reading any arguments.
    commandLine.hasOutputFolder = true;
    commandLine.inputs = {scratch / "ok.txt"};
    commandLine.outputFolder = scratch / "file";
    std::ostringstream errors;
    EXPECT_EQ(ConvertAll(TemplateSet{}, ConversionOptions{}, commandLine, errors), kExitFailure);
    EXPECT_EQ(errors.str(), "出力先ディレクトリ:" + scratch / "file" +
                                "\nの生成に失敗しました。\n" + test::Because(test::kNotFolder));
  }
}

// The batch's one look at each of its paths tells what the three separate questions tell.
TEST(LookAtPathTest, TellsWhatKindIdentityAndSizeTell) {
  const ScratchFolder scratch;
  test::WriteFile(scratch / "file.txt", "twelve bytes");
  std::filesystem::create_directory(scratch / "folder");
  // The second path reaches the same file by a detour. The fifth treats a file as a folder, and
  // the last is longer than the 4096 bytes Linux allows for a path.
  const std::string paths[] = {
      scratch / "file.txt",    scratch / "./folder/../file.txt", scratch / "folder",
      scratch / "missing.txt", scratch / "file.txt/under",       std::string(5000, 'a'),
  };
  for (const std::string& path : paths) {
    const platform::PathFacts facts = platform::LookAtPath(path.c_str());
    EXPECT_TRUE(facts.kind == platform::KindOfPath(path.c_str())) << path;
    platform::FileIdentity identity;
    EXPECT_EQ(facts.hasIdentity, platform::GetFileIdentity(path.c_str(), identity)) << path;
    // Without an identity there is nothing to compare, as the failed call need not have filled in
    // its result.
    if (facts.hasIdentity) {
      EXPECT_TRUE(facts.identity == identity) << path;
    }
    uint64_t size = 0;
    // A size that cannot be read counts as 0, so size alone does not tell a missing file from an
    // empty one.
    EXPECT_EQ(facts.size, platform::GetFileSize(path.c_str(), size) ? size : 0) << path;
  }
  // The loop shows just that the functions agree, which they could also do when wrong together;
  // these two checks pin actual values.
  EXPECT_EQ(platform::LookAtPath((scratch / "file.txt").c_str()).size, 12u);
  // The index 5 is the overlong name, so it depends on the order of the array above.
  EXPECT_TRUE(platform::LookAtPath(paths[5].c_str()).kind == platform::PathKind::Unusable);
}

TEST(ComparablePathTest, LeavesOutDoubledSeparatorsAndDotFolders) {
  // Each pair is a path and its expected form. In "out/.//a.html" the dot folder and the empty
  // piece after it both drop out, leaving "out/a.html", while the trailing slash of "a/" stays.
  const std::pair<const char*, const char*> cases[] = {
      {"out/a.html", "out/a.html"},
      {"out//a.html", "out/a.html"},
      {"./out/./a.html", "out/a.html"},
      {"out/.//a.html", "out/a.html"},
      {"/x//y", "/x/y"},
      {"//x/y", "//x/y"},  // leading separators stay: on Windows they start a network path
      {"/", "/"},
      {"a/", "a/"},
      {"a.html", "a.html"},
      {"sub/../a.html", "sub/../a.html"},  // ".." is left alone: "sub" may be a link
  };
  for (const auto& [path, comparable] : cases) EXPECT_EQ(ComparablePath(path), comparable) << path;
}

}  // namespace
}  // namespace kvn::cli
