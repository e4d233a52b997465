// The batch: templates from beside the program, then one conversion per source.
#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cli/messages.h"
#include "core/conversion.h"
#include "core/layout_marks.h"
#include "core/path_parts.h"
#include "core/platform.h"
#include "core/templates.h"
#include "core/worker_pool.h"

namespace kvn::cli {
namespace {

using platform::kSearchPathSeparator;

// The program writes code page 932 HTML.
constexpr ConversionOptions kKorvaneOutput{.encoding = OutputEncoding::CodePage932};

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

  KnownFile() = default;
  // `facts`: the look at the path already taken.
  KnownFile(std::string_view path, const platform::PathFacts& facts)
      : comparable(ComparablePath(path)),
        hasIdentity(facts.hasIdentity),
        identity(facts.identity) {}
  explicit KnownFile(const std::string& path)
      : KnownFile(path, platform::LookAtPath(path.c_str())) {}

  bool SameAs(const KnownFile& other) const {
    if (hasIdentity && other.hasIdentity) return identity == other.identity;
    return comparable == other.comparable;
  }
};

struct Source {
  const std::string* path;
  bool found;  // something stood at the path when the batch began
  KnownFile file;
  uint64_t size;  // for the memory budget; 0 where it could not be told
};

bool IdentityBefore(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.volume != b.volume ? a.volume < b.volume : a.file < b.file;
}

// The sources of the batch by identity, so that each output is checked against all of them in
// one search rather than a pass over the batch.
class SourcesByIdentity {
 public:
  explicit SourcesByIdentity(const std::vector<Source>& sources) : sources_(sources) {
    for (const Source& source : sources)
      if (source.file.hasIdentity) sorted_.push_back(&source);
    std::sort(sorted_.begin(), sorted_.end(), [](const Source* a, const Source* b) {
      return IdentityBefore(a->file.identity, b->file.identity);
    });
  }

  // Whether the output would replace a source of the batch other than `source`.
  bool ReplacesOther(const KnownFile& output, const Source& source) const {
    if (!output.hasIdentity) return false;
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), output.identity,
                               [](const Source* s, const platform::FileIdentity& identity) {
                                 return IdentityBefore(s->file.identity, identity);
                               });
    for (; at != sorted_.end() && (*at)->file.identity == output.identity; ++at)
      if (!(*at)->file.SameAs(source.file)) return true;
    return false;
  }

  const std::vector<Source>& sources() const { return sources_; }

 private:
  const std::vector<Source>& sources_;
  std::vector<const Source*> sorted_;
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

namespace {

// A source this large converts on every thread, alone; smaller ones convert side by side, one
// thread each.
constexpr uint64_t kLargeSource = 8u << 20;

// What one source of the batch comes to: the message it reports, if any.
struct Outcome {
  const Message* message = nullptr;
  const std::string* path = nullptr;  // the path the message names; it lives as long as the batch
};

// A source that is converted, and the output it is for.
struct Job {
  size_t index;  // in the batch, which is also the order of the messages
  std::string output;
  KnownFile outputFile;  // as it was when the batch began
};

// The jobs whose outputs might be one file, in batch order. They run one after the other, as in a
// serial run; different groups share no output and run side by side.
struct Group {
  std::vector<Job> jobs;
  uint64_t size = 0;
};

// Which group an output belongs to. Outputs that exist are told apart by identity; one that does
// not exist yet by its folder's identity and its name, so that two spellings of one new file
// (through a linked folder, say) land in one group.
class OutputKeys {
 public:
  // `facts`: the look at the output already taken.
  std::string KeyOf(const std::string& output, const platform::PathFacts& facts) {
    if (facts.hasIdentity) return IdentityKey("file ", facts.identity);
    const std::string_view name = FileNamePart(output);
    const std::string folder =
        name.size() < output.size() ? output.substr(0, output.size() - name.size()) : ".";
    auto known = folders_.find(folder);
    if (known == folders_.end())
      known = folders_.emplace(folder, platform::LookAtPath(folder.c_str())).first;
    if (known->second.hasIdentity) {
      std::string key = IdentityKey("in ", known->second.identity);
      key.append(name);
      // Where the system ignores the case of names, so does the key.
      if constexpr (platform::kNamesIgnoreCase) {
        for (char& c : key) c = static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c)));
      }
      return key;
    }
    std::string key("path ");
    key.append(ComparablePath(output));
    return key;
  }

 private:
  static std::string IdentityKey(std::string_view kind, const platform::FileIdentity& identity) {
    std::string key(kind);
    key.append(std::to_string(identity.volume)).append(" ");
    key.append(std::to_string(identity.file)).append(" ");
    return key;
  }

  // The outputs of a batch mostly share one or a few folders: each is looked at once.
  std::map<std::string, platform::PathFacts> folders_;
};

