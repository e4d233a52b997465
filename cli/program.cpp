// The program from its arguments to its exit status.
#include "cli/program.h"

#include <cstdlib>
#include <string>

#include "cli/batch_run.h"
#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/paths.h"
#include "core/platform.h"

namespace kvn::cli {

namespace {

// The program writes code page 932 HTML.
constexpr ConversionOptions kKorvaneOutput{.encoding = OutputEncoding::CodePage932};

}  // namespace

bool LoadTemplates(std::string_view folder, TemplateSet& templates, std::ostream& errors) {
  bool allRead = true;
  const auto load = [&](std::string_view name, SegmentList& segments) {
    const std::string path = JoinPath(folder, name);
    if (LoadTemplate(path.c_str(), segments) == TemplateLoadStatus::Unreadable) {
      Report(errors, ConsoleMessages().templateUnreadable, path);
      allRead = false;
    }
  };
  load("header.html", templates.header);
  load("footer.html", templates.footer);
  load("pageheader.html", templates.pageHeader);
  load("pagefooter.html", templates.pageFooter);
  return allRead;
}

int RunKorvane(int argc, const char* const* argv, std::ostream& out, std::ostream& errors) {
  if (argc < 2) {
    errors << kUsageLine << std::flush;
    return kExitSuccess;
  }
  CommandLine commandLine;
  ParseCommandLine(commandLine, argc, argv);
  switch (commandLine.request) {
    case Request::ShowHelp:
      // A help that did not reach its reader (a full disk, a pipe whose reader has gone) is no
      // success.
      out << kHelpText << std::flush;
      return out ? kExitSuccess : kExitFailure;
    case Request::ShowVersion:
      out << "Korvane " KVN_VERSION "\n" << std::flush;
      return out ? kExitSuccess : kExitFailure;
    case Request::Convert:
      break;
  }
  if (commandLine.inputs.empty()) return kExitSuccess;

  const std::string programPath = platform::ProgramPath(argv[0]);
  const std::string folder = TemplateFolder(ProgramFolder(programPath, std::getenv("PATH")));
  TemplateSet templates;
  if (!platform::IsFolder(folder.c_str())) {
    // The pages still go out, bare; the warning tells why.
    Report(errors, ConsoleMessages().templateFolderMissing, folder);
  } else if (!LoadTemplates(folder, templates, errors)) {
    return kExitFailure;
  }
  ConversionOptions options = kKorvaneOutput;
  options.split = commandLine.split;
  return ConvertAll(templates, options, commandLine, errors);
}

}  // namespace kvn::cli
