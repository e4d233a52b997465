// WriteDocument: the templates around the pages, the pages in order or on a pool.
#include "core/document.h"

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/output_encoding.h"
#include "core/page_bytes.h"
#include "core/page_text.h"
#include "core/part_pages.h"
#include "core/parts.h"
#include "core/templates.h"
#include "core/worker_pool.h"

namespace kvn {
namespace {

// Page text in the conversion's output encoding: through its table, or as UTF-8.
struct PageTextWriter {
  explicit PageTextWriter(OutputEncoding encoding)
      : table(EncodeTableOf(encoding)), utf8(encoding == OutputEncoding::Utf8) {}
  template <typename Unit>
  uint64_t operator()(Sink& sink, const Unit* text, uint64_t length) const {
    return utf8 ? WritePageTextUtf8(sink, text, length) : WritePageText(sink, table, text, length);
  }
  const uint16_t* table;
  bool utf8;
};

// Pictures per part where the document is written as parts; else no break ever comes.
uint64_t PartSize(const Sink& sink, const PartBreaks* breaks) {
  return breaks != nullptr && sink.partLinks() != nullptr ? sink.partLinks()->size : UINT64_MAX;
}

// The runs of pictures that the chunk templates wrap: one opens before a picture where none is
// open, and closes after every kChunkPages-th picture and before a part's footer and the page's,
// so that the runs are the same however the pages are written.
template <typename Unit>
class ChunkWriter {
 public:
  explicit ChunkWriter(const TemplateSet& templates)
      : templates_(templates),
        used_(!templates.chunkHeader.empty() || !templates.chunkFooter.empty()) {}

  bool used() const { return used_; }
  // Before picture `state.pageNum`, with its state as its page header has.
  void Open(Sink& sink, const BasicConversionState<Unit>& state) {
    if (!used_ || open_) return;
    WriteSegments(sink, templates_.chunkHeader, state);
    open_ = true;
  }
  // After picture `state.pageNum`.
  void AfterPage(Sink& sink, const BasicConversionState<Unit>& state) {
    if (state.pageNum % kChunkPages == 0) Close(sink, state);
  }
  void Close(Sink& sink, const BasicConversionState<Unit>& state) {
    if (!open_) return;
    WriteSegments(sink, templates_.chunkFooter, state);
    open_ = false;
  }
  // After pictures that another sink wrote with their runs, as far as picture `pageNum`, which
  // is whole where `closed`.
  void Follow(uint64_t pageNum, bool closed) {
    open_ = used_ && (!closed || pageNum % kChunkPages != 0);
  }

 private:
  const TemplateSet& templates_;
  const bool used_;
  bool open_ = false;
};

// Whether a run opens before picture `pageNum`: so it does after a run's last picture and at a
// part's first, where the break closed the run, so that a worker can tell it from the number.
bool ChunkOpensBefore(uint64_t pageNum, uint64_t partSize) {
  return (pageNum - 1) % kChunkPages == 0 || (pageNum - 1) % partSize == 0;
}

// Before the page after `state.pageNum`: where it begins a part, the footer of the part before
// (with the last page written), the break, and the next part's header (with no page, as the first
// header has).
template <typename Unit>
void BreakBeforePage(Sink& sink, const TemplateSet& templates, BasicConversionState<Unit>& state,
                     PartBreaks* breaks, uint64_t partSize, ChunkWriter<Unit>& chunks) {
  if (breaks == nullptr || state.pageNum == 0 || state.pageNum % partSize != 0) return;
  chunks.Close(sink, state);
  WriteSegments(sink, templates.footer, state);
  breaks->Next(sink);
  const BasicPage<Unit>* const page = state.page;
  state.page = nullptr;
  WriteSegments(sink, templates.header, state);
  state.page = page;
}

// The pages one after another, as the collection's reading hands them over; `last` is left at the
// page the footer shows.
template <typename Unit>
void WritePagesInOrder(Sink& sink, const TemplateSet& templates,
                       const BasicCollection<Unit>& collection, BasicConversionState<Unit>& state,
                       const PageTextWriter& writeText, BasicPage<Unit>& last, PartBreaks* breaks,
                       ChunkWriter<Unit>& chunks) {
  const uint64_t partSize = PartSize(sink, breaks);
  ForEachPage(collection, [&](const BasicPage<Unit>& page) {
    BreakBeforePage(sink, templates, state, breaks, partSize, chunks);
    last = page;
    ++state.pageNum;
    state.page = &last;
    chunks.Open(sink, state);
    WriteSegments(sink, templates.pageHeader, state);
    state.fileSize += writeText(sink, page.text, page.textLength);
    WriteSegments(sink, templates.pageFooter, state);
    chunks.AfterPage(sink, state);
  });
}

// Pages rendered apart: their texts one after another, where each ends, and each size count. Or
// one piece of a long page, which may open or close it (then its page header or footer goes with
// it) or neither.
template <typename Unit>
struct RenderedBatch {
  std::vector<BasicPage<Unit>> pages;
  std::vector<size_t> ends;
  std::vector<uint64_t> counts;
  std::string bytes;
  uint64_t units = 0;
  bool opens = true;
  bool closes = true;
  std::future<void> done;

