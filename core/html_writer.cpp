// Page text rendering. Runs of ordinary characters go through the encoding table straight into
// the sink's buffer; only the few special ASCII characters and refused units leave the run.
#include "core/html_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/cp932.h"
#include "core/html_text.h"
#include "core/layout_marks.h"
#include "core/runtime_encoding.h"
#include "core/templates.h"
#include "core/utf16.h"
#include "core/worker_pool.h"

namespace kvn {
namespace {

// Units that may begin something other than their plain encoding.
constexpr std::array<bool, 128> kSpecial = [] {
  std::array<bool, 128> special{};
  for (char c : std::string_view("\0\n\r<>hHtT", 9)) special[static_cast<unsigned char>(c)] = true;
  return special;
}();

constexpr bool IsSpecial(char16_t unit) {
  return unit < 128 && kSpecial[unit];
}
constexpr bool IsDigit(char16_t unit) {
  return unit >= u'0' && unit <= u'9';
}
constexpr bool IsAddressEnd(char16_t unit) {
  return unit == 0 || unit == u' ' || (unit >= 0x09 && unit <= 0x0D);
}

constexpr size_t kChunk = 4096;

// The plain rule of a run: encodes units from `position` until one is special or refused; returns
// the position reached.
uint64_t WriteOrdinaryRunPlain(Sink& sink, const uint16_t* table, const char16_t* text,
                               uint64_t position, uint64_t length, uint64_t& added) {
  while (position < length) {
    char* const start = sink.Reserve(kChunk);
    char* out = start;
    char* const limit = start + kChunk - 1;  // room for a double-byte code
    bool stopped = false;
    while (position < length && out < limit) {
      const char16_t unit = text[position];
      const uint16_t code = table[unit];
      if (IsSpecial(unit) || code == kRefusedCode) {
        stopped = true;
        break;
      }
      if (code >= 0x100) *out++ = static_cast<char>(code >> 8);
      *out++ = static_cast<char>(code & 0xFF);
      ++position;
    }
    const size_t written = static_cast<size_t>(out - start);
    sink.Commit(written);
    added += written;
    if (stopped) break;
  }
  return position;
}

// The same run without a branch per character: each unit's code is stored as its bytes in one
// 16-bit store and the pointer steps by 1 or 2. A single byte sits in the low half of the store;
// a double-byte code never stores below 0x100, since its trail byte is 0x40 or above.
constexpr uint16_t kLeavesRun = 0xFFFF;  // no code stores this way: no trail byte is 0xFF
static_assert(std::endian::native == std::endian::little, "stores are laid out little-endian");

struct RunStores {
  uint16_t stores[0x10000];
  explicit RunStores(const uint16_t* table) {
    for (uint32_t unit = 0; unit < 0x10000; ++unit) {
      const uint16_t code = table[unit];
      if (IsSpecial(static_cast<char16_t>(unit)) || code == kRefusedCode) {
        stores[unit] = kLeavesRun;
      } else {
        stores[unit] = code < 0x100 ? code : static_cast<uint16_t>(code >> 8 | code << 8);
      }
    }
  }
};

// The run table of the runtime encoding's table; there are two, each built on first use.
const uint16_t* RunStoresOf(const uint16_t* table) {
  static const RunStores codePage932(cp932::EncodeTable());
  if (table == cp932::EncodeTable()) return codePage932.stores;
  static const RunStores cLocale(table);
  return cLocale.stores;
}

// A unit the encoding cannot hold, outside a surrogate pair, as its reference: "&#x" and four
// lowercase hexadecimal digits and ";", the form WriteCodePointReference gives every such unit.
char* PutUnitReference(char* out, char16_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out[0] = '&';
  out[1] = '#';
  out[2] = 'x';
  out[3] = kHex[unit >> 12];
  out[4] = kHex[(unit >> 8) & 0xF];
  out[5] = kHex[(unit >> 4) & 0xF];
  out[6] = kHex[unit & 0xF];
  out[7] = ';';
  return out + 8;
}

uint64_t WriteOrdinaryRun(Sink& sink, const uint16_t* table, const char16_t* text,
                          uint64_t position, uint64_t length, uint64_t& added) {
  const uint16_t* const stores = RunStoresOf(table);
  while (position < length) {
    // Each unit writes at most eight bytes (a reference), so a chunk never overflows and the loop
    // needs no limit check; the last store may write one byte past the run, inside the chunk.
    char* const start = sink.Reserve(kChunk);
    char* out = start;
    const uint64_t end = position + std::min<uint64_t>(length - position, kChunk / 8 - 1);
    uint64_t references = 0;
    bool stopped = false;
    for (; position < end; ++position) {
      const char16_t unit = text[position];
      const uint16_t store = stores[unit];
      if (store == kLeavesRun) {
        // References stay in the run, most characters become one in the "C" locale; the special
        // characters and the surrogates (a pair is one reference) leave it.
        if (IsSpecial(unit) || IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
          stopped = true;
          break;
        }
        out = PutUnitReference(out, unit);
        ++references;
        continue;
      }
      std::memcpy(out, &store, sizeof store);
      out += 1 + (store > 0xFF);
    }
    const size_t written = static_cast<size_t>(out - start);
    sink.Commit(written);
    added += written - references;  // a reference counts 7 for its 8 bytes
    if (stopped) break;
  }
  return position;
}

// ">>" and `digitCount` digits: the link shows and targets the number without leading zeros.
void WriteReplyLink(Sink& sink, const char16_t* digits, uint64_t digitCount) {
  uint64_t first = 0;
  while (first + 1 < digitCount && digits[first] == u'0') ++first;
  auto writeNumber = [&] {
    for (uint64_t k = first; k < digitCount; ++k) sink.Put(static_cast<char>(digits[k]));
  };
  sink.PutRaw("<a href=\"#");
  writeNumber();
  sink.PutRaw("\">&gt;&gt;");
  writeNumber();
  sink.PutRaw("</a>");
}

// One copy of an address: HTML-escaped, and "?" for what the encoding cannot hold. Written in
// chunks straight into the sink's buffer, as ordinary runs are.
void WriteAddressCopy(Sink& sink, const uint16_t* table, const char16_t* address, uint64_t length) {
  static constexpr size_t kLongestEscape = 6;  // "&quot;"
  uint64_t k = 0;
  while (k < length) {
    char* const start = sink.Reserve(kChunk);
    char* out = start;
    char* const limit = start + kChunk - kLongestEscape;
    for (; k < length && out <= limit; ++k) {
      const char16_t unit = address[k];
      std::string_view escape;
      switch (unit) {
        case u'&':
          escape = "&amp;";
          break;
        case u'<':
          escape = "&lt;";
          break;
        case u'>':
          escape = "&gt;";
          break;
        case u'"':
          escape = "&quot;";
          break;
        default: {
          const uint16_t code = table[unit];
          if (code == kRefusedCode) {
            *out++ = '?';
          } else {
            if (code >= 0x100) *out++ = static_cast<char>(code >> 8);
            *out++ = static_cast<char>(code & 0xFF);
          }
          continue;
        }
      }
      out = std::copy(escape.begin(), escape.end(), out);
    }
    sink.Commit(static_cast<size_t>(out - start));
  }
}

// The length of the address that begins at `position`, or 0 when none begins there. An address
// starts "http://" or "ttp://" in any ASCII case and runs to white space, U+0000 or the end.
uint64_t AddressLength(const char16_t* text, uint64_t position, uint64_t length) {
  static constexpr std::u16string_view kScheme = u"ttp://";
  const char16_t first = text[position];
  const uint64_t schemeStart = (first == u'h' || first == u'H') ? position + 1 : position;
  if (!MarkAt(text, length, schemeStart, kScheme)) return 0;
  uint64_t end = schemeStart + kScheme.size();
  while (end < length && !IsAddressEnd(text[end])) ++end;
  return end - position;
}

// Page text with either run writer; everything but the runs is shared.
template <auto WriteRun>
uint64_t WritePageTextWith(Sink& sink, const char16_t* text, uint64_t length) {
  const uint16_t* const table = RuntimeEncodeTable();
  uint64_t added = 0;
  uint64_t position = 0;
  while (position < length) {
    position = WriteRun(sink, table, text, position, length, added);
    if (position >= length) break;
    const char16_t unit = text[position];
    switch (unit) {
      case u'\r':
        if (position + 1 < length && text[position + 1] == u'\n') ++position;
        [[fallthrough]];
      case u'\n':
        sink.PutRaw("<br>");
        added += 2;
        ++position;
        continue;
      case u'<':
        sink.PutRaw("&lt;");
        added += 4;
        ++position;
        continue;
      case u'>':
        if (position + 2 < length && text[position + 1] == u'>' && IsDigit(text[position + 2])) {
          uint64_t end = position + 2;
          while (end < length && IsDigit(text[end])) ++end;
          WriteReplyLink(sink, text + position + 2, end - position - 2);
          added += end - position;
          position = end;
        } else {
          sink.PutRaw("&gt;");
          added += 4;
          ++position;
        }
        continue;
      case 0:
        added += 1;  // converts to the zero byte, which writes nothing
        ++position;
        continue;
      case u'h':
      case u'H':
      case u't':
      case u'T':
        if (const uint64_t n = AddressLength(text, position, length); n > 0) {
          sink.PutRaw("<a href=\"");
          if (unit == u't' || unit == u'T') sink.Put('h');
          WriteAddressCopy(sink, table, text + position, n);
          sink.PutRaw("\">");
          WriteAddressCopy(sink, table, text + position, n);
          sink.PutRaw("</a>");
          added += n;
          position += n;
        } else {
          sink.Put(static_cast<char>(unit));
          added += 1;
          ++position;
        }
        continue;
      default:
        // The encoding cannot hold it. A surrogate pair is one character, one reference; each of
        // its units still counts 7.
        if (IsHighSurrogate(unit) && position + 1 < length && IsLowSurrogate(text[position + 1])) {
          WriteCodePointReference(sink, CombineSurrogates(unit, text[position + 1]));
          added += 14;
          position += 2;
          continue;
        }
        WriteCodePointReference(sink, unit);
        added += 7;
        ++position;
        continue;
    }
  }
  return added;
}

}  // namespace

uint64_t WritePageText(Sink& sink, const char16_t* text, uint64_t length) {
  return WritePageTextWith<WriteOrdinaryRun>(sink, text, length);
}

uint64_t WritePageTextPlain(Sink& sink, const char16_t* text, uint64_t length) {
  return WritePageTextWith<WriteOrdinaryRunPlain>(sink, text, length);
}

void WriteDocument(Sink& sink, const TemplateSet& templates, const Collection& collection,
                   ConversionState& state) {
  state.pageNum = 0;
  state.page = nullptr;
  state.collection = &collection;
  WriteSegments(sink, templates.header, state);
  // The page must outlive the footer, which shows the last page's title.
  Page last;
  ForEachPage(collection, [&](const Page& page) {
    last = page;
    ++state.pageNum;
    state.page = &last;
    WriteSegments(sink, templates.pageHeader, state);
    state.fileSize += WritePageText(sink, page.text, page.textLength);
    WriteSegments(sink, templates.pageFooter, state);
  });
  WriteSegments(sink, templates.footer, state);
  state.page = nullptr;
  state.collection = nullptr;
}

namespace {

// Pages rendered apart: their texts one after another, where each ends, and each size count.
struct RenderedBatch {
  std::vector<Page> pages;
  std::vector<size_t> ends;
  std::vector<uint64_t> counts;
  std::string bytes;
  uint64_t units = 0;
  std::future<void> done;

