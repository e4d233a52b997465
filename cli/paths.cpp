// Path text: joined, taken apart from the end, and searched for along PATH.
#include "cli/paths.h"

#include <vector>

#include "core/path_parts.h"
#include "core/platform.h"

namespace kvn::cli {
namespace {

using platform::kSearchPathSeparator;

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && FileNamePart(path).empty();
}

bool IsSeparator(char byte) {
  return byte == '/' || (platform::kWindowsPathRules && byte == '\\');
}

// "C:", the current folder of a drive.
bool IsDrive(std::string_view path) {
  return platform::kWindowsPathRules && path.size() == 2 && path[1] == ':' &&
         FileNamePart(path).empty();
}

bool IsFile(const std::string& path) {
  return platform::PathExists(path.c_str()) && !platform::IsFolder(path.c_str());
}

}  // namespace

bool HaveFolder(const std::string& path) {
  switch (platform::KindOfPath(path.c_str())) {
    case platform::PathKind::Folder:
      return true;
    case platform::PathKind::File:
      platform::NoteFailure(platform::FailureKind::NotFolder);
      return false;
    case platform::PathKind::Nothing:
    case platform::PathKind::Unusable:  // the making tells why
      break;
  }
  return platform::CreateFolder(path.c_str()) || platform::IsFolder(path.c_str());
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  // A folder given alone is opened without the dots and spaces that end it; with a name after it,
  // they would be part of its name.
  std::string path(WithoutIgnoredEnd(folder));
  if (!path.empty() && !EndsWithSeparator(path)) path += kFolderSeparator;
  path.append(name);
  return path;
}

bool MakeFolders(const std::string& path) {
  size_t at = 0;
  // What no folder can be made of: the root, a drive, or the server and share of a network path
  // (and the "?" or "." and the drive of a "\\?\" form).
  int rootParts = 0;
  if (platform::kWindowsPathRules && path.size() >= 2 && path[1] == ':') {
    at = 2;
  } else if (platform::kWindowsPathRules && path.size() >= 2 && IsSeparator(path[0]) &&
             IsSeparator(path[1])) {
    rootParts = 2;
  }
  while (at < path.size() && IsSeparator(path[at])) ++at;
  bool afterSeparator = true;
  for (; at < path.size(); ++at) {
    const bool separator = IsSeparator(path[at]);
    const bool endsPart = separator && !afterSeparator;
    afterSeparator = separator;
    if (platform::kWindowsPathRules && platform::IsLeadByte(static_cast<unsigned char>(path[at]))) {
      ++at;  // its trail byte may look like a separator
      continue;
    }
    if (!endsPart) continue;
    if (rootParts > 0) {
      --rootParts;
      continue;
    }
    if (!HaveFolder(path.substr(0, at))) return false;
  }
  return HaveFolder(path);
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

std::string OutputPath(const CommandLine& commandLine, std::string_view sourcePath,
                       std::string_view subfolder) {
  if (!commandLine.hasOutputFolder) return ReplaceExtension(sourcePath, ".html");
  const std::string folder =
      subfolder.empty() ? commandLine.outputFolder : JoinPath(commandLine.outputFolder, subfolder);
  return ReplaceExtension(JoinPath(folder, FileNamePart(sourcePath)), ".html");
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
    while (separators < rest.size() && !IsDrive(rest.substr(0, rest.size() - separators)) &&
           FileNamePart(rest.substr(0, rest.size() - separators)).empty()) {
      ++separators;
    }
    // Leading separators stay as given: on Windows "\\server" is not "\server".
    if (separators == rest.size()) break;
    // Nor does a drive, with one separator where it had any: "C:a" is not "C:\a".
    if (IsDrive(rest.substr(0, rest.size() - separators))) {
      rest.remove_suffix(separators > 0 ? separators - 1 : 0);
      break;
    }
    rest.remove_suffix(separators);
  }
  std::string comparable(rest);
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (name != names.rbegin()) comparable += kFolderSeparator;
    comparable.append(*name);
  }
  return comparable;
}

}  // namespace kvn::cli
