// A collection written as several pages, "parts", of at most a given number of pictures each: the
// names of their files, and where a link to a picture leads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/output_encoding.h"
#include "core/sink.h"

namespace kvn {

// The first part keeps the page's own path; part k from 2 on takes ".partK" before the page's
// ".html" (appended where the path has none), K zero-padded to the digits of the part count and at
// least four, so that the parts of a run sort in order.
std::string PartPath(std::string_view firstPath, uint64_t part, uint64_t partCount);

// Whether the file name `name` is a part from 2 on of the page named `firstName`, at any width of
// four digits or more; `part` is its number.
bool IsPartName(std::string_view firstName, std::string_view name, uint64_t& part);

// The name of the page whose part from 2 on `name` could be, for a name of that form.
bool FirstPageOfPart(std::string_view name, std::string& firstName);

// The parts of one document. A sink that writes one of them knows which (Sink::SetPart).
struct PartLinks {
  uint64_t size = 1;       // pictures per part
  uint64_t pageCount = 0;  // pictures in all
  // Each part's file name as link text in the output encoding: percent-encoded by the index's rule
  // (AppendLinkName, core/link_bytes.h), then escaped as attribute text.
  std::vector<std::string> hrefs;

  uint64_t count() const { return hrefs.size(); }
  // The part, from 0, that holds picture `number` (from 1).
  uint64_t PartOf(uint64_t number) const { return (number - 1) / size; }
};

// The links of `partCount` parts of `size` pictures, whose first part is at `firstPath`.
PartLinks MakePartLinks(std::string_view firstPath, uint64_t size, uint64_t pageCount,
                        OutputEncoding encoding);

// Before the "#N" of a link to picture `number`: the file of its part where that is another part
// than the sink writes, else nothing (also for a number that no picture has).
inline void WritePartOf(Sink& sink, uint64_t number) {
  const PartLinks* const links = sink.partLinks();
  if (links == nullptr || number == 0 || number > links->pageCount) return;
  const uint64_t part = links->PartOf(number);
  if (part != sink.part()) sink.PutRaw(links->hrefs[part]);
}

// The same for a number given as its digits, without leading zeros.
template <typename Unit>
void WritePartOfDigits(Sink& sink, const Unit* digits, uint64_t count) {
  if (sink.partLinks() == nullptr || count > 19) return;  // more digits than any count has
  uint64_t number = 0;
  for (uint64_t k = 0; k < count; ++k)
    number = number * 10 + static_cast<uint64_t>(digits[k] - '0');
  WritePartOf(sink, number);
}

}  // namespace kvn
