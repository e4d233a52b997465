// The HTML of one document: the header, each page framed by its page header and footer, and the
// footer, with the page texts written in order or rendered on a pool and stitched back in order.
#pragma once

#include "core/sink.h"

namespace kvn {

template <typename Unit>
struct BasicCollection;
template <typename Unit>
struct BasicConversionState;
struct TemplateSet;
class WorkerPool;

// Header, then for each page its page header, text and page footer, then the footer. Sets pageNum
// as it goes and leaves it at the last page's number; adds each page's size count to fileSize.
// With a pool, the page texts are rendered by its workers in batches of pages and stitched back
// in order: the templates are written as the pages come, so every byte is where the writer
// without a pool puts it. For a collection of either form of text.
template <typename Unit>
void WriteDocument(Sink& sink, const TemplateSet& templates,
                   const BasicCollection<Unit>& collection, BasicConversionState<Unit>& state,
                   WorkerPool* pool = nullptr);

}  // namespace kvn
