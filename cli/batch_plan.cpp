// The batch's looks at its files, the identities that tell them apart, and the groups by output.
#include "cli/batch_plan.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli/messages.h"
#include "cli/paths.h"
#include "core/parts.h"
#include "core/path_parts.h"

namespace kvn::cli {

KnownFile::KnownFile(std::string_view path, const platform::PathFacts& facts)
    : comparable(ComparablePath(path)), hasIdentity(facts.hasIdentity), identity(facts.identity) {}

KnownFile::KnownFile(const std::string& path)
    : KnownFile(path, platform::LookAtPath(path.c_str())) {}

bool KnownFile::SameAs(const KnownFile& other) const {
  if (hasIdentity && other.hasIdentity) return identity == other.identity;
  return comparable == other.comparable;
}

namespace {

bool IdentityBefore(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.volume != b.volume ? a.volume < b.volume : a.file < b.file;
}

}  // namespace

SourcesByIdentity::SourcesByIdentity(const std::vector<Source>& sources) : sources_(sources) {
  for (const Source& source : sources)
    (source.file.hasIdentity ? sorted_ : unidentified_).push_back(&source);
  std::sort(sorted_.begin(), sorted_.end(), [](const Source* a, const Source* b) {
    return IdentityBefore(a->file.identity, b->file.identity);
  });
}

bool SourcesByIdentity::ReplacesOther(const KnownFile& output, const Source& source) const {
  if (!output.hasIdentity) return false;
  auto at = std::lower_bound(sorted_.begin(), sorted_.end(), output.identity,
                             [](const Source* s, const platform::FileIdentity& identity) {
                               return IdentityBefore(s->file.identity, identity);
                             });
  for (; at != sorted_.end() && (*at)->file.identity == output.identity; ++at)
    if (!(*at)->file.SameAs(source.file)) return true;
  return false;
}

bool SourcesByIdentity::Holds(const KnownFile& file) const {
  if (file.hasIdentity) {
    const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), file.identity,
                                     [](const Source* s, const platform::FileIdentity& identity) {
                                       return IdentityBefore(s->file.identity, identity);
                                     });
    if (at != sorted_.end() && (*at)->file.identity == file.identity) return true;
  } else if (std::any_of(sorted_.begin(), sorted_.end(),
                         [&](const Source* s) { return s->file.SameAs(file); })) {
    return true;
  }
  return std::any_of(unidentified_.begin(), unidentified_.end(),
                     [&](const Source* s) { return s->file.SameAs(file); });
}

void LookInTurn(size_t count, const std::function<void(size_t)>& body) {
  for (size_t i = 0; i < count; ++i) body(i);
}

namespace {

// Which group an output belongs to. Outputs that exist are told apart by identity; one that does
// not exist yet by its folder's identity and its name, so that two spellings of one new file
// (through a linked folder, say) land in one group.
struct OutputKey {
  enum class Kind : uint8_t { File, InFolder, Path };
  Kind kind = Kind::File;
  platform::FileIdentity identity;  // of the file, or of its folder
  std::string name;                 // in the folder, or the whole path; empty for a file

  bool operator==(const OutputKey& other) const {
    return kind == other.kind && identity == other.identity && name == other.name;
  }
};

struct OutputKeyHash {
  size_t operator()(const OutputKey& key) const {
    size_t hash = std::hash<std::string_view>()(key.name);
    for (const uint64_t part :
         {uint64_t{static_cast<uint8_t>(key.kind)}, key.identity.volume, key.identity.file}) {
      hash ^= std::hash<uint64_t>()(part) + 0x9e3779b97f4a7c15u + (hash << 6) + (hash >> 2);
    }
    return hash;
  }
};

class OutputKeys {
 public:
  // `facts`: the look at the output already taken.
  OutputKey KeyOf(const std::string& output, const platform::PathFacts& facts) {
    if (facts.hasIdentity) return {OutputKey::Kind::File, facts.identity, {}};
    const std::string_view name = FileNamePart(output);
    const std::string folder =
        name.size() < output.size() ? output.substr(0, output.size() - name.size()) : ".";
    auto known = folders_.find(folder);
    if (known == folders_.end())
      known = folders_.emplace(folder, platform::LookAtPath(folder.c_str())).first;
    if (known->second.hasIdentity) {
      // Where the system ignores the case of names, so does the key.
      return {OutputKey::Kind::InFolder, known->second.identity, platform::NameCaseKey(name)};
    }
    return {OutputKey::Kind::Path, {}, ComparablePath(output)};
  }