// Converts one group in its order, with the checks a serial run makes for each source; each
// conversion takes the threads `admission` gives it.
void ConvertGroup(const TemplateSet& templates, const Group& group,
                  const SourcesByIdentity& sources, std::vector<Outcome>& outcomes,
                  Admission& admission) {
  const MessageSet& messages = ConsoleMessages();
  std::vector<ClaimedOutput> claimed;
  for (size_t j = 0; j < group.jobs.size(); ++j) {
    const Job& job = group.jobs[j];
    const Source& source = sources.sources()[job.index];
    Outcome& outcome = outcomes[job.index];
    // The conversion itself never throws; the checks around it may run out of memory too, which
    // fails this source alone.
    try {
      // The first output of a group is as the batch found it; a later one may have been written
      // by an earlier job since.
      std::optional<KnownFile> now;
      const KnownFile& outputFile = j == 0 ? job.outputFile : now.emplace(job.output);
      const auto earlier = std::find_if(claimed.begin(), claimed.end(), [&](const auto& claim) {
        return claim.output.SameAs(outputFile);
      });
      if (earlier != claimed.end()) {
        // The same file named twice is converted once; another source would replace its output.
        if (!earlier->source->file.SameAs(source.file))
          outcome = {&messages.outputTaken, source.path};
        continue;
      }
      // Its own source is left to the conversion, which skips an empty source before it looks.
      if (sources.ReplacesOther(outputFile, source)) {
        outcome = {&messages.outputIsSource, &job.output};
        continue;
      }

      const ConversionResult result = ConvertFile(templates, source.path->c_str(),
                                                  job.output.c_str(), kKorvaneOutput, admission);
      switch (result) {
        case ConversionResult::Converted:
        case ConversionResult::SkippedBigEndian:
        case ConversionResult::SkippedEmpty:
          break;
        case ConversionResult::SkippedNoSource:  // it was there when the batch began
          outcome = {&messages.sourceNotFound, source.path};
          break;
        case ConversionResult::SourceUnreadable:
          outcome = {&messages.sourceUnreadable, source.path};
          break;
        case ConversionResult::OutputNotWritable:
        case ConversionResult::WriteFailed:
          outcome = {&messages.outputNotWritten, &job.output};
          break;
        case ConversionResult::OutputIsSource:
          outcome = {&messages.outputIsSource, &job.output};
          break;
      }
      // Only a later job of the group can meet the claim again.
      if (Claims(result) && j + 1 < group.jobs.size())
        claimed.push_back({KnownFile(job.output), &source});
    } catch (const std::bad_alloc&) {
      if (outcome.message == nullptr) outcome = {&messages.sourceUnreadable, source.path};
    }
  }
}

// Sources this small take no part in the memory budget while no larger one is in flight: they are
// most of a batch of many files, and each goes ahead without a lock.
constexpr uint64_t kLightSource = 1u << 20;

// The memory budget of a parallel batch. A conversion holds about three times its source in
// memory, so a larger source starts only while the sources in flight stay within the budget: the
// largest source alone may always run, and each further thread adds a few MiB. A large source
// takes all of it and converts alone, on every thread. Conversions enter with the size they
// opened, so a source that grew since the batch looked at it waits for its room as well. One that
// ran out of memory beside others enters again alone: it goes before every other waiting one, and
// starts once nothing else runs.
class BatchBudget final : public Admission {
 public:
  BatchBudget(uint64_t largest, unsigned threads)
      : threads_(threads), budget_(largest + uint64_t{threads - 1} * (5u << 20)) {}

  AdmissionTicket Enter(uint64_t sourceSize) override {
    AdmissionTicket ticket;
    const bool light = sourceSize <= kLightSource;
    if (light) {
      // Counted before the look at heavy_, which EnterAlone raises before it counts: one of the
      // two sees the other.
      running_.fetch_add(1);
      if (heavy_.load() == 0) return ticket;
      LeaveFreeLane();
    }
    const bool large = sourceSize >= kLargeSource;
    ticket.share = large ? budget_ : sourceSize;
    ticket.counted = true;
    ticket.heavy = !light;
    if (large) ticket.threads = threads_;
    std::unique_lock<std::mutex> guard(lock_);
    if (ticket.heavy) heavy_.fetch_add(1);
    roomMade_.wait(guard, [&] {
      return !alone_ && waitingAlone_ == 0 &&
             (inFlight_ == 0 || inFlight_ + ticket.share <= budget_);
    });
    inFlight_ += ticket.share;
    running_.fetch_add(1);
    return ticket;
  }

