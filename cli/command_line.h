// The program's arguments: the sources to convert, the folder given with "-o", and the options
// that ask for something other than a conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/output_encoding.h"
#include "core/platform.h"
#include "core/sniff.h"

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
  // "-t FOLDER": the templates of this run, the folder exactly as given.
  bool hasTemplateFolder = false;
  std::string templateFolder;
  // "-r": a folder argument stands for the collection files under it.
  bool recursive = false;
  // "--index": an index.html of the pages the run wrote.
  bool writeIndex = false;
  // The folder arguments, each with the number of sources before it, until ExpandSourceTrees
  // puts their files in their places.
  std::vector<std::pair<size_t, std::string>> folders;
  // Set by ExpandSourceTrees: for each source, the folder of its page under the output folder
  // (a tree's own folders, mirrored); empty when no source has one.
  std::vector<std::string> subfolders;
  // Set by ExpandSourceTrees: the one folder given with "-r" and no other source.
  std::string singleTree;
  // "-e" / "--encoding": the encoding of the pages.
  OutputEncoding encoding = OutputEncoding::CodePage932;
  // "--from": the encoding of every source, instead of the sniff's.
  SourceEncodingChoice from = SourceEncodingChoice::Detect;
  // "-": the collection comes on standard input, and its page goes to standard output.
  bool standardInput = false;
  // The first mistake that stops the run before anything is converted: a second "-", or a "-j"
  // followed by no whole number from 1 to 1024 (and by nothing that names a file or folder).
  enum class Mistake {
    None,
    SecondStandardInput,
    BadThreads,
    NoThreads,
    BadSplit,
    NoSplit,
    // An "-o" or "-t" folder whose name has no exact form in the code page of paths.
    UnnamableOutput,
    UnnamableTemplates,
  };
  Mistake mistake = Mistake::None;
  std::string mistaken;  // what followed "-j", "--split", "-o" or "-t"
  // "--split N": pictures per part; 0 for one page per source.
  uint64_t split = 0;
  // For each of `inputs`, whether its name has no exact form in the code page of paths
  // (platform::ProgramArgument), so that no file is to be opened by it; ignored unless there is one
  // for every input.
  std::vector<bool> unnamable;
};

// Sorts the arguments after argument 0 into sources, the output folder and options. It looks at
// the file system, so that a file never loses its place as a source to an option of its name:
// "-o" is the option only when a following argument names a folder or nothing at all (otherwise
// it is dropped, or a source where a file has its name), and every other option only when the
// argument itself names no file. Any other argument that names a folder goes to `folders`; the
// rest are sources. `inexact`: for each argument, whether it has no exact form in the code page of
// paths; none where every argument has.
void ParseCommandLine(CommandLine& commandLine, int argc, const char* const* argv,
                      const std::vector<bool>& inexact = {});

}  // namespace kvn::cli
