// Part names and the link text of each part.
#include "core/parts.h"

#include <algorithm>

#include "core/html_text.h"
#include "core/link_bytes.h"
#include "core/path_parts.h"

namespace kvn {
namespace {

// Builds and recognises the file names of a document split into parts. The first part keeps the
// plain name, and later ones put a mark and a zero-padded number before the extension. Building
// and parsing share the constants below, so a change to one of them changes both the names written
// and the names recognised. The link list is made by building each part's path, keeping its file
// name and rendering that as link text in the output encoding.
constexpr std::string_view kPageExtension = ".html";
constexpr std::string_view kPartMark = ".part";
constexpr size_t kLeastDigits = 4;
// Nineteen nines are still below 2^64, so summing the digits in SplitPartName cannot overflow.
constexpr size_t kMostDigits = 19;  // any part number fits

// The path or name without its ".html", where it ends so.
std::string_view WithoutPageExtension(std::string_view path) {
  if (path.size() >= kPageExtension.size() &&
      path.substr(path.size() - kPageExtension.size()) == kPageExtension) {
    path.remove_suffix(kPageExtension.size());
  }
  return path;
}

size_t DigitsOf(uint64_t value) {
  size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// Where "<stem>.partDDDD.html" has its digits; false for a name of another form.
bool SplitPartName(std::string_view name, std::string_view& stem, uint64_t& part) {
  if (name.size() <= kPageExtension.size() ||
      name.substr(name.size() - kPageExtension.size()) != kPageExtension) {
    return false;
  }
  name.remove_suffix(kPageExtension.size());
  size_t digits = 0;
  while (digits < name.size() && name[name.size() - 1 - digits] >= '0' &&
         name[name.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits < kLeastDigits || digits > kMostDigits) return false;
  const std::string_view number = name.substr(name.size() - digits);
  name.remove_suffix(digits);
  if (name.size() < kPartMark.size() || name.substr(name.size() - kPartMark.size()) != kPartMark)
    return false;
  name.remove_suffix(kPartMark.size());
  part = 0;
  for (const char digit : number) part = part * 10 + static_cast<uint64_t>(digit - '0');
  stem = name;
  // Parts 0 and 1 are refused because PartPath never writes a number for them.
  return part >= 2;
}

}  // namespace

std::string PartPath(std::string_view firstPath, uint64_t part, uint64_t partCount) {
  if (part <= 1) return std::string(firstPath);
  const std::string digits = std::to_string(part);
  // With 300 parts, part 12 becomes "0012"; with 12345 parts it becomes "00012". Every call for
  // one document therefore needs the same `partCount`.
  const size_t width = std::max(kLeastDigits, DigitsOf(partCount));
  std::string path(WithoutPageExtension(firstPath));
  path.append(kPartMark);
  path.append(width > digits.size() ? width - digits.size() : 0, '0');
  path.append(digits);
  path.append(kPageExtension);
  return path;
}

bool IsPartName(std::string_view firstName, std::string_view name, uint64_t& part) {
  std::string_view stem;
  return SplitPartName(name, stem, part) && stem == WithoutPageExtension(firstName);
}

bool FirstPageOfPart(std::string_view name, std::string& firstName) {
  std::string_view stem;
  uint64_t part = 0;
  if (!SplitPartName(name, stem, part)) return false;
  firstName.assign(stem);
  firstName.append(kPageExtension);
  return true;
}

PartLinks MakePartLinks(std::string_view firstPath, uint64_t size, uint64_t pageCount,
                        OutputEncoding encoding) {
  PartLinks links;
  links.size = size;
  links.pageCount = pageCount;
  // Rounds up: 250 pages in parts of 100 make 3. `size` must not be zero; no pages give no links.
  const uint64_t count = (pageCount + size - 1) / size;
  links.hrefs.reserve(count);
  MemorySink sink;
  for (uint64_t part = 1; part <= count; ++part) {
    const std::string path = PartPath(firstPath, part, count);
    const std::string_view name = FileNamePart(path);
    // A colon before any slash would read as a scheme.
    std::string address = name.find(':') == std::string_view::npos ? "" : "./";
    AppendLinkName(address, name);
    WriteNameText(sink, encoding, address);
    // Part n lands at index n - 1.
    links.hrefs.push_back(sink.Take());
  }
  return links;
}

}  // namespace kvn
