// The program: help and version, its templates from beside it, then the batch.
#pragma once

#include <ostream>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "core/templates.h"

namespace kvn::cli {

// Loads the four templates of `folder`, reporting each file that is there but cannot be read.
// False when one was.
bool LoadTemplates(std::string_view folder, TemplateSet& templates, std::ostream& errors);

// The whole program: help and version on `out`, every message on `errors`. `inexact`: for each
// argument, whether it has no exact form in the code page of paths (platform::ProgramArguments).
int RunKorvane(int argc, const char* const* argv, std::ostream& out, std::ostream& errors,
               const std::vector<bool>& inexact = {});

}  // namespace kvn::cli
