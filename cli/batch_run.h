// The batch run: the plan's groups converted side by side on one pool, within the memory budget,
// and their outcomes reported in batch order.
#pragma once

#include <ostream>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "core/conversion.h"
#include "core/templates.h"

namespace kvn::cli {

struct IndexTemplates;

// Makes the output folder when it is missing, then converts every source in order, reporting
// each failure on `errors`. Nothing is converted when the folder cannot be made. No output
// replaces a source of the batch, and none is written twice. The exit status: failure when
// anything was reported. Each source is converted with `options`, on as many threads as the
// batch gives it. With `index`, the run's index of the pages written follows them.
int ConvertAll(const TemplateSet& templates, const ConversionOptions& options,
               CommandLine& commandLine, std::ostream& errors,
               const IndexTemplates* index = nullptr);

}  // namespace kvn::cli
