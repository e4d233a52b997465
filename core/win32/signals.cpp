// The program's signals and standard streams on Windows, where nothing needs setting up.
#include "core/platform.h"

namespace kvn::platform {

// Files are reached through handles, which never take the place of a missing standard handle:
// a write to a stream the process lacks fails and lands in no file.
bool OpenMissingStandardStreams() {
  return true;
}

// Ctrl+C and the closing of the console end the process without a word to it here yet.
void RemoveTemporariesOnSignal() {}

// Nothing to do: a write to a pipe whose reader has gone, or to a full disk, fails with an error
// here, and no signal ends the process.
void FailWritesRatherThanSignal() {}

}  // namespace kvn::platform
