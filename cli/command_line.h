// The program's arguments: the sources to convert, the folder given with "-o", and the options
// that ask for something other than a conversion.
#pragma once

#include <string>
#include <vector>

#include "core/platform.h"

namespace kvn::cli {

// What the run is asked to do.
enum class Request { Convert, ShowHelp, ShowVersion };

struct CommandLine {
  // The first "--help", "-h" or "--version" decides; without one the sources are converted.
  Request request = Request::Convert;
  // Set when an "-o" with a usable folder was accepted; cleared when that folder cannot be made.
  bool hasOutputFolder = false;
  // The source paths exactly as given, in argument order; duplicates stay. A path that names
  // nothing is kept too, so that the batch reports it in its turn.
  std::vector<std::string> inputs;
  // The parse's look at each of `inputs`, which the batch takes as its own; ignored unless there
  // is one for every input.
  std::vector<platform::PathFacts> inputFacts;
  // The folder after the last accepted "-o", exactly as given.
  std::string outputFolder;
  // "-j N": the number of threads; 0 for one per core.
  unsigned threads = 0;
};

// Sorts the arguments after argument 0 into sources, the output folder and options. It looks at
// the file system, so that a file never loses its place as a source to an option of its name:
// "-o" is the option only when a following argument names a folder or nothing at all (otherwise
// it is dropped, or a source where a file has its name), and every other option only when the
// argument itself names no file. Any other argument that names a folder is ignored without a
// word; the rest are sources.
void ParseCommandLine(CommandLine& commandLine, int argc, const char* const* argv);

}  // namespace kvn::cli
