// The folder arguments of a run turned into sources: with "-r" the collection files under each,
// found by a walk that follows no linked folder, skips hidden ones and the output folder, and
// keeps a stable order; without "-r" none, and a warning.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace kvn::cli {

// Whether the name ends in ".txt", ".mlt" or ".ast", in any case.
bool IsCollectionName(std::string_view name);

// Puts the files of each folder argument in its place among the sources, each with the folder of
// its page under the output folder (its folder's path below the tree); a folder's own files in
// the bytewise order of their names, then each sub-folder in the same order. Reports each folder
// given without "-r" (a warning) and each folder of a tree that could not be read. False when
// one could not.
bool ExpandSourceTrees(CommandLine& commandLine, std::ostream& errors);

// Makes `subfolder` under `outputFolder`, level by level, where it is missing. False when a level
// could not be made; `failed` is then its path.
bool MakeSubfolder(const std::string& outputFolder, std::string_view subfolder,
                   std::string& failed);

}  // namespace kvn::cli
