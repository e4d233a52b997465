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
    if (platform::PathExists(argument) && !platform::IsFolder(argument)) {
      commandLine.inputs.emplace_back(argument);
    }
  }
}

}  // namespace kvn::cli