 private:
  // The outputs of a batch mostly share one or a few folders: each is looked at once.
  std::map<std::string, platform::PathFacts> folders_;
};

// A source's output as the batch found it.
struct OutputLook {
  std::string output;
  platform::PathFacts facts;
  KnownFile file;
  bool outOfMemory = false;  // the look could not be taken for want of memory
  bool givenAgain = false;   // the source is an earlier one by another spelling: no output
};

// Where a name has another spelling (a short name on Windows), the sources that name an earlier
// source's file by the other spelling of its name are the same file given twice, though their
// pages would take other names; they are converted once, as the first. A second link to a file
// is a source of its own, and names alike are left to the groups by output.
void MarkGivenAgain(const BatchPlan& plan, std::vector<OutputLook>& looks) {
  if constexpr (!platform::kNamesHaveAliases) return;
  std::unordered_map<OutputKey, size_t, OutputKeyHash> first;
  for (size_t i = 0; i < plan.sources.size(); ++i) {
    const Source& source = plan.sources[i];
    if (!source.found || !source.file.hasIdentity || plan.outcomes[i].message != nullptr) continue;
    const auto [at, added] =
        first.try_emplace(OutputKey{OutputKey::Kind::File, source.file.identity, {}}, i);
    if (added) continue;
    const std::string& earlier = *plan.sources[at->second].path;
    if (platform::NameCaseKey(FileNamePart(earlier)) ==
        platform::NameCaseKey(FileNamePart(*source.path)))
      continue;
    looks[i].givenAgain = platform::SpellOneName(earlier.c_str(), source.path->c_str());
  }
}

// A name in a folder, by the folder's identity where it has one: the key of a file that may not
// exist yet.
class NameKeys {
 public:
  std::string Of(std::string_view path, std::string_view name) {
    const std::string_view own = FileNamePart(path);
    const std::string folder(own.size() < path.size() ? path.substr(0, path.size() - own.size())
                                                      : std::string_view("."));
    auto known = folders_.find(folder);
    if (known == folders_.end())
      known = folders_.emplace(folder, platform::LookAtPath(folder.c_str())).first;
    std::string key = known->second.hasIdentity
                          ? std::to_string(known->second.identity.volume) + " " +
                                std::to_string(known->second.identity.file) + " "
                          : "path " + ComparablePath(folder) + " ";
    key.append(name);
    return platform::NameCaseKey(key);
  }

 private:
  std::map<std::string, platform::PathFacts> folders_;
};

// With parts, a page's parts from 2 on take names of their own (core/parts.h). A source whose parts
// could land on another source's page is refused, the later of the two in batch order, as two
// outputs of one name are; and one whose parts could land on a source of the batch, as an output
// that is a source is.
void RefusePartClashes(BatchPlan& plan, const std::vector<OutputLook>& looks) {
  const auto planned = [&](size_t i) {
    return plan.sources[i].found && !looks[i].outOfMemory && !looks[i].givenAgain;
  };
  NameKeys keys;
  std::unordered_map<std::string, size_t> pages;
  for (size_t i = 0; i < looks.size(); ++i) {
    if (planned(i)) pages.try_emplace(keys.Of(looks[i].output, FileNamePart(looks[i].output)), i);
  }
  const MessageSet& messages = ConsoleMessages();
  const auto refuse = [&](size_t i, const Message& message, const std::string* path) {
    if (plan.outcomes[i].message == nullptr) plan.outcomes[i] = {&message, path, {}};
  };
  std::string first;
  for (size_t j = 0; j < looks.size(); ++j) {
    if (!planned(j)) continue;
    if (FirstPageOfPart(FileNamePart(looks[j].output), first)) {
      const auto at = pages.find(keys.Of(looks[j].output, first));
      if (at != pages.end() && !plan.sources[at->second].file.SameAs(plan.sources[j].file)) {
        const size_t later = std::max(at->second, j);
        refuse(later, messages.outputTaken, plan.sources[later].path);
      }
    }
    const std::string& source = *plan.sources[j].path;
    if (FirstPageOfPart(FileNamePart(source), first)) {
      const auto at = pages.find(keys.Of(source, first));
      if (at != pages.end() && at->second != j)
        refuse(at->second, messages.outputIsSource, &source);
    }
  }
}

}  // namespace

