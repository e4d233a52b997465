// The program from its arguments to its exit status.
#include "cli/program.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/batch_run.h"
#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/paths.h"
#include "cli/run_index.h"
#include "cli/source_tree.h"
#include "core/conversion.h"
#include "core/platform.h"
#include "core/sink.h"

namespace kvn::cli {

namespace {

// The names that messages give the standard streams, and the page FILE_NAME of standard input.
constexpr std::string_view kStandardInputName = "stdin";
constexpr std::string_view kStandardOutputName = "stdout";

// The mistakes of the command line that stop the run before anything is converted.
bool ReportMistake(const CommandLine& commandLine, std::ostream& errors) {
  const MessageSet& messages = ConsoleMessages();
  switch (commandLine.mistake) {
    case CommandLine::Mistake::None:
      return false;
    case CommandLine::Mistake::SecondStandardInput:
      Report(errors, messages.standardInputTwice, "-");
      return true;
    case CommandLine::Mistake::BadThreads:
      Report(errors, messages.threadsInvalid, commandLine.mistaken);
      return true;
    case CommandLine::Mistake::NoThreads:
      Report(errors, messages.threadsMissing, "");
      return true;
    case CommandLine::Mistake::BadSplit:
      Report(errors, messages.splitInvalid, commandLine.mistaken);
      return true;
    case CommandLine::Mistake::NoSplit:
      Report(errors, messages.splitMissing, "");
      return true;
    case CommandLine::Mistake::UnnamableOutput:
      Report(errors, messages.outputFolderUnnamable, commandLine.mistaken);
      return true;
    case CommandLine::Mistake::UnnamableTemplates:
      Report(errors, messages.templateFolderUnnamable, commandLine.mistaken);
      return true;
  }
  return false;
}

// The collection on standard input, its page on standard output whatever "-o" says.
int ConvertStandardInput(const TemplateSet& templates, ConversionOptions options,
                         const CommandLine& commandLine, std::ostream& errors) {
  const MessageSet& messages = ConsoleMessages();
  options.threads = commandLine.threads != 0 ? commandLine.threads
                                             : std::max(1u, std::thread::hardware_concurrency());
  platform::FileContent content;
  if (platform::ReadStandardInput(content) != platform::ReadStatus::Ok) {
    Report(errors, messages.sourceUnreadable, kStandardInputName,
           ReasonLine(platform::LastFailure()));
    return kExitFailure;
  }
  StandardOutputSink sink;
  ConversionDetails details;
  switch (
      ConvertBytes(templates, std::move(content), kStandardInputName, sink, options, &details)) {
    case ConversionResult::Converted:
    case ConversionResult::SkippedEmpty:
      return kExitSuccess;
    case ConversionResult::SkippedBigEndian:
      Report(errors, messages.sourceBigEndian, kStandardInputName);
      return kExitSuccess;
    case ConversionResult::WriteFailed:
    case ConversionResult::OutputNotWritable:
      Report(errors, messages.outputNotWritten, kStandardOutputName, ReasonLine(details.reason));
      return kExitFailure;
    case ConversionResult::SourceUnreadable:
    case ConversionResult::SkippedNoSource:
    case ConversionResult::OutputIsSource:
      break;
  }
  Report(errors, messages.sourceUnreadable, kStandardInputName, ReasonLine(details.reason));
  return kExitFailure;
}

}  // namespace

bool LoadTemplates(std::string_view folder, TemplateSet& templates, std::ostream& errors) {
  bool allRead = true;
  const auto load = [&](std::string_view name, SegmentList& segments) {
    const std::string path = JoinPath(folder, name);
    platform::NoteFailure(platform::Failure{});
    if (LoadTemplate(path.c_str(), segments) == TemplateLoadStatus::Unreadable) {
      Report(errors, ConsoleMessages().templateUnreadable, path,
             ReasonLine(platform::LastFailure()));
      allRead = false;
    }
  };
  load("header.html", templates.header);
  load("footer.html", templates.footer);
  load("pageheader.html", templates.pageHeader);
  load("pagefooter.html", templates.pageFooter);
  load("chunkheader.html", templates.chunkHeader);
  load("chunkfooter.html", templates.chunkFooter);
  return allRead;
}

int RunKorvane(int argc, const char* const* argv, std::ostream& out, std::ostream& errors,
               const std::vector<bool>& inexact) {
  if (argc < 2) {
    errors << kUsageLine << std::flush;
    return kExitSuccess;
  }
  CommandLine commandLine;
  ParseCommandLine(commandLine, argc, argv, inexact);
  // A help or version that no reader can get is no success, however its write went: without
  // standard output the writes land on the null device.
  const bool noReader =
      commandLine.request != Request::Convert && platform::StartedWithoutStandardOutput();
  switch (commandLine.request) {
    case Request::ShowHelp:
      // A help that did not reach its reader (a full disk, a pipe whose reader has gone) is no
      // success.
      out << kHelpText << std::flush;
      return out && !noReader ? kExitSuccess : kExitFailure;
    case Request::ShowVersion:
      out << "Korvane " KVN_VERSION "\n" << std::flush;
      return out && !noReader ? kExitSuccess : kExitFailure;
    case Request::Convert:
      break;
  }
  if (ReportMistake(commandLine, errors)) return kExitFailure;
  const bool treesRead = ExpandSourceTrees(commandLine, errors);
  if (commandLine.inputs.empty() && !commandLine.standardInput)
    return treesRead ? kExitSuccess : kExitFailure;

  const std::string folder =
      commandLine.hasTemplateFolder
          ? commandLine.templateFolder
          : TemplateFolder(ProgramFolder(platform::ProgramPath(argv[0]), std::getenv("PATH")));
  TemplateSet templates;
  IndexTemplates index;
  if (!platform::IsFolder(folder.c_str())) {
    // The pages still go out, bare; the warning tells why.
    Report(errors, ConsoleMessages().templateFolderMissing, folder);
  } else if (!LoadTemplates(folder, templates, errors) ||
             (commandLine.writeIndex && !LoadIndexTemplates(folder, index, errors))) {
    return kExitFailure;
  }
  // Code page 932 pages unless "-e" says otherwise.
  const ConversionOptions options{
      .encoding = commandLine.encoding, .from = commandLine.from, .split = commandLine.split};
  int status = kExitSuccess;
  if (!commandLine.inputs.empty()) {
    status = ConvertAll(templates, options, commandLine, errors,
                        commandLine.writeIndex ? &index : nullptr);
  }
  // After the files, so that their messages come in their order first.
  if (commandLine.standardInput &&
      ConvertStandardInput(templates, options, commandLine, errors) != kExitSuccess) {
    status = kExitFailure;
  }
  return treesRead ? status : kExitFailure;
}

}  // namespace kvn::cli
