// Argument parsing.
#include "cli/command_line.h"

#include <string_view>

#include "core/platform.h"

namespace kvn::cli {

void ParseCommandLine(CommandLine& commandLine, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::string_view(argument) == "-o" && i + 1 < argc) {
      const char* folder = argv[i + 1];
      // A folder that does not exist yet is fine: it is made before the first conversion.
      if (!platform::PathExists(folder) || platform::IsFolder(folder)) {
        commandLine.hasOutputFolder = true;
        commandLine.outputFolder = folder;
        ++i;
        continue;
      }
    }
    // A path the system refuses outright (too long, for one) is taken as a source too, so that
    // its conversion fails with a message instead of the argument vanishing without one.
    const platform::PathKind kind = platform::KindOfPath(argument);
    if (kind == platform::PathKind::File || kind == platform::PathKind::Unusable) {
      commandLine.inputs.emplace_back(argument);
    }
  }
}

}  // namespace kvn::cli
