// Runs a batch's plan: each group in its order with the checks a serial run makes, the groups on
// the pool's threads, the messages in batch order as they become known.
#include "cli/batch_run.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/batch_budget.h"
#include "cli/batch_plan.h"
#include "cli/messages.h"
#include "cli/paths.h"
#include "cli/run_index.h"
#include "cli/source_tree.h"
#include "cli/stale_parts.h"
#include "core/conversion.h"
#include "core/path_parts.h"
#include "core/platform.h"
#include "core/worker_pool.h"

namespace kvn::cli {
namespace {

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

// What a conversion's result reports.
Outcome OutcomeOf(ConversionResult result, const ConversionDetails& details, const Source& source,
                  const Job& job) {
  const MessageSet& messages = ConsoleMessages();
  switch (result) {
    case ConversionResult::Converted:
    case ConversionResult::SkippedEmpty:
      return {};
    case ConversionResult::SkippedBigEndian:
      return {&messages.sourceBigEndian, source.path, {}, true};
    case ConversionResult::SkippedNoSource:  // it was there when the batch began
      return {&messages.sourceNotFound, source.path, {}};
    case ConversionResult::SourceUnreadable:
      return {&messages.sourceUnreadable, source.path, details.reason};
    case ConversionResult::OutputNotWritable:
    case ConversionResult::WriteFailed:
      return {&messages.outputNotWritten, &job.output, details.reason};
    case ConversionResult::OutputIsSource:
      return {&messages.sourceIsOwnOutput, source.path, {}};
  }
  return {};
}

// The file that standard output writes to, where the run writes a page there ("-"): a page put in
// its place would leave that page in a file that no longer has a name.
bool IsStandardOutput(const KnownFile& output, const platform::FileIdentity* standardOutput) {
  return standardOutput != nullptr && output.hasIdentity && output.identity == *standardOutput;
}

// Converts one group in its order, with the checks a serial run makes for each source; each
// conversion takes the threads `admission` gives it. With `details` (one a source), each page
// written tells its own there and is marked in `written`.
void ConvertGroup(const TemplateSet& templates, const ConversionOptions& options,
                  const Group& group, const SourcesByIdentity& sources,
                  std::vector<Outcome>& outcomes, std::vector<std::string>& partPaths,
                  Admission& admission, std::vector<ConversionDetails>& details,
                  std::vector<char>& written, const platform::FileIdentity* standardOutput,
                  StaleParts& staleParts) {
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
          outcome = {&messages.outputTaken, source.path, {}};
        continue;
      }
      // Its own source is left to the conversion, which skips an empty source before it looks.
      if (sources.ReplacesOther(outputFile, source)) {
        outcome = {&messages.outputIsOtherSource, source.path, {}};
        continue;
      }
      if (IsStandardOutput(outputFile, standardOutput)) {
        outcome = {&messages.pageIsStandardOutput, source.path, {}};
        continue;
      }
      ConversionDetails ownDetails;
      ConversionDetails& told = details.empty() ? ownDetails : details[job.index];
      told.wantTitles = !details.empty();  // for the index alone
      // The batch's look at an output where nothing stood is the output's own: on tmpfs each look
      // at a missing name holds the folder against the other threads' links.
      if (j == 0 && job.outputMissing) platform::SawNothingAt(job.output);
      const ConversionResult result =
          ConvertFile(templates, source.path->c_str(), job.output.c_str(), options, admission,
                      source.size, &told);
      platform::SawNothingAt({});
      outcome = OutcomeOf(result, told, source, job);
      if (outcome.path == &job.output && !told.failedPart.empty()) {
        partPaths[job.index] = told.failedPart;
        outcome.path = &partPaths[job.index];
      }
      if (!details.empty() && result == ConversionResult::Converted) written[job.index] = true;
      if (result == ConversionResult::Converted && options.split != 0)
        staleParts.Remove(job.output, told.parts, *source.path, sources, outcome,
                          partPaths[job.index]);
      // Only a later job of the group can meet the claim again.
      if (Claims(result) && j + 1 < group.jobs.size())
        claimed.push_back({KnownFile(job.output), &source});
    } catch (const std::bad_alloc&) {
      if (outcome.message == nullptr)
        outcome = {&messages.sourceUnreadable, source.path,
                   platform::Failure{platform::FailureKind::NoMemory, 0}};
    }
  }
}

MessageTail FollowUps(const Outcome& outcome) {
  MessageTail lines = ReasonLine(outcome.reason);
  if (outcome.seeHelp) lines.Append(ConsoleFollowUps().seeHelp);
  return lines;
}

// Reports the outcomes in batch order: each once it and all before it are settled. Whichever
// thread settles a group reports what has become reportable, so no thread waits to be told.
class InOrderReport {
 public:
  InOrderReport(const BatchPlan& plan, std::ostream& errors)
      : outcomes_(plan.outcomes), settled_(plan.sources.size(), true), errors_(errors) {
    for (const Group& group : plan.groups)
      for (const Job& job : group.jobs) settled_[job.index] = false;
    const std::lock_guard<std::mutex> guard(lock_);
    ReportSettled();  // the sources that were left out from the start
  }

