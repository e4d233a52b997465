// The program's arguments: the sources to convert and the folder given with "-o".
#pragma once

#include <string>
#include <vector>

namespace kvn::cli {

struct CommandLine {
  // Set when an "-o" with a usable folder was accepted; cleared when that folder cannot be made.
  bool hasOutputFolder = false;
  // The source paths exactly as given, in argument order; duplicates stay.
  std::vector<std::string> inputs;
  // The folder after the last accepted "-o", exactly as given.
  std::string outputFolder;
};

// Sorts the arguments after argument 0 into sources and the output folder. It looks at the file
// system: "-o" is the option only when a following argument names a folder or nothing at all,
// and an argument is a source only when it names an existing entry that is not a folder. Anything
// else is ignored without a word.
void ParseCommandLine(CommandLine& commandLine, int argc, const char* const* argv);

}  // namespace kvn::cli
