// The HTML of one document: the templates around each page, and each page's text rendered with
// its escapes, line breaks, reply links and address links in the runtime encoding.
#pragma once

#include <cstdint>

#include "core/collection.h"
#include "core/sink.h"

namespace kvn {

// Header, then for each page its page header, text and page footer, then the footer. Sets
// pageNum as it goes and leaves it at the last page's number.
void WriteDocument(Sink& sink, const Collection& collection);

// Renders `length` units of page text and adds their size count to fileSize.
void WritePageText(Sink& sink, const char16_t* text, uint64_t length);

}  // namespace kvn
