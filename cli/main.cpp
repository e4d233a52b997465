// Korvane: converts the collection files named on the command line into HTML files.
#include <iostream>

#include "cli/batch.h"
#include "core/platform.h"

int main(int argc, char* argv[]) {
  kvn::platform::RemoveTemporariesOnSignal();
  kvn::platform::GuardMappedSources();
  kvn::platform::ReturnLargeBlocksWhenFreed();
  return kvn::cli::RunKorvane(argc, argv, std::cout, std::cerr);
}
