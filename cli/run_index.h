// The run's index: one page of links to every page the run wrote, framed by templates of its own
// in the template folder, written in the output encoding of the pages.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "core/conversion.h"
#include "core/output_encoding.h"

namespace kvn::cli {

// An index template: literal bytes and the variables of the index. Read by the text-mode rules
// of the page templates, and a "%NAME%" that names no variable writes nothing, as there.
struct IndexTemplate {
  struct Segment {
    size_t offset = 0;  // a literal: where it starts in `text`
    size_t length = 0;
    int variable = -1;  // a variable, or -1 for a literal
  };
  std::string text;
  std::vector<Segment> segments;
};

struct IndexTemplates {
  IndexTemplate header;  // indexheader.html, once at the start
  IndexTemplate entry;   // indexentry.html, once for each page
  IndexTemplate footer;  // indexfooter.html, once at the end
};

// Parses the bytes of an index template, already read by the text-mode rules.
void ParseIndexTemplate(std::string_view bytes, IndexTemplate& parsed);

// Loads the three index templates of `folder`; a missing one writes nothing. Reports each file
// that is there but cannot be read; false when one was.
bool LoadIndexTemplates(std::string_view folder, IndexTemplates& templates, std::ostream& errors);

// A page of the index.
struct IndexEntry {
  std::string relative;   // the page's path from the index's folder, or its whole path
  std::string_view name;  // the source's name without folder and extension
  const ConversionDetails* details = nullptr;
};

// The folder the index goes into: the output folder; without one the single tree of "-r"; else
// the current folder (an empty path).
std::string IndexFolder(const CommandLine& commandLine);

// `page` from `indexFolder`: without the folder where the page lies under it, else whole.
std::string RelativeToIndex(std::string_view indexFolder, std::string_view page);

// The link of a relative path: "/" between names, and every byte that a link would read
// otherwise (and on POSIX each one above 0x7F, so that any name is reached) in its %XX form.
std::string LinkOf(std::string_view relative);

// Writes the index through a temporary file beside `path`, in `encoding`. False when it could
// not be made or written in full, which leaves an earlier file as it was.
bool WriteRunIndex(const char* path, const IndexTemplates& templates,
                   const std::vector<IndexEntry>& entries, OutputEncoding encoding);

}  // namespace kvn::cli