  AdmissionTicket EnterAlone(uint64_t) override {
    AdmissionTicket ticket;
    ticket.alone = ticket.counted = ticket.heavy = true;
    std::unique_lock<std::mutex> guard(lock_);
    heavy_.fetch_add(1);
    ++waitingAlone_;
    roomMade_.wait(guard, [&] { return !alone_ && running_.load() == 0; });
    --waitingAlone_;
    alone_ = true;
    running_.fetch_add(1);
    return ticket;
  }

  void Leave(const AdmissionTicket& ticket) override {
    if (!ticket.counted) {
      LeaveFreeLane();
      return;
    }
    {
      const std::lock_guard<std::mutex> guard(lock_);
      inFlight_ -= ticket.share;
      running_.fetch_sub(1);
      if (ticket.heavy) heavy_.fetch_sub(1);
      if (ticket.alone) alone_ = false;
    }
    roomMade_.notify_all();
  }

 private:
  void LeaveFreeLane() {
    running_.fetch_sub(1);
    // A conversion may be waiting to run alone.
    if (heavy_.load() == 0) return;
    { const std::lock_guard<std::mutex> guard(lock_); }
    roomMade_.notify_all();
  }

  const unsigned threads_;
  const uint64_t budget_;
  // Larger sources admitted or waiting; while there is one, light sources join the budget too.
  std::atomic<unsigned> heavy_{0};
  std::atomic<unsigned> running_{0};  // every conversion admitted and not yet gone
  std::mutex lock_;
  std::condition_variable roomMade_;
  uint64_t inFlight_ = 0;      // of the conversions within the budget
  bool alone_ = false;         // a conversion runs alone
  unsigned waitingAlone_ = 0;  // conversions waiting to run alone, which go before any other
};

// One conversion at a time, each on every thread.
class AllThreads final : public Admission {
 public:
  explicit AllThreads(unsigned threads) : threads_(threads) {}
  AdmissionTicket Enter(uint64_t) override { return AdmissionTicket{threads_, true}; }
  AdmissionTicket EnterAlone(uint64_t) override { return AdmissionTicket{1, true}; }
  void Leave(const AdmissionTicket&) override {}

 private:
  const unsigned threads_;
};

// Runs the groups on `threads` workers, within the memory budget, and reports the outcomes in
// batch order as they become known. Fewer workers than asked may start; the caller's thread is
// one of them.
int RunGroups(const TemplateSet& templates, const std::vector<Group>& groups,
              const SourcesByIdentity& sources, std::vector<Outcome>& outcomes,
              std::vector<bool>& settled, unsigned threads, std::ostream& errors) {
  int status = kExitSuccess;
  size_t reported = 0;
  const auto reportSettled = [&] {
    for (; reported < outcomes.size() && settled[reported]; ++reported) {
      if (outcomes[reported].message == nullptr) continue;
      Report(errors, *outcomes[reported].message, *outcomes[reported].path);
      status = kExitFailure;
    }
  };

  if (threads <= 1 || groups.size() <= 1) {
    AllThreads admission(threads);
    for (const Group& group : groups) {
      ConvertGroup(templates, group, sources, outcomes, admission);
      for (const Job& job : group.jobs) settled[job.index] = true;
      reportSettled();
    }
    reportSettled();
    return status;
  }

  // Whichever worker settles a group reports what has become reportable, so no thread waits to
  // be told.
  std::mutex reportLock;
  const auto settle = [&](const Group& group) {
    const std::lock_guard<std::mutex> guard(reportLock);
    for (const Job& job : group.jobs) settled[job.index] = true;
    reportSettled();
  };

  uint64_t largest = 0;
  for (const Group& group : groups) largest = std::max(largest, group.size);
  BatchBudget budget(largest, threads);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (;;) {
      const size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= groups.size()) return;
      ConvertGroup(templates, groups[index], sources, outcomes, budget);
      settle(groups[index]);
    }
  };
  {
    const std::lock_guard<std::mutex> guard(reportLock);
    reportSettled();  // the sources that were missing from the start
  }
  std::vector<std::thread> workers;
  StartThreads(workers, std::min<size_t>(threads, groups.size()) - 1, work);
  work();
  for (std::thread& worker : workers) worker.join();
  reportSettled();
  return status;
}

}  // namespace

