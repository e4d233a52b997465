#include "cli/stale_parts.h"

#include <algorithm>
#include <string_view>

#include "cli/messages.h"
#include "core/parts.h"
#include "core/path_parts.h"

namespace kvn::cli {
namespace {

std::string FolderPrefix(const std::string& path) {
  return path.substr(0, path.size() - FileNamePart(path).size());
}

}  // namespace

const StaleParts::Folder& StaleParts::Listed(const std::string& prefix) {
  Folder* folder = nullptr;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    std::unique_ptr<Folder>& slot = folders_[prefix];
    if (!slot) slot = std::make_unique<Folder>();
    folder = slot.get();
  }
  // Outside the lock: the threads writing to other folders need not wait for this one.
  std::call_once(folder->listed, [&] {
    std::vector<platform::FolderEntry> entries;
    // A folder that cannot be read through leaves nothing to remove, as no part can be told.
    if (!list_(prefix.empty() ? "." : prefix.c_str(), entries)) return;
    std::string page;
    for (const platform::FolderEntry& entry : entries) {
      if (entry.unnamed) continue;  // shown, not named: no path of this run reaches it
      if (FirstPageOfPart(entry.name, page)) folder->partsByPage[page].push_back(entry.name);
      if (entry.kind == platform::EntryKind::Folder ||
          entry.kind == platform::EntryKind::LinkedFolder)
        continue;
      std::string own = ReplaceExtension(entry.name, ".html");
      // A file that would be its own page is never converted (a page may not replace its
      // source), so it has no page to keep: a part of an earlier run beside its source, say.
      if (own == entry.name) continue;
      if (FirstPageOfPart(own, page)) folder->namesByPart[std::move(own)].push_back(entry.name);
    }
  });
  return *folder;
}

void StaleParts::Remove(const std::string& output, uint64_t parts, const std::string& sourcePath,
                        const SourcesByIdentity& sources, Outcome& outcome,
                        std::string& failedPath) {
  const std::string_view firstName = FileNamePart(output);
  const std::string prefix = FolderPrefix(output);
  const Folder& folder = Listed(prefix);
  const auto found = folder.partsByPage.find(firstName);
  if (found == folder.partsByPage.end()) return;
  // A file beside the source whose own page has the part's name: that is the page of a
  // collection named like a part. Its folder is listed only when needed.
  const std::string sourcePrefix = FolderPrefix(sourcePath);
  const Folder* sourceFolder = nullptr;
  const auto isPageOfOther = [&](const std::string& name) {
    if (sourceFolder == nullptr) sourceFolder = &Listed(sourcePrefix);
    return sourceFolder->namesByPart.count(name) != 0;
  };
  for (const std::string& name : found->second) {
    uint64_t part = 0;
    if (!IsPartName(firstName, name, part)) continue;
    const std::string path = prefix + name;
    if (part <= parts && PartPath(output, part, parts) == path) continue;
    const platform::PathFacts facts = platform::LookAtPath(path.c_str());
    if (facts.kind != platform::PathKind::File) continue;
    const KnownFile file(path, facts);
    if (sources.Holds(file) || isPageOfOther(name)) continue;
    if (platform::RemoveFile(path.c_str()) || outcome.message != nullptr) continue;
    failedPath = path;
    outcome = {&ConsoleMessages().stalePartNotRemoved, &failedPath, platform::LastFailure()};
  }
}

}  // namespace kvn::cli