  void Settle(const Group& group) {
    const std::lock_guard<std::mutex> guard(lock_);
    for (const Job& job : group.jobs) settled_[job.index] = true;
    ReportSettled();
  }

  int status() const { return status_; }

 private:
  void ReportSettled() {
    for (; reported_ < outcomes_.size() && settled_[reported_]; ++reported_) {
      const Outcome& outcome = outcomes_[reported_];
      if (outcome.message == nullptr) continue;
      Report(errors_, *outcome.message, *outcome.path, FollowUps(outcome));
      if (!outcome.warning) status_ = kExitFailure;
    }
  }

  const std::vector<Outcome>& outcomes_;
  std::vector<bool> settled_;
  std::ostream& errors_;
  std::mutex lock_;
  size_t reported_ = 0;
  int status_ = kExitSuccess;
};

// Sources below this size are converted on one thread each (as the conversion decides): a batch
// of them makes files more than it converts.
constexpr uint64_t kSmallSource = 4 << 20;

// The threads a batch of small sources runs on: no more than the file system of the first output
// makes files on side by side.
unsigned FileMakingThreads(const BatchPlan& plan, uint64_t largest, unsigned threads) {
  if (plan.groups.empty() || largest >= kSmallSource) return threads;
  const std::string& output = plan.groups.front().jobs.front().output;
  const std::string_view name = FileNamePart(output);
  const std::string folder =
      name.size() < output.size() ? output.substr(0, output.size() - name.size()) : ".";
  const unsigned worth = platform::FileMakersWorthIn(folder.c_str());
  return worth == 0 ? threads : std::min(threads, worth);
}

// Runs the groups on the caller's thread and the pool's, within the memory budget where groups
// run side by side, and reports the outcomes in batch order as they become known.
int RunGroups(const TemplateSet& templates, const ConversionOptions& options, BatchPlan& plan,
              WorkerPool& pool, unsigned threads, std::vector<ConversionDetails>& details,
              std::vector<char>& written, const platform::FileIdentity* standardOutput,
              std::ostream& errors) {
  InOrderReport report(plan, errors);
  uint64_t largest = 0;
  for (const Group& group : plan.groups) largest = std::max(largest, group.size);
  const unsigned making = FileMakingThreads(plan, largest, threads);
  // As many groups to a thread as start no more than `making` threads.
  Spread spread;
  if (making < threads) spread.perThread = (plan.groups.size() + making - 1) / making;
  threads = making;
  platform::ExpectOutputThreads(threads);
  AllThreads oneByOne(threads);
  std::optional<BatchBudget> budget;
  if (threads > 1 && plan.groups.size() > 1) budget.emplace(largest, threads);
  Admission& admission = budget ? static_cast<Admission&>(*budget) : oneByOne;
  const SourcesByIdentity sources(plan.sources);
  StaleParts staleParts;
  pool.ParallelFor(
      plan.groups.size(),
      [&](size_t g) {
        ConvertGroup(templates, options, plan.groups[g], sources, plan.outcomes, plan.partPaths,
                     admission, details, written, standardOutput, staleParts);
        report.Settle(plan.groups[g]);
      },
      spread);
  return report.status();
}

// Beside their sources the outputs could replace files the user never named: no folder, no
// conversion.
bool MakeOutputFolder(CommandLine& commandLine, std::ostream& errors) {
  if (!commandLine.hasOutputFolder || MakeFolders(commandLine.outputFolder)) return true;
  Report(errors, ConsoleMessages().folderNotCreated, commandLine.outputFolder,
         ReasonLine(platform::LastFailure()));
  commandLine.hasOutputFolder = false;
  return false;
}

// The folders of a tree's pages under the output folder, each made once; one that cannot be made
// is reported, and the pages meant for it fail as they are written.
void MakeSubfolders(const BatchPlan& plan, const CommandLine& commandLine, std::ostream& errors) {
  if (!commandLine.hasOutputFolder) return;
  std::vector<std::string_view> done;
  for (size_t i = 0; i < commandLine.subfolders.size() && i < plan.sources.size(); ++i) {
    const std::string& subfolder = commandLine.subfolders[i];
    if (!plan.sources[i].found || subfolder.empty()) continue;
    if (std::find(done.begin(), done.end(), subfolder) != done.end()) continue;
    done.push_back(subfolder);
    std::string failed;
    platform::NoteFailure(platform::Failure{});
    if (!MakeSubfolder(commandLine.outputFolder, subfolder, failed)) {
      Report(errors, ConsoleMessages().folderNotCreated, failed,
             ReasonLine(platform::LastFailure()));
    }
  }
}

