// Korvane with a hook that cuts its source short right after the source is mapped, so that a test
// can run the whole program on a source that shrinks while it is converted: KVN_CUT_SOURCE names
// the file and KVN_CUT_TO the size it is cut to.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cli/batch.h"
#include "core/platform.h"

namespace {

const char* gCutSource = nullptr;
off_t gCutTo = 0;

void CutSource() {
  if (::truncate(gCutSource, gCutTo) != 0) std::abort();
}

}  // namespace

int main(int argc, char* argv[]) {
  gCutSource = std::getenv("KVN_CUT_SOURCE");
  if (const char* to = std::getenv("KVN_CUT_TO")) gCutTo = std::atoll(to);
  if (gCutSource != nullptr) kvn::platform::SetMappedSourceHook(CutSource);
  kvn::platform::RemoveTemporariesOnSignal();
  kvn::platform::FailWritesRatherThanSignal();
  kvn::platform::GuardMappedSources();
  return kvn::cli::RunKorvane(argc, argv, std::cout, std::cerr);
}
