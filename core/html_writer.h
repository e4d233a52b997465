// The HTML of one document: the templates around each page, and each page's text rendered with
// its escapes, line breaks, reply links and address links in the runtime encoding.
#pragma once

#include <cstdint>

#include "core/collection.h"
#include "core/sink.h"

namespace kvn {

struct ConversionState;
struct TemplateSet;
class WorkerPool;

// Header, then for each page its page header, text and page footer, then the footer. Sets
// pageNum as it goes and leaves it at the last page's number; adds each page's size count to
// fileSize.
void WriteDocument(Sink& sink, const TemplateSet& templates, const Collection& collection,
                   ConversionState& state);

// The same document with the page texts rendered by the pool, in batches of pages, and stitched
// back in order: the templates are written here as the pages come, so every byte is where
// WriteDocument puts it.
void WriteDocument(Sink& sink, const TemplateSet& templates, const Collection& collection,
                   ConversionState& state, WorkerPool& pool);

// Renders `length` units of page text; returns their size count, which depends on nothing before
// them, so pages rendered apart can be summed.
uint64_t WritePageText(Sink& sink, const char16_t* text, uint64_t length);

// The same with the plain per-character rule for runs: the reference WritePageText's branch-free
// runs are tested against.
uint64_t WritePageTextPlain(Sink& sink, const char16_t* text, uint64_t length);

// Page text of code page 932 bytes: exactly what decoding them and WritePageText would write and
// count. In a code page 932 runtime encoding the bytes are copied where they stand for themselves.
uint64_t WritePageText(Sink& sink, const unsigned char* text, uint64_t length);

// The references it is tested against: the same byte runs found one character at a time, and the
// bytes decoded and written by the plain rule.
uint64_t WritePageTextByteRunsPlain(Sink& sink, const unsigned char* text, uint64_t length);
uint64_t WritePageTextDecoded(Sink& sink, const unsigned char* text, uint64_t length);

}  // namespace kvn
