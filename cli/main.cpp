// Korvane: converts the collection files named on the command line into HTML files.
#include <iostream>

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
  return kvn::cli::RunKorvane(argc, argv, std::cout, std::cerr);
}