BatchPlan LookAtSources(const std::vector<std::string>& inputs, const LookLoop& loop,
                        const std::vector<platform::PathFacts>& known) {
  const bool looked = known.size() == inputs.size();
  BatchPlan plan;
  plan.sources.resize(inputs.size());
  plan.outcomes.resize(inputs.size());
  plan.partPaths.resize(inputs.size());
  std::vector<bool> outOfMemory(inputs.size(), false);  // apart: the looks write side by side
  loop(inputs.size(), [&](size_t i) {
    Source& source = plan.sources[i];
    source.path = &inputs[i];
    try {
      const platform::PathFacts facts = looked ? known[i] : platform::LookAtPath(inputs[i].c_str());
      source.found = facts.kind != platform::PathKind::Nothing;
      source.size = facts.size;
      source.file = KnownFile(inputs[i], facts);
    } catch (const std::bad_alloc&) {
      outOfMemory[i] = true;
      source.found = false;
    }
  });
  const MessageSet& messages = ConsoleMessages();
  for (size_t i = 0; i < inputs.size(); ++i) {
    plan.anyFound = plan.anyFound || plan.sources[i].found;
    if (plan.sources[i].found) continue;
    if (outOfMemory[i]) {
      plan.outcomes[i] = {&messages.sourceUnreadable, &inputs[i],
                          platform::Failure{platform::FailureKind::NoMemory, 0}};
    } else {
      // No option has such a name: a misspelt one, most likely.
      const bool optionLike = inputs[i].size() > 1 && inputs[i][0] == '-';
      plan.outcomes[i] = {&messages.sourceNotFound, &inputs[i], {}, false, optionLike};
    }
  }
  return plan;
}

void GroupByOutput(BatchPlan& plan, const CommandLine& commandLine, const LookLoop& loop) {
  // The outputs are looked at once their folder is there: a look at a name that the system has
  // seen missing from a folder needs no lock on the folder, which the outputs being made there
  // hold in turn.
  std::vector<OutputLook> looks(plan.sources.size());
  MarkGivenAgain(plan, looks);
  loop(looks.size(), [&](size_t i) {
    if (!plan.sources[i].found || looks[i].givenAgain) return;
    OutputLook& look = looks[i];
    try {
      const std::string_view subfolder =
          i < commandLine.subfolders.size() ? commandLine.subfolders[i] : std::string_view();
      look.output = OutputPath(commandLine, *plan.sources[i].path, subfolder);
      look.facts = platform::LookAtPath(look.output.c_str());
      look.file = KnownFile(look.output, look.facts);
    } catch (const std::bad_alloc&) {
      look.outOfMemory = true;
    }
  });

  if (commandLine.split != 0) RefusePartClashes(plan, looks);

  std::unordered_map<OutputKey, size_t, OutputKeyHash> groupOfKey;
  OutputKeys keys;
  for (size_t i = 0; i < plan.sources.size(); ++i) {
    const Source& source = plan.sources[i];
    OutputLook& look = looks[i];
    if (!source.found || look.givenAgain || plan.outcomes[i].message != nullptr) continue;
    if (look.outOfMemory) {
      plan.outcomes[i] = {&ConsoleMessages().sourceUnreadable, source.path,
                          platform::Failure{platform::FailureKind::NoMemory, 0}};
      continue;
    }
    const auto [entry, added] =
        groupOfKey.try_emplace(keys.KeyOf(look.output, look.facts), plan.groups.size());
    if (added) plan.groups.emplace_back();
    Group& group = plan.groups[entry->second];
    group.jobs.push_back({i, std::move(look.output), std::move(look.file),
                          look.facts.kind == platform::PathKind::Nothing});
    group.size = std::max(group.size, source.size);
  }
}

}  // namespace kvn::cli
