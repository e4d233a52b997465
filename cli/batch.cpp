// The batch: templates from beside the program, then one conversion per source.
#include "cli/batch.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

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

std::string ComparablePath(std::string_view path) {
  // Taken apart from the end with FileNamePart, which knows where a separator is a separator
  // (on Windows a "\" may be the second byte of a code page 932 character).
  std::vector<std::string_view> names;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::string_view name = FileNamePart(rest);
    if (name != ".") names.push_back(name);
    rest.remove_suffix(name.size());
    size_t separators = 0;
    while (separators < rest.size() &&
           FileNamePart(rest.substr(0, rest.size() - separators)).empty()) {
      ++separators;
    }
    // Leading separators stay as given: on Windows "\\server" is not "\server".
    if (separators == rest.size()) break;
    rest.remove_suffix(separators);
  }
  std::string comparable(rest);
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (name != names.rbegin()) comparable += kFolderSeparator;
    comparable.append(*name);
  }
  return comparable;
}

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

namespace {

// A path with the identity of its file where it has one, compared by either.
struct KnownFile {
  std::string comparable;
  bool hasIdentity = false;
  platform::FileIdentity identity;

  explicit KnownFile(std::string_view path) : comparable(ComparablePath(path)) {
    hasIdentity = platform::GetFileIdentity(std::string(path).c_str(), identity);
  }

  bool SameAs(const KnownFile& other) const {
    if (hasIdentity && other.hasIdentity) return identity == other.identity;
    return comparable == other.comparable;
  }
};

struct Source {
  const std::string* path;
  bool found;  // something stood at the path when the batch began
  KnownFile file;
};

// An output this run has tried to write, and the source it was for.
struct ClaimedOutput {
  KnownFile output;
  const Source* source;
};

bool Claims(ConversionResult result) {
  switch (result) {
    case ConversionResult::Converted:
    case ConversionResult::OutputNotWritable:
    case ConversionResult::WriteFailed:
      return true;
    default:
      return false;
  }
}

}  // namespace

int ConvertAll(const TemplateSet& templates, CommandLine& commandLine, std::ostream& errors) {
  const MessageSet& messages = ConsoleMessages();
  // Every source is looked at before anything is written, so that no output of the batch can
  // replace a source named later in it.
  std::vector<Source> sources;
  sources.reserve(commandLine.inputs.size());
  bool anyFound = false;
  for (const std::string& path : commandLine.inputs) {
    const bool found = platform::KindOfPath(path.c_str()) != platform::PathKind::Nothing;
    anyFound = anyFound || found;
    sources.push_back({&path, found, KnownFile(path)});
  }

  const char* folder = commandLine.outputFolder.c_str();
  if (anyFound && commandLine.hasOutputFolder && !platform::PathExists(folder) &&
      !platform::CreateFolder(folder)) {
    // Beside their sources the outputs could replace files the user never named.
    Report(errors, messages.folderNotCreated, commandLine.outputFolder);
    commandLine.hasOutputFolder = false;
    return kExitFailure;
  }

  int status = kExitSuccess;
  std::vector<ClaimedOutput> claimed;
  for (const Source& source : sources) {
    if (!source.found) {
      Report(errors, messages.sourceNotFound, *source.path);
      status = kExitFailure;
      continue;
    }
    const std::string output = OutputPath(commandLine, *source.path);
    const KnownFile outputFile(output);

    const auto earlier = std::find_if(claimed.begin(), claimed.end(), [&](const auto& claim) {
      return claim.output.SameAs(outputFile);
    });
    if (earlier != claimed.end()) {
      // The same file named twice is converted once; another source would replace its output.
      if (earlier->source->file.SameAs(source.file)) continue;
      Report(errors, messages.outputTaken, *source.path);
      status = kExitFailure;
      continue;
    }
    // Its own source is left to the conversion, which skips an empty source before it looks.
    const bool replacesOtherSource =
        outputFile.hasIdentity && std::any_of(sources.begin(), sources.end(), [&](const auto& s) {
          return s.file.hasIdentity && s.file.identity == outputFile.identity &&
                 !s.file.SameAs(source.file);
        });
    if (replacesOtherSource) {
      Report(errors, messages.outputIsSource, output);
      status = kExitFailure;
      continue;
    }

    const ConversionResult result = ConvertFile(templates, source.path->c_str(), output.c_str());
    if (Claims(result)) claimed.push_back({KnownFile(output), &source});
    switch (result) {
      case ConversionResult::Converted:
      case ConversionResult::SkippedBigEndian:
      case ConversionResult::SkippedEmpty:
        continue;
      case ConversionResult::SkippedNoSource:  // it was there when the batch began
        Report(errors, messages.sourceNotFound, *source.path);
        break;
      case ConversionResult::SourceUnreadable:
        Report(errors, messages.sourceUnreadable, *source.path);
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

int RunKorvane(int argc, const char* const* argv, std::ostream& out, std::ostream& errors) {
  if (argc < 2) {
    errors << kUsageLine << std::flush;
    return kExitSuccess;
  }
  SelectRuntimeEncoding(RuntimeEncoding::CodePage932);
  CommandLine commandLine;
  ParseCommandLine(commandLine, argc, argv);
  switch (commandLine.request) {
    case Request::ShowHelp:
      out << kHelpText << std::flush;
      return kExitSuccess;
    case Request::ShowVersion:
      out << "Korvane " KVN_VERSION "\n" << std::flush;
      return kExitSuccess;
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
  return ConvertAll(templates, commandLine, errors);
}

}  // namespace kvn::cli