namespace {

// Below this many sources the looks at them are not worth a thread.
constexpr size_t kLooksPerThread = 256;

// Calls `task` with every index below `count`, on up to `threads` threads (the caller's among
// them, and as many others as can start), a run of indices at a time. An exception from a task
// stops the rest and is thrown again on the caller's thread.
template <typename Task>
void ForEachIndex(size_t count, unsigned threads, const Task& task) {
  constexpr size_t kRun = 64;
  std::atomic<size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      for (size_t first; (first = next.fetch_add(kRun, std::memory_order_relaxed)) < count;) {
        for (size_t i = first; i < std::min(count, first + kRun); ++i) task(i);
      }
    } catch (...) {
      next.store(count, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> guard(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  StartThreads(workers, std::min<size_t>(threads, count / kLooksPerThread + 1) - 1, work);
  work();
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

// A source as the batch found it, and its output.
struct Looked {
  platform::PathFacts source;
  std::string output;
  platform::PathFacts outputFacts;
  KnownFile sourceFile, outputFile;
  bool outOfMemory = false;  // a look could not be taken for want of memory
};

int PlanAndConvert(const TemplateSet& templates, CommandLine& commandLine, std::ostream& errors) {
  const MessageSet& messages = ConsoleMessages();
  const unsigned threads = commandLine.threads != 0
                               ? commandLine.threads
                               : std::max(1u, std::thread::hardware_concurrency());
  // Every source is looked at before anything is written, so that no output of the batch can
  // replace a source named later in it. The looks take most of the planning of a batch of many
  // files, and none depends on another: they run side by side.
  std::vector<Looked> looks(commandLine.inputs.size());
  ForEachIndex(looks.size(), threads, [&](size_t i) {
    const std::string& path = commandLine.inputs[i];
    try {
      looks[i].source = platform::LookAtPath(path.c_str());
      looks[i].sourceFile = KnownFile(path, looks[i].source);
    } catch (const std::bad_alloc&) {
      looks[i].outOfMemory = true;
    }
  });
  std::vector<Source> sources;
  sources.reserve(looks.size());
  bool anyFound = false;
  for (size_t i = 0; i < looks.size(); ++i) {
    const bool found = looks[i].source.kind != platform::PathKind::Nothing && !looks[i].outOfMemory;
    anyFound = anyFound || found;
    sources.push_back(
        {&commandLine.inputs[i], found, std::move(looks[i].sourceFile), looks[i].source.size});
  }

  const char* folder = commandLine.outputFolder.c_str();
  if (anyFound && commandLine.hasOutputFolder && !platform::PathExists(folder) &&
      !platform::CreateFolder(folder)) {
    // Beside their sources the outputs could replace files the user never named.
    Report(errors, messages.folderNotCreated, commandLine.outputFolder);
    commandLine.hasOutputFolder = false;
    return kExitFailure;
  }

  // The outputs are looked at once their folder is there: a look at a name that the system has
  // seen missing from a folder needs no lock on the folder, which the outputs being made there
  // hold in turn.
  ForEachIndex(looks.size(), threads, [&](size_t i) {
    if (!sources[i].found) return;
    Looked& look = looks[i];
    try {
      look.output = OutputPath(commandLine, commandLine.inputs[i]);
      look.outputFacts = platform::LookAtPath(look.output.c_str());
      look.outputFile = KnownFile(look.output, look.outputFacts);
    } catch (const std::bad_alloc&) {
      look.outOfMemory = true;
    }
  });

  // Sort the sources into groups by output, in batch order.
  std::vector<Outcome> outcomes(sources.size());
  std::vector<bool> settled(sources.size(), false);
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> groupOfKey;
  OutputKeys keys;
  for (size_t i = 0; i < sources.size(); ++i) {
    Looked& look = looks[i];
    if (!sources[i].found || look.outOfMemory) {
      outcomes[i] = {look.outOfMemory ? &messages.sourceUnreadable : &messages.sourceNotFound,
                     sources[i].path};
      settled[i] = true;
      continue;
    }
    const auto [entry, added] =
        groupOfKey.try_emplace(keys.KeyOf(look.output, look.outputFacts), groups.size());
    if (added) groups.emplace_back();
    Group& group = groups[entry->second];
    group.jobs.push_back({i, std::move(look.output), std::move(look.outputFile)});
    group.size = std::max(group.size, sources[i].size);
  }
  return RunGroups(templates, groups, SourcesByIdentity(sources), outcomes, settled, threads,
                   errors);
}

}  // namespace

int ConvertAll(const TemplateSet& templates, CommandLine& commandLine, std::ostream& errors) {
  try {
    return PlanAndConvert(templates, commandLine, errors);
  } catch (const std::bad_alloc&) {
    // Only the planning can get here, before any source was converted or reported (the
    // conversions fail one by one): no source could be converted.
    for (const std::string& source : commandLine.inputs)
      Report(errors, ConsoleMessages().sourceUnreadable, source);
    return kExitFailure;
  }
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