  void Clear() {
    pages.clear();
    ends.clear();
    counts.clear();
    bytes.clear();  // the capacities stay, so batches reuse their memory
    units = 0;
    opens = closes = true;
  }
};

// Renders the batch's page texts; with `templates`, their page headers and footers too, for the
// pages numbered from `state.pageNum` + 1 on (for a piece that does not open its page, the number
// of its page), and with `chunks` the runs' templates around them, in parts of `partSize`
// pictures; in parts, as part `part` of `links`.
template <typename Unit>
void RenderBatch(RenderedBatch<Unit>& batch, const TemplateSet* templates, bool chunks,
                 uint64_t partSize, const PageTextWriter& writeText,
                 BasicConversionState<Unit> state, const PartLinks* links, uint64_t part) {
  MemorySink sink(std::move(batch.bytes));
  sink.SetPart(links, part);
  for (const BasicPage<Unit>& page : batch.pages) {
    if (templates != nullptr) {
      state.page = &page;
      if (batch.opens) {
        ++state.pageNum;
        if (chunks && ChunkOpensBefore(state.pageNum, partSize)) {
          WriteSegments(sink, templates->chunkHeader, state);
        }
        WriteSegments(sink, templates->pageHeader, state);
      }
    }
    batch.counts.push_back(writeText(sink, page.text, page.textLength));
    if (templates != nullptr && batch.closes) {
      WriteSegments(sink, templates->pageFooter, state);
      if (chunks && state.pageNum % kChunkPages == 0) {
        WriteSegments(sink, templates->chunkFooter, state);
      }
    }
    batch.ends.push_back(sink.str().size());
  }
  batch.bytes = sink.Take();
}

// Whether a page template writes the same bytes wherever it is written: it reads neither the
// running size count nor the clock.
bool WritesAlike(const SegmentList& segments) {
  return !segments.Uses(FILE_SIZE) && !segments.Uses(TIME);
}

// A batch goes to a worker once it holds this many units or pages; small enough that the batches
// in flight stay within a few megabytes per thread.
constexpr uint64_t kBatchUnits = 256 * 1024;
constexpr size_t kBatchPages = 4096;

// A page longer than a batch is cut after a line end into pieces of about a batch each, so that it
// is rendered side by side too and never held whole in memory: no rendering crosses a line end, so
// the pieces write what the page writes. A piece that cannot be cut within this many units (one
// long line) is written on the caller's thread, straight into the sink.
constexpr uint64_t kLongestPiece = 4 * kBatchUnits;

// Where the piece of `text` from `start` ends: after the first line end at or past a batch's
// length from it, or at the end of the text.
template <typename Unit>
uint64_t PieceEnd(const Unit* text, uint64_t start, uint64_t length) {
  if (length - start <= kBatchUnits) return length;
  const Unit* const from = text + start + kBatchUnits;
  const Unit* const lineFeed = std::find(from, text + length, static_cast<Unit>('\n'));
  return lineFeed == text + length ? length : static_cast<uint64_t>(lineFeed - text) + 1;
}

// The pages on a pool: batches go to the workers through a ring, and the oldest is stitched into
// the sink, in order, before its slot takes new pages. No batch holds pages of two parts.
template <typename Unit>
class PagesOnPool {
 public:
  PagesOnPool(Sink& sink, const TemplateSet& templates, BasicConversionState<Unit>& state,
              const PageTextWriter& writeText, WorkerPool& pool, BasicPage<Unit>& last,
              PartBreaks* breaks, ChunkWriter<Unit>& chunks)
      : sink_(sink),
        templates_(templates),
        state_(state),
        writeText_(writeText),
        pool_(pool),
        last_(last),
        ring_(2 * size_t{pool.threads()} + 2),
        workersWriteTemplates_(WritesAlike(templates.pageHeader) &&
                               WritesAlike(templates.pageFooter)),
        workersWriteChunks_(workersWriteTemplates_ && chunks.used() &&
                            WritesAlike(templates.chunkHeader) &&
                            WritesAlike(templates.chunkFooter)),
        breaks_(breaks),
        partSize_(PartSize(sink, breaks)),
        chunks_(chunks) {}

