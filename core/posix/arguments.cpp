// The program's arguments on POSIX: the shell has expanded them, and the bytes are the names.
#include <string>
#include <vector>

#include "core/platform.h"

namespace kvn::platform {

std::vector<ProgramArgument> ProgramArguments(int argc, char** argv) {
  std::vector<ProgramArgument> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back({argv[i], true});
  return arguments;
}

}  // namespace kvn::platform
