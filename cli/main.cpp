// Korvane: converts the collection files named on the command line into HTML files.
#include <vector>

#include "cli/program.h"
#include "core/platform.h"

int main(int argc, char* argv[]) {
  // First of all: a file opened while one of them is missing would receive the messages.
  if (!kvn::platform::OpenMissingStandardStreams()) return kvn::cli::kExitFailure;
  kvn::platform::RemoveTemporariesOnSignal();
  kvn::platform::FailWritesRatherThanSignal();
  kvn::platform::GuardMappedSources();
  kvn::platform::ReturnLargeBlocksWhenFreed();
  kvn::platform::OpenAsManyFilesAsAllowed();
  kvn::platform::RemoveLargeReplacedOutputsApart();
  // Not argv itself: on Windows it holds look-alikes of the names typed, and no wildcards expanded.
  const std::vector<kvn::platform::ProgramArgument> arguments =
      kvn::platform::ProgramArguments(argc, argv);
  std::vector<const char*> words{argc > 0 ? argv[0] : ""};
  std::vector<bool> inexact{false};
  for (const kvn::platform::ProgramArgument& argument : arguments) {
    words.push_back(argument.text.c_str());
    inexact.push_back(!argument.exact);
  }
  return kvn::cli::RunKorvane(static_cast<int>(words.size()), words.data(),
                              kvn::platform::StandardOutputStream(),
                              kvn::platform::StandardErrorStream(), inexact);
}