// Writes the run's index of the pages written, in batch order; never over a source of the run
// or one of its pages. False when it was not written.
bool WriteIndex(const IndexTemplates& index, const ConversionOptions& options,
                const CommandLine& commandLine, const BatchPlan& plan,
                const std::vector<ConversionDetails>& details, const std::vector<char>& written,
                const platform::FileIdentity* standardOutput, std::ostream& errors) {
  const MessageSet& messages = ConsoleMessages();
  const std::string folder = IndexFolder(commandLine);
  const std::string path =
      folder.empty() ? std::string("index.html") : JoinPath(folder, "index.html");
  const KnownFile indexFile(path);
  if (IsStandardOutput(indexFile, standardOutput)) {
    Report(errors, messages.indexIsStandardOutput, path);
    return false;
  }
  for (const Source& source : plan.sources) {
    if (source.found && source.file.SameAs(indexFile)) {
      Report(errors, messages.outputIsSource, path);
      return false;
    }
  }
  std::vector<const Job*> jobOf(plan.sources.size(), nullptr);
  for (const Group& group : plan.groups)
    for (const Job& job : group.jobs) jobOf[job.index] = &job;
  std::vector<IndexEntry> entries;
  for (size_t i = 0; i < plan.sources.size(); ++i) {
    if (!written[i] || jobOf[i] == nullptr) continue;
    if (KnownFile(jobOf[i]->output).SameAs(indexFile)) {
      Report(errors, messages.indexIsPage, path);
      return false;
    }
    entries.push_back({RelativeToIndex(folder, jobOf[i]->output),
                       FileNameStem(*plan.sources[i].path), &details[i]});
  }
  platform::NoteFailure(platform::Failure{});
  if (WriteRunIndex(path.c_str(), index, entries, options.encoding)) return true;
  Report(errors, messages.outputNotWritten, path, ReasonLine(platform::LastFailure()));
  return false;
}

// Below this many files the looks at them are not worth a thread.
constexpr size_t kLooksPerThread = 256;

int PlanAndRun(const TemplateSet& templates, const ConversionOptions& options,
               CommandLine& commandLine, const IndexTemplates* index, std::ostream& errors) {
  const unsigned threads = commandLine.threads != 0
                               ? commandLine.threads
                               : std::max(1u, std::thread::hardware_concurrency());
  WorkerPool pool(threads - 1);  // the caller's thread is one of the batch's
  // The looks take most of the planning of a batch of many files: they run side by side.
  const LookLoop looks = [&pool](size_t count, const std::function<void(size_t)>& body) {
    pool.ParallelFor(count, body, Spread{64, kLooksPerThread});
  };
  BatchPlan plan = LookAtSources(commandLine.inputs, looks, commandLine.inputFacts);
  if (commandLine.unnamable.size() == commandLine.inputs.size()) {
    // What such a name turned into is no file of the user's, whatever stands there.
    plan.anyFound = false;
    for (size_t i = 0; i < plan.sources.size(); ++i) {
      if (commandLine.unnamable[i]) {
        plan.sources[i].found = false;
        plan.outcomes[i] = {&ConsoleMessages().sourceUnnamable, &commandLine.inputs[i], {}};
      }
      plan.anyFound = plan.anyFound || plan.sources[i].found;
    }
  }
  if (plan.anyFound && !MakeOutputFolder(commandLine, errors)) return kExitFailure;
  MakeSubfolders(plan, commandLine, errors);
  GroupByOutput(plan, commandLine, looks);
  std::vector<ConversionDetails> details(index != nullptr ? plan.sources.size() : 0);
  std::vector<char> written(details.size(), false);
  platform::FileIdentity standardOutputFile;
  const platform::FileIdentity* standardOutput =
      commandLine.standardInput && platform::GetStandardOutputIdentity(standardOutputFile)
          ? &standardOutputFile
          : nullptr;
  const int status =
      RunGroups(templates, options, plan, pool, threads, details, written, standardOutput, errors);
  // A run that wrote no page keeps an earlier index, which lists pages that are still there.
  if (index == nullptr ||
      std::none_of(written.begin(), written.end(), [](char page) { return page != 0; }))
    return status;
  const bool indexed =
      WriteIndex(*index, options, commandLine, plan, details, written, standardOutput, errors);
  return indexed ? status : kExitFailure;
}

}  // namespace

int ConvertAll(const TemplateSet& templates, const ConversionOptions& options,
               CommandLine& commandLine, std::ostream& errors, const IndexTemplates* index) {
  try {
    return PlanAndRun(templates, options, commandLine, index, errors);
  } catch (const std::bad_alloc&) {
    // Only the planning can get here, before any source was converted or reported (the
    // conversions fail one by one): no source could be converted.
    for (const std::string& source : commandLine.inputs)
      Report(errors, ConsoleMessages().sourceUnreadable, source,
             ReasonLine(platform::Failure{platform::FailureKind::NoMemory, 0}));
    return kExitFailure;
  }
}

}  // namespace kvn::cli