  // However the writing ends (a worker out of memory, say), no worker is left using the ring.
  ~PagesOnPool() {
    for (RenderedBatch<Unit>& batch : ring_) {
      if (batch.done.valid()) batch.done.wait();
    }
  }

  void Write(const BasicCollection<Unit>& collection) {
    ForEachPage(collection, [&](const BasicPage<Unit>& page) {
      if (pagesSeen_ > 0 && pagesSeen_ % partSize_ == 0 && !ring_[filling_].pages.empty()) {
        HandOver();
      }
      part_ = pagesSeen_ / partSize_;
      ++pagesSeen_;
      if (page.textLength > kBatchUnits) {
        if (!ring_[filling_].pages.empty()) HandOver();
        WriteLongPage(page);
        return;
      }
      RenderedBatch<Unit>& batch = ring_[filling_];
      batch.pages.push_back(page);
      batch.units += page.textLength;
      if (batch.units >= kBatchUnits || batch.pages.size() >= kBatchPages) HandOver();
    });
    if (!ring_[filling_].pages.empty()) HandOver();
    while (inFlight_ > 0) StitchOldest();
  }

 private:
  void HandOver() {
    RenderedBatch<Unit>& batch = ring_[filling_];
    BasicConversionState<Unit> pageState = state_;
    pageState.pageNum = pagesHandedOver_;
    // What the writing thread shares among its own templates stays its own: a worker that used the
    // pool would wait on itself, and the read-ahead of parts is read by one thread.
    pageState.partPages = nullptr;
    pageState.pool = nullptr;
    if (batch.opens) pagesHandedOver_ += batch.pages.size();
    const TemplateSet* const pageTemplates = workersWriteTemplates_ ? &templates_ : nullptr;
    const PageTextWriter writeText = writeText_;
    const PartLinks* const links = sink_.partLinks();
    const uint64_t part = part_;
    const bool chunks = workersWriteChunks_;
    const uint64_t partSize = partSize_;
    batch.done =
        pool_.Submit([&batch, pageTemplates, chunks, partSize, writeText, pageState, links, part] {
          RenderBatch(batch, pageTemplates, chunks, partSize, writeText, pageState, links, part);
        });
    ++inFlight_;
    filling_ = (filling_ + 1) % ring_.size();
    if (inFlight_ == ring_.size()) StitchOldest();
  }

  void WriteLongPage(const BasicPage<Unit>& page) {
    for (uint64_t start = 0; start < page.textLength;) {
      const uint64_t end = PieceEnd(page.text, start, page.textLength);
      BasicPage<Unit> piece = page;
      piece.text = page.text + start;
      piece.textLength = end - start;
      const bool opens = start == 0;
      const bool closes = end == page.textLength;
      start = end;
      if (piece.textLength <= kLongestPiece) {
        RenderedBatch<Unit>& batch = ring_[filling_];
        batch.pages.push_back(piece);
        batch.units = piece.textLength;
        batch.opens = opens;
        batch.closes = closes;
        HandOver();
      } else {
        WritePieceHere(piece, opens, closes);
      }
    }
  }

  // A piece too long to render apart: written straight into the sink once the batches before it
  // are in.
  void WritePieceHere(const BasicPage<Unit>& piece, bool opens, bool closes) {
    while (inFlight_ > 0) StitchOldest();
    if (opens) BreakBeforePage(sink_, templates_, state_, breaks_, partSize_, chunks_);
    last_ = piece;
    state_.page = &last_;
    if (opens) {
      ++state_.pageNum;
      ++pagesHandedOver_;
      chunks_.Open(sink_, state_);
      WriteSegments(sink_, templates_.pageHeader, state_);
    }
    state_.fileSize += writeText_(sink_, piece.text, piece.textLength);
    if (closes) {
      WriteSegments(sink_, templates_.pageFooter, state_);
      chunks_.AfterPage(sink_, state_);
    }
  }

  void StitchOldest() {
    RenderedBatch<Unit>& batch = ring_[oldest_];
    batch.done.get();
    if (batch.opens) BreakBeforePage(sink_, templates_, state_, breaks_, partSize_, chunks_);
    if (workersWriteTemplates_ && (!chunks_.used() || workersWriteChunks_)) {
      StitchWhole(batch);
    } else {
      StitchPageByPage(batch);
    }
    batch.Clear();
    oldest_ = (oldest_ + 1) % ring_.size();
    --inFlight_;
  }

  // A batch whose templates the worker wrote, the runs' too where they are used: already in its
  // text-mode form, since the worker's sink made each LF a CR LF.
  void StitchWhole(RenderedBatch<Unit>& batch) {
    sink_.PutBlock(batch.bytes);
    for (const uint64_t count : batch.counts) state_.fileSize += count;
    if (batch.opens) state_.pageNum += batch.pages.size();
    if (!batch.pages.empty()) last_ = batch.pages.back();
    state_.page = &last_;
    if (!batch.pages.empty()) chunks_.Follow(state_.pageNum, batch.closes);
  }

