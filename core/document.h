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

// Where a document written as parts goes on to its next part: between the footer of one part and
// the header of the next, the sink is flushed and moved to the next part's destination.
class PartBreaks {
 public:
  virtual void Next(Sink& sink) = 0;

 protected:
  ~PartBreaks() = default;
};

// Header, then for each page its page header, text and page footer, then the footer. Sets pageNum
// as it goes and leaves it at the last page's number; adds each page's size count to fileSize.
// With a pool, the page texts are rendered by its workers in batches of pages and stitched back
// in order: the templates are written as the pages come, so every byte is where the writer
// without a pool puts it. For a collection of either form of text.
// With `breaks`, and the sink's part links set, the document is written as parts: after every
// `links.size` pages the footer, a break, and the header again. The page number and size count
// run on across them.
template <typename Unit>
void WriteDocument(Sink& sink, const TemplateSet& templates,
                   const BasicCollection<Unit>& collection, BasicConversionState<Unit>& state,
                   WorkerPool* pool = nullptr, PartBreaks* breaks = nullptr);

}  // namespace kvn
