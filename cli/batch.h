// The program: where its templates are, where each output goes, and the batch of conversions.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "core/templates.h"

namespace kvn::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// `folder` and `name` with one folder separator between them.
std::string JoinPath(std::string_view folder, std::string_view name);

// The folder part of the program's path. A bare name means the program was found through the
// search path `searchPath` (the value of PATH, or null), which is then searched the same way.
std::string ProgramFolder(std::string_view programPath, const char* searchPath);

// The folder "template" beside the program, or else the one an installed copy has in
// ../share/korvane/template.
std::string TemplateFolder(std::string_view programFolder);

// The source's output: the source path, or the output folder and the source's file name, with
// the extension replaced by ".html".
std::string OutputPath(const CommandLine& commandLine, std::string_view sourcePath);

// The path text with doubled separators and "." folders left out, so that two spellings of one
// path that names nothing yet still compare equal.
std::string ComparablePath(std::string_view path);

// Loads the four templates of `folder`, reporting each file that is there but cannot be read.
// False when one was.
bool LoadTemplates(std::string_view folder, TemplateSet& templates, std::ostream& errors);

// Makes the output folder when it is missing, then converts every source in order, reporting
// each failure on `errors`. Nothing is converted when the folder cannot be made. No output
// replaces a source of the batch, and none is written twice. The exit status: failure when
// anything was reported.
int ConvertAll(const TemplateSet& templates, CommandLine& commandLine, std::ostream& errors);

// The whole program: help and version on `out`, every message on `errors`.
int RunKorvane(int argc, const char* const* argv, std::ostream& out, std::ostream& errors);

}  // namespace kvn::cli