  // A page at a time, where runs of pictures are written here between the pages; the page
  // templates too, in order, where the worker could not write them.
  void StitchPageByPage(RenderedBatch<Unit>& batch) {
    size_t start = 0;
    for (size_t k = 0; k < batch.pages.size(); ++k) {
      last_ = batch.pages[k];
      state_.page = &last_;
      if (batch.opens) {
        ++state_.pageNum;
        chunks_.Open(sink_, state_);
        if (!workersWriteTemplates_) WriteSegments(sink_, templates_.pageHeader, state_);
      }
      sink_.PutBlock(std::string_view(batch.bytes).substr(start, batch.ends[k] - start));
      state_.fileSize += batch.counts[k];
      if (batch.closes) {
        if (!workersWriteTemplates_) WriteSegments(sink_, templates_.pageFooter, state_);
        chunks_.AfterPage(sink_, state_);
      }
      start = batch.ends[k];
    }
  }

  Sink& sink_;
  const TemplateSet& templates_;
  BasicConversionState<Unit>& state_;
  const PageTextWriter writeText_;
  WorkerPool& pool_;
  BasicPage<Unit>& last_;
  std::vector<RenderedBatch<Unit>> ring_;
  // Page templates that write alike are written by the workers beside the page texts, and the
  // runs' templates too where they write alike.
  const bool workersWriteTemplates_;
  const bool workersWriteChunks_;
  size_t filling_ = 0;  // the slot taking pages
  size_t oldest_ = 0;   // the oldest slot handed to a worker and not yet stitched
  size_t inFlight_ = 0;
  uint64_t pagesHandedOver_ = 0;
  PartBreaks* const breaks_;
  const uint64_t partSize_;
  uint64_t pagesSeen_ = 0;
  uint64_t part_ = 0;  // of the page being taken
  ChunkWriter<Unit>& chunks_;
};

}  // namespace

template <typename Unit>
void WriteDocument(Sink& sink, const TemplateSet& templates,
                   const BasicCollection<Unit>& collection, BasicConversionState<Unit>& state,
                   WorkerPool* pool, PartBreaks* breaks) {
  const PageTextWriter writeText(state.encoding);
  state.pageNum = 0;
  state.page = nullptr;
  state.collection = &collection;
  // What the parts share: each part's labels from one walk ahead, where the pages are read anew
  // on every walk, and the index rendered once; only for the templates written on this thread,
  // not by the workers.
  std::optional<PartPages<Unit>> partPages;
  const uint64_t partSize = PartSize(sink, breaks);
  const auto aroundUse = [&](TemplateVariable variable) {
    return templates.header.Uses(variable) || templates.footer.Uses(variable) ||
           templates.chunkHeader.Uses(variable) || templates.chunkFooter.Uses(variable);
  };
  const auto pageUse = [&](TemplateVariable variable) {
    return templates.pageHeader.Uses(variable) || templates.pageFooter.Uses(variable);
  };
  if (partSize != UINT64_MAX && (aroundUse(PAGE_LABELS) || aroundUse(PAGE_INDEX)) &&
      !pageUse(PAGE_LABELS) && !pageUse(PAGE_INDEX)) {
    partPages.emplace(collection, partSize,
                      aroundUse(PAGE_LABELS) && PartPages<Unit>::Worthwhile(collection, partSize));
  }
  struct PartPagesInState {
    ~PartPagesInState() { state.partPages = nullptr; }
    BasicConversionState<Unit>& state;
  } inState{state};
  state.partPages = partPages ? &*partPages : nullptr;
  state.pool = pool;
  WriteSegments(sink, templates.header, state);
  BasicPage<Unit> last;  // state.page points here, and the footer shows the last page's title
  ChunkWriter<Unit> chunks(templates);
  if (pool != nullptr) {
    PagesOnPool<Unit>(sink, templates, state, writeText, *pool, last, breaks, chunks)
        .Write(collection);
  } else {
    WritePagesInOrder(sink, templates, collection, state, writeText, last, breaks, chunks);
  }
  chunks.Close(sink, state);
  WriteSegments(sink, templates.footer, state);
  state.page = nullptr;
  state.collection = nullptr;
  state.pool = nullptr;
}

template void WriteDocument(Sink&, const TemplateSet&, const Collection&, ConversionState&,
                            WorkerPool*, PartBreaks*);
template void WriteDocument(Sink&, const TemplateSet&, const ByteCollection&, ByteConversionState&,
                            WorkerPool*, PartBreaks*);

}  // namespace kvn
