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
Outcome OutcomeOf(ConversionResult result, const Source& source, const Job& job) {
  const MessageSet& messages = ConsoleMessages();
  switch (result) {
    case ConversionResult::Converted:
    case ConversionResult::SkippedBigEndian:
    case ConversionResult::SkippedEmpty:
      return {};
    case ConversionResult::SkippedNoSource:  // it was there when the batch began
      return {&messages.sourceNotFound, source.path};
    case ConversionResult::SourceUnreadable:
      return {&messages.sourceUnreadable, source.path};
    case ConversionResult::OutputNotWritable:
    case ConversionResult::WriteFailed:
      return {&messages.outputNotWritten, &job.output};
    case ConversionResult::OutputIsSource:
      return {&messages.outputIsSource, &job.output};
  }
  return {};
}

// Converts one group in its order, with the checks a serial run makes for each source; each
// conversion takes the threads `admission` gives it.
void ConvertGroup(const TemplateSet& templates, const ConversionOptions& options,
                  const Group& group, const SourcesByIdentity& sources,
                  std::vector<Outcome>& outcomes, Admission& admission) {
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
      const ConversionResult result =
          ConvertFile(templates, source.path->c_str(), job.output.c_str(), options, admission);
      outcome = OutcomeOf(result, source, job);
      // Only a later job of the group can meet the claim again.
      if (Claims(result) && j + 1 < group.jobs.size())
        claimed.push_back({KnownFile(job.output), &source});
    } catch (const std::bad_alloc&) {
      if (outcome.message == nullptr) outcome = {&messages.sourceUnreadable, source.path};
    }
  }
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
      if (outcomes_[reported_].message == nullptr) continue;
      Report(errors_, *outcomes_[reported_].message, *outcomes_[reported_].path);
      status_ = kExitFailure;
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
              WorkerPool& pool, unsigned threads, std::ostream& errors) {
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
  pool.ParallelFor(
      plan.groups.size(),
      [&](size_t g) {
        ConvertGroup(templates, options, plan.groups[g], sources, plan.outcomes, admission);
        report.Settle(plan.groups[g]);
      },
      spread);
  return report.status();
}

// Beside their sources the outputs could replace files the user never named: no folder, no
// conversion.
bool MakeOutputFolder(CommandLine& commandLine, std::ostream& errors) {
  const char* folder = commandLine.outputFolder.c_str();
  if (!commandLine.hasOutputFolder || platform::PathExists(folder) ||
      platform::CreateFolder(folder)) {
    return true;
  }
  Report(errors, ConsoleMessages().folderNotCreated, commandLine.outputFolder);
  commandLine.hasOutputFolder = false;
  return false;
}

// Below this many files the looks at them are not worth a thread.
constexpr size_t kLooksPerThread = 256;

int PlanAndRun(const TemplateSet& templates, const ConversionOptions& options,
               CommandLine& commandLine, std::ostream& errors) {
  const unsigned threads = commandLine.threads != 0
                               ? commandLine.threads
                               : std::max(1u, std::thread::hardware_concurrency());
  WorkerPool pool(threads - 1);  // the caller's thread is one of the batch's
  // The looks take most of the planning of a batch of many files: they run side by side.
  const LookLoop looks = [&pool](size_t count, const std::function<void(size_t)>& body) {
    pool.ParallelFor(count, body, Spread{64, kLooksPerThread});
  };
  BatchPlan plan = LookAtSources(commandLine.inputs, looks, commandLine.inputFacts);
  if (plan.anyFound && !MakeOutputFolder(commandLine, errors)) return kExitFailure;
  GroupByOutput(plan, commandLine, looks);
  return RunGroups(templates, options, plan, pool, threads, errors);
}

}  // namespace

int ConvertAll(const TemplateSet& templates, const ConversionOptions& options,
               CommandLine& commandLine, std::ostream& errors) {
  try {
    return PlanAndRun(templates, options, commandLine, errors);
  } catch (const std::bad_alloc&) {
    // Only the planning can get here, before any source was converted or reported (the
    // conversions fail one by one): no source could be converted.
    for (const std::string& source : commandLine.inputs)
      Report(errors, ConsoleMessages().sourceUnreadable, source);
    return kExitFailure;
  }
}

}  // namespace kvn::cli