  void Clear() {
    pages.clear();
    ends.clear();
    counts.clear();
    bytes.clear();  // the capacities stay, so batches reuse their memory
    units = 0;
  }
};

// Collects what a worker renders.
class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& bytes) : bytes_(bytes) {}

 private:
  bool Accept(const char* data, size_t size) override {
    bytes_.append(data, size);
    return true;
  }
  std::string& bytes_;
};

// Renders the batch's page texts; with `templates`, their page headers and footers too, for the
// pages numbered from `state.pageNum` + 1 on.
void RenderBatch(RenderedBatch& batch, const TemplateSet* templates, ConversionState state) {
  StringSink sink(batch.bytes);
  for (const Page& page : batch.pages) {
    if (templates != nullptr) {
      ++state.pageNum;
      state.page = &page;
      WriteSegments(sink, templates->pageHeader, state);
    }
    batch.counts.push_back(WritePageText(sink, page.text, page.textLength));
    if (templates != nullptr) WriteSegments(sink, templates->pageFooter, state);
    sink.Flush();
    batch.ends.push_back(batch.bytes.size());
  }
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

}  // namespace

void WriteDocument(Sink& sink, const TemplateSet& templates, const Collection& collection,
                   ConversionState& state, WorkerPool& pool) {
  state.pageNum = 0;
  state.page = nullptr;
  state.collection = &collection;
  WriteSegments(sink, templates.header, state);

  // A ring of batches: the oldest is stitched in before its slot takes new pages.
  std::vector<RenderedBatch> ring(2 * size_t{pool.threads()} + 2);
  size_t filling = 0;  // the slot taking pages
  size_t oldest = 0;   // the oldest slot handed to a worker and not yet stitched
  size_t inFlight = 0;
  Page last;
  // Page templates that write alike are written by the workers beside the page texts; the others
  // are written here, in order, as the serial writer does.
  const bool templatesApart =
      WritesAlike(templates.pageHeader) && WritesAlike(templates.pageFooter);
  uint64_t pagesHandedOver = 0;
  auto stitchOldest = [&] {
    RenderedBatch& batch = ring[oldest];
    batch.done.get();
    if (templatesApart) {
      // Already in their text-mode form: the worker's sink made each LF a CR LF.
      sink.PutRaw(batch.bytes);
      for (const uint64_t count : batch.counts) state.fileSize += count;
      state.pageNum += batch.pages.size();
      if (!batch.pages.empty()) last = batch.pages.back();
      state.page = &last;
      batch.Clear();
      oldest = (oldest + 1) % ring.size();
      --inFlight;
      return;
    }
    size_t start = 0;
    for (size_t k = 0; k < batch.pages.size(); ++k) {
      last = batch.pages[k];
      ++state.pageNum;
      state.page = &last;
      WriteSegments(sink, templates.pageHeader, state);
      sink.PutRaw(std::string_view(batch.bytes).substr(start, batch.ends[k] - start));
      state.fileSize += batch.counts[k];
      WriteSegments(sink, templates.pageFooter, state);
      start = batch.ends[k];
    }
    batch.Clear();
    oldest = (oldest + 1) % ring.size();
    --inFlight;
  };
  auto handOver = [&] {
    RenderedBatch& batch = ring[filling];
    ConversionState pageState = state;
    pageState.pageNum = pagesHandedOver;
    pagesHandedOver += batch.pages.size();
    const TemplateSet* const pageTemplates = templatesApart ? &templates : nullptr;
    batch.done = pool.Submit(
        [&batch, pageTemplates, pageState] { RenderBatch(batch, pageTemplates, pageState); });
    ++inFlight;
    filling = (filling + 1) % ring.size();
    if (inFlight == ring.size()) stitchOldest();
  };
  ForEachPage(collection, [&](const Page& page) {
    RenderedBatch& batch = ring[filling];
    batch.pages.push_back(page);
    batch.units += page.textLength;
    if (batch.units >= kBatchUnits || batch.pages.size() >= kBatchPages) handOver();
  });
  if (!ring[filling].pages.empty()) handOver();
  while (inFlight > 0) stitchOldest();

  WriteSegments(sink, templates.footer, state);
  state.page = nullptr;
  state.collection = nullptr;
}

}  // namespace kvn
