// The batch: templates from beside the program, then one conversion per source.
#include "cli/batch.h"

#include <cstdlib>

#include "cli/messages.h"
#include "core/conversion.h"
#include "core/path_parts.h"
#include "core/platform.h"
#include "core/runtime_encoding.h"
#include "core/templates.h"

namespace kvn::cli {
namespace {

#ifdef _WIN32
constexpr char kSearchPathSeparator = ';';
#else
constexpr char kSearchPathSeparator = ':';
#endif

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && FileNamePart(path).empty();
}

bool IsFile(const std::string& path) {
  return platform::PathExists(path.c_str()) && !platform::IsFolder(path.c_str());
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !EndsWithSeparator(path)) path += kFolderSeparator;
  path.append(name);
  return path;
}

std::string ProgramFolder(std::string_view programPath, const char* searchPath) {
  const std::string_view name = FileNamePart(programPath);
  if (name.size() < programPath.size()) {
    return std::string(programPath.substr(0, programPath.size() - name.size()));
  }
  // Only where the system cannot name the running program does a bare name get here.
  if (!name.empty() && searchPath != nullptr) {
    std::string_view entries = searchPath;
    for (;;) {
      const size_t end = entries.find(kSearchPathSeparator);
      const std::string_view entry = entries.substr(0, end);
      // An empty entry stands for the current folder.
      const std::string folder = entry.empty() ? std::string(".") : std::string(entry);
      if (IsFile(JoinPath(folder, name))) return folder;
      if (end == std::string_view::npos) break;
      entries.remove_prefix(end + 1);
    }
  }
  return ".";
}

std::string TemplateFolder(std::string_view programFolder) {
  std::string beside = JoinPath(programFolder, "template");
  if (platform::IsFolder(beside.c_str())) return beside;
  std::string installed = JoinPath(programFolder, "..");
  for (std::string_view part : {"share", "korvane", "template"})
    installed = JoinPath(installed, part);
  if (platform::IsFolder(installed.c_str())) return installed;
  return beside;
}

std::string OutputPath(const CommandLine& commandLine, std::string_view sourcePath) {
  if (!commandLine.hasOutputFolder) return ReplaceExtension(sourcePath, ".html");
  return ReplaceExtension(JoinPath(commandLine.outputFolder, FileNamePart(sourcePath)), ".html");
}

void LoadTemplates(std::string_view folder, TemplateSet& templates) {
  LoadTemplate(JoinPath(folder, "header.html").c_str(), templates.header);
  LoadTemplate(JoinPath(folder, "footer.html").c_str(), templates.footer);
  LoadTemplate(JoinPath(folder, "pageheader.html").c_str(), templates.pageHeader);
  LoadTemplate(JoinPath(folder, "pagefooter.html").c_str(), templates.pageFooter);
}

int ConvertAll(const TemplateSet& templates, CommandLine& commandLine, std::ostream& errors) {
  const MessageSet& messages = ConsoleMessages();
  int status = kExitSuccess;
  const char* folder = commandLine.outputFolder.c_str();
  if (commandLine.hasOutputFolder && !platform::PathExists(folder) &&
      !platform::CreateFolder(folder)) {
    // The outputs then go beside their sources; the status tells only of the sources themselves.
    Report(errors, messages.folderNotCreated, commandLine.outputFolder);
    commandLine.hasOutputFolder = false;
  }

  for (const std::string& source : commandLine.inputs) {
    const std::string output = OutputPath(commandLine, source);
    switch (ConvertFile(templates, source.c_str(), output.c_str())) {
      case ConversionResult::Converted:
      case ConversionResult::SkippedBigEndian:
      case ConversionResult::SkippedEmpty:
        continue;
      case ConversionResult::SkippedNoSource:  // it was there when the arguments were read
      case ConversionResult::SourceUnreadable:
        Report(errors, messages.sourceUnreadable, source);
        break;
      case ConversionResult::OutputNotWritable:
      case ConversionResult::WriteFailed:
        Report(errors, messages.outputNotWritten, output);
        break;
      case ConversionResult::OutputIsSource:
        Report(errors, messages.outputIsSource, output);
        break;
    }
    status = kExitFailure;
  }
  return status;
}

int RunKorvane(int argc, const char* const* argv, std::ostream& errors) {
  SelectRuntimeEncoding(RuntimeEncoding::CodePage932);
  CommandLine commandLine;
  ParseCommandLine(commandLine, argc, argv);
  if (commandLine.inputs.empty()) return kExitSuccess;

  const std::string programPath = platform::ProgramPath(argc > 0 ? argv[0] : nullptr);
  TemplateSet templates;
  LoadTemplates(TemplateFolder(ProgramFolder(programPath, std::getenv("PATH"))), templates);
  return ConvertAll(templates, commandLine, errors);
}

}  // namespace kvn::cli
