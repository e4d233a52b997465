// The plan of a batch: every source and every output looked at before anything is written, the
// files told apart by identity, and the sources sorted into groups by output, in batch order. It
// starts no thread: the caller says how the looks, which depend on none another, are spread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "core/platform.h"

namespace kvn::cli {

struct Message;

// A path with the identity of its file where it has one, compared by either.
struct KnownFile {
  std::string comparable;
  bool hasIdentity = false;
  platform::FileIdentity identity;

  KnownFile() = default;
  // `facts`: the look at the path already taken.
  KnownFile(std::string_view path, const platform::PathFacts& facts);
  explicit KnownFile(const std::string& path);

  bool SameAs(const KnownFile& other) const;
};

// A source as the batch found it.
struct Source {
  const std::string* path = nullptr;
  bool found = false;  // something stood at the path when the batch began
  KnownFile file;
  uint64_t size = 0;  // for the memory budget; 0 where it could not be told
};

// The sources of the batch by identity, so that each output is checked against all of them in
// one search rather than a pass over the batch.
class SourcesByIdentity {
 public:
  explicit SourcesByIdentity(const std::vector<Source>& sources);

  // Whether the output would replace a source of the batch other than `source`.
  bool ReplacesOther(const KnownFile& output, const Source& source) const;

  // Whether the file is a source of the batch.
  bool Holds(const KnownFile& file) const;

  const std::vector<Source>& sources() const { return sources_; }

 private:
  const std::vector<Source>& sources_;
  std::vector<const Source*> sorted_;
  std::vector<const Source*> unidentified_;  // told by path alone
};

// What one source of the batch comes to: the message it reports, if any.
struct Outcome {
  const Message* message = nullptr;
  const std::string* path = nullptr;  // the path the message names; it lives as long as the batch
  platform::Failure reason;           // of a failure, for the message's third line
  bool warning = false;               // the message leaves the exit status alone
  bool seeHelp = false;               // a line pointing at --help follows: it looked like an option
};

// A source that is converted, and the output it is for.
struct Job {
  size_t index;  // in the batch, which is also the order of the messages
  std::string output;
  KnownFile outputFile;        // as it was when the batch began
  bool outputMissing = false;  // nothing stood there when the batch began
};

// The jobs whose outputs might be one file, in batch order. They run one after the other, as in a
// serial run; different groups share no output and run side by side.
struct Group {
  std::vector<Job> jobs;
  uint64_t size = 0;  // of the largest source
};

struct BatchPlan {
  std::vector<Source> sources;    // in batch order
  std::vector<Outcome> outcomes;  // one a source; known from the start for those left out
  // One a source: the path of a part (core/parts.h) that its outcome may name.
  std::vector<std::string> partPaths;
  std::vector<Group> groups;  // in the batch order of their first jobs
  bool anyFound = false;
};

// Calls body(i) for every i below `count`, in any order, side by side or not.
using LookLoop = std::function<void(size_t count, const std::function<void(size_t)>& body)>;
void LookInTurn(size_t count, const std::function<void(size_t)>& body);

// The first step: looks at every source of `inputs` (which outlive the plan), so that no output of
// the batch can replace a source named later in it. `known`: the looks already taken at them, one
// for each input, or none.
BatchPlan LookAtSources(const std::vector<std::string>& inputs, const LookLoop& loop = LookInTurn,
                        const std::vector<platform::PathFacts>& known = {});

// The second step, once the output folder is there: looks at the output of each source found and
// sorts the sources into groups by output. The sources not found, and those a look could not be
// taken at for want of memory, get their outcomes and no group.
void GroupByOutput(BatchPlan& plan, const CommandLine& commandLine,
                   const LookLoop& loop = LookInTurn);

}  // namespace kvn::cli
