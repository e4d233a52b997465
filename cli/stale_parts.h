// The parts an earlier run left beside the pages a batch writes as parts: each folder is listed
// at most once in a run, when a page first needs it, and the listing is shared by the batch's
// threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/batch_plan.h"
#include "core/platform.h"

namespace kvn::cli {

class StaleParts {
 public:
  using Lister = std::function<bool(const char* path, std::vector<platform::FolderEntry>&)>;

  explicit StaleParts(Lister list = platform::ListFolder) : list_(std::move(list)) {}

  // After the page at `output`, of the source at `sourcePath`, was written in `parts` parts: the
  // parts of an earlier run of the same page that this one did not write (beyond its count, or of
  // another width) are removed. Only names of the scheme go, only files, never a source of the
  // batch, and never one that a file beside the source (a file other than the part) has as its
  // own page. The first that cannot go is told in `outcome`, its path kept in `failedPath`; the
  // others are still tried. The parts this run writes need not be in the listing: only an
  // earlier run's are stale.
  void Remove(const std::string& output, uint64_t parts, const std::string& sourcePath,
              const SourcesByIdentity& sources, Outcome& outcome, std::string& failedPath);

 private:
  struct Folder {
    std::once_flag listed;
    // The names of the scheme's parts from 2 on, by the name of their first page.
    std::map<std::string, std::vector<std::string>, std::less<>> partsByPage;
    // The names of the files whose page (their extension replaced by ".html") has a part's name,
    // by that name.
    std::map<std::string, std::vector<std::string>, std::less<>> namesByPart;
  };

  // The folder at `prefix` (a path up to its separator, or "" for the working folder), listed.
  const Folder& Listed(const std::string& prefix);

  Lister list_;
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<Folder>, std::less<>> folders_;
};

}  // namespace kvn::cli
