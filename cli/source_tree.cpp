// The walk of a source tree and the sources it yields.
#include "cli/source_tree.h"

#include <algorithm>
#include <vector>

#include "cli/messages.h"
#include "cli/paths.h"
#include "core/layout_marks.h"
#include "core/path_parts.h"
#include "core/platform.h"

namespace kvn::cli {
namespace {

struct TreeSource {
  std::string path;
  std::string subfolder;
  bool unnamable = false;  // the path shows a name that no path reaches (FolderEntry::unnamed)
};

class TreeWalk {
 public:
  TreeWalk(const CommandLine& commandLine, std::ostream& errors) : errors_(errors) {
    // The output folder may lie inside a tree: its pages are no sources.
    if (commandLine.hasOutputFolder) {
      const platform::PathFacts facts = platform::LookAtPath(commandLine.outputFolder.c_str());
      if (facts.kind == platform::PathKind::Folder && facts.hasIdentity) {
        outputFolder_ = facts.identity;
        hasOutputFolder_ = true;
      }
    }
  }

  void Walk(const std::string& root, std::vector<TreeSource>& sources) {
    visited_.clear();
    const platform::PathFacts facts = platform::LookAtPath(root.c_str());
    if (facts.hasIdentity) visited_.push_back(facts.identity);
    WalkFolder(root, std::string(), sources);
  }

  bool allRead() const { return allRead_; }

 private:
  void WalkFolder(const std::string& folder, const std::string& subfolder,
                  std::vector<TreeSource>& sources) {
    std::vector<platform::FolderEntry> entries;
    platform::NoteFailure(platform::Failure{});
    if (!platform::ListFolder(folder.c_str(), entries)) {
      Report(errors_, ConsoleMessages().folderUnreadable, folder,
             ReasonLine(platform::LastFailure()));
      allRead_ = false;
    }
    // std::string compares its bytes as unsigned char: the order is the same on every system.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const platform::FolderEntry& entry : entries) {
      // One that no path reaches fails in its place, as such an argument does.
      if (entry.kind == platform::EntryKind::File && IsCollectionName(entry.name))
        sources.push_back({JoinPath(folder, entry.name), subfolder, entry.unnamed});
    }
    for (const platform::FolderEntry& entry : entries) {
      if (entry.kind != platform::EntryKind::Folder || entry.hidden) continue;
      if (entry.unnamed) {
        Report(errors_, ConsoleMessages().folderUnnamable, JoinPath(folder, entry.name));
        allRead_ = false;
        continue;
      }
      const std::string path = JoinPath(folder, entry.name);
      const platform::PathFacts facts = platform::LookAtPath(path.c_str());
      if (facts.hasIdentity) {
        if (hasOutputFolder_ && facts.identity == outputFolder_) continue;
        // A folder met twice (a bind mount of an ancestor) would be a loop.
        if (std::find(visited_.begin(), visited_.end(), facts.identity) != visited_.end()) continue;
        visited_.push_back(facts.identity);
      }
      WalkFolder(path, JoinPath(subfolder, entry.name), sources);
      if (facts.hasIdentity) visited_.pop_back();
    }
  }

  std::ostream& errors_;
  bool hasOutputFolder_ = false;
  platform::FileIdentity outputFolder_;
  std::vector<platform::FileIdentity> visited_;  // the folders from the root down to this one
  bool allRead_ = true;
};

}  // namespace

bool IsCollectionName(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  for (std::string_view extension : {".txt", ".mlt", ".ast"}) {
    if (std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
          return FoldAsciiCase(static_cast<unsigned char>(a)) ==
                 FoldAsciiCase(static_cast<unsigned char>(b));
        }))
      return true;
  }
  return false;
}

bool ExpandSourceTrees(CommandLine& commandLine, std::ostream& errors) {
  if (commandLine.folders.empty()) return true;
  if (!commandLine.recursive) {
    for (const auto& [before, folder] : commandLine.folders)
      Report(errors, ConsoleMessages().folderWithoutTrees, folder);
    commandLine.folders.clear();
    return true;
  }
  if (commandLine.inputs.empty() && commandLine.folders.size() == 1)
    commandLine.singleTree = commandLine.folders.front().second;

  TreeWalk walk(commandLine, errors);
  std::vector<std::string> inputs;
  std::vector<std::string> subfolders;
  // An argument's mark goes where the argument goes; a tree's file has one where no path
  // reaches it.
  const bool marked = commandLine.unnamable.size() == commandLine.inputs.size();
  bool anyUnnamable = marked;
  std::vector<bool> unnamable;
  size_t next = 0;  // the first argument source not yet placed
  for (const auto& [before, folder] : commandLine.folders) {
    for (; next < before; ++next) {
      inputs.push_back(std::move(commandLine.inputs[next]));
      subfolders.emplace_back();
      unnamable.push_back(marked && commandLine.unnamable[next]);
    }
    std::vector<TreeSource> found;
    walk.Walk(folder, found);
    for (TreeSource& source : found) {
      inputs.push_back(std::move(source.path));
      subfolders.push_back(std::move(source.subfolder));
      unnamable.push_back(source.unnamable);
      anyUnnamable = anyUnnamable || source.unnamable;
    }
  }
  for (; next < commandLine.inputs.size(); ++next) {
    inputs.push_back(std::move(commandLine.inputs[next]));
    subfolders.emplace_back();
    unnamable.push_back(marked && commandLine.unnamable[next]);
  }
  // The parse's looks stand for the argument sources alone; the batch looks at a tree's again.
  if (inputs.size() != commandLine.inputs.size()) commandLine.inputFacts.clear();
  commandLine.inputs = std::move(inputs);
  commandLine.subfolders = std::move(subfolders);
  if (anyUnnamable) commandLine.unnamable = std::move(unnamable);
  commandLine.folders.clear();
  return walk.allRead();
}

bool MakeSubfolder(const std::string& outputFolder, std::string_view subfolder,
                   std::string& failed) {
  // Its levels from the end, by the rules that know a separator from a name's second byte.
  std::vector<std::string_view> levels;
  for (std::string_view rest = subfolder; !rest.empty();) {
    levels.push_back(rest);
    rest.remove_suffix(FileNamePart(rest).size());
    if (!rest.empty()) rest.remove_suffix(1);
  }
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    const std::string path = JoinPath(outputFolder, *level);
    if (HaveFolder(path)) continue;
    failed = path;
    return false;
  }
  return true;
}

}  // namespace kvn::cli
