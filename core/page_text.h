// Page text of UTF-16 units: one page's art as HTML in the output encoding, with its line breaks,
// escapes, reply links, address links and references, and its size count.
#pragma once

#include <cstdint>

#include "core/sink.h"

namespace kvn {

// Renders `length` units of page text through `table`, the output encoding's table (see
// EncodeTableOf); returns their size count, which depends on nothing before them, so pages
// rendered apart can be summed.
uint64_t WritePageText(Sink& sink, const uint16_t* table, const char16_t* text, uint64_t length);

// The same with the plain per-character rule for runs, beside the branch-free runs it is tested
// against.
uint64_t WritePageTextPlain(Sink& sink, const uint16_t* table, const char16_t* text,
                            uint64_t length);

// Page text on a UTF-8 page: every character as itself (a lone surrogate as U+FFFD), with the
// size count of code page 932, the same as WritePageText with its table gives.
uint64_t WritePageTextUtf8(Sink& sink, const char16_t* text, uint64_t length);
// The same from code page 932 bytes, decoded on the way.
uint64_t WritePageTextUtf8(Sink& sink, const unsigned char* text, uint64_t length);

}  // namespace kvn
