// The program from its arguments to its exit status.
#include "cli/program.h"

#include <cstdlib>
#include <string>

#include "cli/batch_run.h"
#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/paths.h"
#include "cli/run_index.h"
#include "cli/source_tree.h"
#include "core/platform.h"

namespace kvn::cli {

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
  const bool treesRead = ExpandSourceTrees(commandLine, errors);
  if (commandLine.inputs.empty()) return treesRead ? kExitSuccess : kExitFailure;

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
  const ConversionOptions options{.encoding = commandLine.encoding, .from = commandLine.from};
  const int status = ConvertAll(templates, options, commandLine, errors,
                                commandLine.writeIndex ? &index : nullptr);
  return treesRead ? status : kExitFailure;
}

}  // namespace kvn::cli
