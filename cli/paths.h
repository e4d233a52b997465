// The program's path text: where its templates are, where each output goes, and a spelling of a
// path to compare.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace kvn::cli {

// `folder` and `name` with one folder separator between them.
std::string JoinPath(std::string_view folder, std::string_view name);

// The folder part of the program's path. A bare name means the program was found through the
// search path `searchPath` (the value of PATH, or null), which is then searched the same way.
std::string ProgramFolder(std::string_view programPath, const char* searchPath);

// The folder "template" beside the program, or else the one an installed copy has in
// ../share/korvane/template.
std::string TemplateFolder(std::string_view programFolder);

// The source's output: the source path, or the output folder, `subfolder` under it (a tree's
// folder) and the source's file name, with the extension replaced by ".html".
std::string OutputPath(const CommandLine& commandLine, std::string_view sourcePath,
                       std::string_view subfolder = {});

// The folder at `path` is there, or made now; one made meanwhile by another process counts too.
// False when it cannot be made, or a file stands there; platform::LastFailure says why.
bool HaveFolder(const std::string& path);

// Makes the folder with every missing folder on its way, as `mkdir -p` does. False when one could
// not be made, or a part of the path is no folder; platform::LastFailure says why.
bool MakeFolders(const std::string& path);

// The path text with doubled separators and "." folders left out, so that two spellings of one
// path that names nothing yet still compare equal.
std::string ComparablePath(std::string_view path);

}  // namespace kvn::cli
