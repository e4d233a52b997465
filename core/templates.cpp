// Template parsing (text-mode reading, %NAME% references) and writing with the variables filled.
#include "core/templates.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <new>
#include <type_traits>
#include <vector>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/cp932.h"
#include "core/html_text.h"
#include "core/output_encoding.h"
#include "core/part_pages.h"
#include "core/parts.h"
#include "core/static_tls.h"
#include "core/word_scan.h"
#include "core/worker_pool.h"

namespace kvn {
namespace {

constexpr size_t kMaxNameLength = 128;

// By number; an empty name matches no reference ("%%" is a percent sign).
// clang-format off
constexpr std::string_view kVariableNames[] = {"FILE_NAME", "FILE_SIZE",  "PAGE_COUNT", "PAGE_NUM",
                                               "TIME",      "PAGE_TITLE", "PAGE_INDEX",
                                               "CHARSET",
                                               "PART_NUM", "PART_COUNT", "PREV_PART", "NEXT_PART",
                                               "PAGE_LABELS"};
// clang-format on
static_assert(std::size(kVariableNames) == VariableNone);

// A name is compared as a terminated string, up to its first zero byte.
uint8_t LookUpVariable(std::string_view name) {
  if (name.size() > kMaxNameLength) return VariableNone;
  name = name.substr(0, name.find('\0'));
  if (name.empty()) return VariableNone;
  for (uint8_t v = 0; v < VariableNone; ++v) {
    // An unused number has no name, and a name cut short by a zero byte must not match it.
    if (!kVariableNames[v].empty() && name == kVariableNames[v]) return v;
  }
  return VariableNone;
}

// Applies the text-mode rules to `size` bytes in place; returns the length left.
size_t FoldTextMode(char* bytes, size_t size) {
  if (const void* end = std::memchr(bytes, 0x1A, size)) {
    size = static_cast<size_t>(static_cast<const char*>(end) - bytes);
  }
  size_t out = 0;
  size_t in = 0;
  while (in < size) {
    const void* found = std::memchr(bytes + in, '\r', size - in);
    const size_t stop = found ? static_cast<size_t>(static_cast<const char*>(found) - bytes) : size;
    std::memmove(bytes + out, bytes + in, stop - in);
    out += stop - in;
    in = stop;
    if (in == size) break;
    // A CR that pairs with the next LF is dropped; a lone CR stays.
    if (in + 1 >= size || bytes[in + 1] != '\n') bytes[out++] = '\r';
    ++in;
  }
  return out;
}

// Parses `size` template bytes at `in`. Literal bytes are copied to `out` (which may be `in`
// itself: the copy never overtakes the reading), or only counted when `out` is null; each kept
// segment goes to `emit`.
template <typename Emit>
void Parse(const char* in, size_t size, char* out, Emit&& emit) {
  size_t written = 0;
  TemplateSegment literal;    // the pending literal
  bool literalEnded = false;  // its zero byte was met: nothing more of it is written
  const auto append = [&](const char* bytes, size_t count) {
    if (literalEnded) return;
    if (const void* zero = std::memchr(bytes, '\0', count)) {
      count = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
      literalEnded = true;
    }
    if (out != nullptr) std::memmove(out + written, bytes, count);
    written += count;
    literal.length += static_cast<uint32_t>(count);
  };
  const auto flush = [&] {
    if (literal.length > 0) emit(literal);
    literal = TemplateSegment{};
    literal.offset = static_cast<uint32_t>(written);
    literalEnded = false;
  };

  size_t i = 0;
  while (i < size) {
    const void* found = std::memchr(in + i, '%', size - i);
    if (found == nullptr) {
      append(in + i, size - i);
      break;
    }
    const auto percent = static_cast<size_t>(static_cast<const char*>(found) - in);
    append(in + i, percent - i);
    if (percent + 1 < size && in[percent + 1] == '%') {
      append("%", 1);
      i = percent + 2;
      continue;
    }
    flush();
    const void* closing = std::memchr(in + percent + 1, '%', size - percent - 1);
    if (closing == nullptr) return;  // still open at the end: dropped
    const auto close = static_cast<size_t>(static_cast<const char*>(closing) - in);
    const uint8_t variable =
        LookUpVariable(std::string_view(in + percent + 1, close - percent - 1));
    if (variable != VariableNone) {
      TemplateSegment reference;
      reference.kind = TemplateSegment::Variable;
      reference.variable = variable;
      emit(reference);
    }
    i = close + 1;
  }
  flush();
}

// A literal of at most this many bytes is copied as one block of this size.
constexpr size_t kShortLiteral = 64;

// The literals as they are written, each LF as CR LF, so that writing one is a plain copy; kept
// as read where the offsets would not fit.
void MakeWritten(SegmentList& segments) {
  const std::string& text = segments.text;
  const auto lineFeeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.size() + lineFeeds > UINT32_MAX) return;
  std::string written;
  written.reserve(text.size() + lineFeeds + kShortLiteral);
  for (TemplateSegment& segment : segments.segments) {
    if (segment.kind != TemplateSegment::Literal) continue;
    const std::string_view literal = segments.LiteralOf(segment);
    segment.offset = static_cast<uint32_t>(written.size());
    for (const char c : literal) {
      if (c == '\n') written += '\r';
      written += c;
    }
    segment.length = static_cast<uint32_t>(written.size() - segment.offset);
  }
  segments.text = std::move(written);
  segments.written = true;
}

// Parses in place: a first pass counts the segments so that their list is allocated once.
void ParseInPlace(char* bytes, size_t size, SegmentList& segments) {
  size_t count = 0;
  Parse(bytes, size, nullptr, [&count](const TemplateSegment&) { ++count; });
  segments.segments.clear();
  segments.segments.reserve(count);
  size_t textSize = 0;
  Parse(bytes, size, bytes, [&](const TemplateSegment& segment) {
    segments.segments.push_back(segment);
    if (segment.kind == TemplateSegment::Literal) textSize = segment.offset + segment.length;
  });
  segments.text.assign(bytes, textSize);
  segments.written = false;
  MakeWritten(segments);
  segments.text.append(kShortLiteral, '\0');
}

void WriteNumber(Sink& sink, uint64_t value) {
  constexpr size_t kDigits = 20;
  char* const out = sink.Reserve(kDigits);
  sink.Commit(static_cast<size_t>(std::to_chars(out, out + kDigits, value).ptr - out));
}

// A number's digits, kept from the header that showed them last: every page header shows the
// same count and the number after the one before, so most are copied and some stepped by one.
class NumberText {
 public:
  void Write(Sink& sink, uint64_t value) {
    if (length_ == 0 || value != value_) Set(value);
    std::memcpy(sink.Reserve(sizeof digits_), digits_, sizeof digits_);
    sink.Commit(length_);
  }

 private:
  void Set(uint64_t value) {
    if (length_ > 0 && value == value_ + 1) {
      size_t k = length_;
      while (k > 0 && digits_[k - 1] == '9') digits_[--k] = '0';
      if (k > 0) {
        ++digits_[k - 1];
        value_ = value;
        return;
      }
    }
    length_ =
        static_cast<size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr - digits_);
    value_ = value;
  }

  char digits_[20] = {};
  size_t length_ = 0;
  uint64_t value_ = 0;
};

// A literal as it is written: a short one as one fixed block, which the padding of the text makes
// readable; the bytes past it land in room that is not committed.
inline void WriteLiteral(Sink& sink, const SegmentList& segments, const TemplateSegment& segment) {
  const std::string_view literal = segments.LiteralOf(segment);
  if (!segments.written) {
    sink.Write(literal);
  } else if (literal.size() <= kShortLiteral) {
    std::memcpy(sink.Reserve(kShortLiteral), literal.data(), kShortLiteral);
    sink.Commit(literal.size());
  } else {
    sink.PutRaw(literal);
  }
}

// One entry per page, "<li><a href="#N">T</a></li>" and a line feed; in parts, the part's file
// before "#N" where picture N is in another part.
template <typename Unit>
void WriteIndexEntries(Sink& sink, OutputEncoding encoding, const BasicCollection<Unit>& collection,
                       const std::function<bool(uint64_t)>& entered = nullptr) {
  uint64_t number = 0;
  bool going = true;
  ForEachPage(collection, [&](const BasicPage<Unit>& page) {
    ++number;
    if (!going || (entered && !(going = entered(number)))) return;
    sink.PutRaw("<li><a href=\"");
    WritePartOf(sink, number);
    sink.Put('#');
    WriteNumber(sink, number);
    sink.PutRaw("\">");
    if (TitleIsBlank(page.title, page.titleLength)) {
      WriteNumber(sink, number);
    } else {
      WriteTitleText(sink, encoding, page.title, page.titleLength);
    }
    sink.PutRaw("</a></li>\r\n");
  });
}

// The index rendered for the parts to share holds at most this many bytes; a larger one is written
// anew by each part, so that memory stays bounded.
constexpr size_t kRenderedIndexAtMost = size_t{64} << 20;

template <typename Unit>
void RenderIndex(typename PartPages<Unit>::RenderedIndex& index, const PartLinks& links,
                 OutputEncoding encoding, const BasicCollection<Unit>& collection) {
  index.tried = true;
  // At most: an entry's markup, its file and two numbers, and a reference of 8 bytes per unit of
  // its title; so that an index too large is never rendered only to be dropped.
  size_t longestHref = 0;
  for (const std::string& href : links.hrefs) longestHref = std::max(longestHref, href.size());
  uint64_t bound = 0;
  ForEachPage(collection, [&](const BasicPage<Unit>& page) {
    bound += 64 + longestHref + 8 * page.titleLength;
  });
  if (bound > kRenderedIndexAtMost) return;
  MemorySink sink;
  sink.SetPart(&links, links.count());  // no part's: every entry leads to its part's file
  std::vector<size_t> starts;
  WriteIndexEntries(sink, encoding, collection, [&](uint64_t number) {
    if (links.PartOf(number) == starts.size()) starts.push_back(sink.str().size());
    return true;
  });
  if (starts.size() != links.count()) return;
  starts.push_back(sink.str().size());
  index.bytes = sink.Take();
  index.partStarts = std::move(starts);
  index.usable = true;
}

// PAGE_INDEX: in parts, the index rendered once, the part's own entries without their file.
template <typename Unit>
void WritePageIndex(Sink& sink, const BasicConversionState<Unit>& state) {
  const PartLinks* const links = sink.partLinks();
  if (links == nullptr || state.partPages == nullptr || sink.part() >= links->count()) {
    WriteIndexEntries(sink, state.encoding, *state.collection);
    return;
  }
  typename PartPages<Unit>::RenderedIndex& index = state.partPages->index;
  if (!index.tried) RenderIndex<Unit>(index, *links, state.encoding, *state.collection);
  if (!index.usable) {
    WriteIndexEntries(sink, state.encoding, *state.collection);
    return;
  }
  const std::string_view bytes = index.bytes;
  const uint64_t part = sink.part();
  const size_t ownStart = index.partStarts[part];
  const size_t ownEnd = index.partStarts[part + 1];
  sink.PutBlock(bytes.substr(0, ownStart));
  // Each own entry begins with the entry's opening and the part's file, which a title (escaped)
  // cannot hold.
  constexpr std::string_view kOpening = "<li><a href=\"";
  const size_t skipped = kOpening.size() + links->hrefs[part].size();
  for (size_t at = ownStart; at < ownEnd;) {
    size_t next = bytes.find(kOpening, at + skipped);
    if (next > ownEnd) next = ownEnd;
    sink.PutRaw(kOpening);
    sink.PutBlock(bytes.substr(at + skipped, next - at - skipped));
    at = next;
  }
  sink.PutBlock(bytes.substr(ownEnd));
}

// Units in place, for the label of every page without a title: at most kLabelCharacters
// characters of two units each and the "…" in the label, one more than the cap in the frame.
class FewUnits {
 public:
  void push_back(char16_t u) {
    if (size_ < sizeof units_ / sizeof *units_) units_[size_++] = u;
  }
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  char16_t back() const { return units_[size_ - 1]; }
  const char16_t* begin() const { return units_; }
  const char16_t* end() const { return units_ + size_; }
  operator std::u16string_view() const { return {units_, size_}; }

 private:
  char16_t units_[48];
  size_t size_ = 0;
};

// A picture's label, read one unit at a time: the first line that holds a word character, without
// the frame characters at its ends, cut to kLabelCharacters characters and "…" when more followed.
class LabelReader {
 public:
  static constexpr size_t kLabelCharacters = 20;

  // False once the label is found: the units after it need not be read.
  bool Read(const char16_t* units, size_t count) {
    for (size_t i = 0; i < count && !done_; ++i) Take(units[i]);
    return !done_;
  }
  // The label of the text read; empty when no line held a word character.
  std::u16string_view Finish() {
    if (!done_) EndLine();
    return done_ ? std::u16string_view(label_) : std::u16string_view();
  }

  static bool IsWord(char16_t u) { return IsWordUnit(u); }

 private:
  static bool IsFrame(char16_t u) { return IsFrameUnit(u); }

  void Take(char16_t u) {
    if (u == u'\n' || u == u'\r') {
      EndLine();
      return;
    }
    if (IsFrame(u)) {
      // More than the room left cuts the label anyway, so no more need be kept.
      if (characters_ > 0 && pending_.size() <= kLabelCharacters) pending_.push_back(u);
      return;
    }
    word_ = word_ || IsWord(u);
    // A low surrogate belongs to the character its high surrogate began.
    const bool continues = u >= 0xDC00 && u <= 0xDFFF && !label_.empty() && pending_.empty() &&
                           label_.back() >= 0xD800 && label_.back() <= 0xDBFF;
    if (continues) {
      if (!cut_) label_.push_back(u);
      return;
    }
    for (const char16_t frame : pending_) Append(frame);
    pending_.clear();
    Append(u);
    // Cut, on a line with a word character: nothing after can change the label.
    done_ = word_ && cut_;
  }
  void Append(char16_t u) {
    if (cut_) return;
    if (characters_ == kLabelCharacters) {
      cut_ = true;
      label_.push_back(u'\u2026');
      return;
    }
    label_.push_back(u);
    ++characters_;
  }
  void EndLine() {
    if (word_) {
      done_ = true;
      return;
    }
    label_.clear();
    pending_.clear();
    characters_ = 0;
    cut_ = false;
  }

  FewUnits label_;
  FewUnits pending_;  // frame characters after the last other one, kept if another follows
  size_t characters_ = 0;
  bool word_ = false;
  bool cut_ = false;
  bool done_ = false;
};

// Only the line of the first word character can give the label: a line without one leaves the
// reader as it found it. So that line is found by the word scan and read alone; no line end is
// part of a code page 932 pair, so its start is a character's start.
template <typename Unit>
uint64_t LabelLineStart(const Unit* text, uint64_t length) {
  uint64_t start = FindWord(text, length);
  if (start == length) return length;
  while (start > 0 && text[start - 1] != u'\n' && text[start - 1] != u'\r') --start;
  return start;
}

std::u16string_view LabelOf(LabelReader& reader, const char16_t* text, uint64_t length) {
  const uint64_t start = LabelLineStart(text, length);
  reader.Read(text + start, static_cast<size_t>(length - start));
  return reader.Finish();
}

// Over code page 932 bytes the label is a stretch of them, found without decoding.
void WriteLabel(Sink& sink, OutputEncoding encoding, uint64_t number, const unsigned char* text,
                uint64_t length) {
  const ByteLabel label = FindByteLabel(text, length, LabelReader::kLabelCharacters);
  if (label.start == label.end) {
    WriteNumber(sink, number);
    return;
  }
  if (encoding == OutputEncoding::CodePage932 && label.writesItself) {
    sink.PutRaw(std::string_view(reinterpret_cast<const char*>(text) + label.start,
                                 label.end - label.start));
  } else {
    WriteTitleText(sink, encoding, text + label.start, label.end - label.start);
  }
  if (label.cut) WriteTitleText(sink, encoding, u"\u2026", 1);
}

void WriteLabel(Sink& sink, OutputEncoding encoding, uint64_t number, const char16_t* text,
                uint64_t length) {
  LabelReader reader;
  const std::u16string_view label = LabelOf(reader, text, length);
  if (label.empty()) {
    WriteNumber(sink, number);
  } else {
    WriteTitleText(sink, encoding, label.data(), label.size());
  }
}

// In a part's PAGE_LABELS, one link for each of the parts from `from` up to `to` (not included),
// labelled by its first and last picture numbers.
void WritePartRanges(Sink& sink, const PartLinks& links, uint64_t from, uint64_t to) {
  if (from >= to) return;
  sink.Write("<ul class=\"other-parts\">\n");
  for (uint64_t part = from; part < to; ++part) {
    const uint64_t first = part * links.size + 1;
    const uint64_t last = std::min(first + links.size - 1, links.pageCount);
    sink.PutRaw("<li><a href=\"");
    sink.PutRaw(links.hrefs[part]);
    sink.PutRaw("#");
    WriteNumber(sink, first);
    sink.PutRaw("\">");
    WriteNumber(sink, first);
    sink.PutRaw("&#x2013;");
    WriteNumber(sink, last);
    sink.Write("</a></li>\n");
  }
  sink.Write("</ul>\n");
}

// One entry of PAGE_LABELS, picture `number` of `first` on: the title, else the label, else the
// number; a list of kLabelGroup entries opens before every kLabelGroup-th and closes the one
// before.
template <typename Unit>
void WriteLabelEntry(Sink& sink, OutputEncoding encoding, const BasicPage<Unit>& page,
                     uint64_t number, uint64_t first, NumberText& digits) {
  constexpr uint64_t kLabelGroup = 100;
  if ((number - first) % kLabelGroup == 0) {
    if (number > first) sink.Write("</ol>\n");
    sink.PutRaw("<ol start=\"");
    WriteNumber(sink, number);
    sink.Write("\">\n");
  }
  sink.PutRaw("<li><a href=\"");
  WritePartOf(sink, number);
  sink.Put('#');
  digits.Write(sink, number);
  sink.PutRaw("\">");
  if (!TitleIsBlank(page.title, page.titleLength)) {
    WriteTitleText(sink, encoding, page.title, page.titleLength);
  } else {
    WriteLabel(sink, encoding, number, page.text, page.textLength);
  }
  sink.PutRaw("</a></li>\r\n");
}

// Entries per task where the labels are made on a pool: a few dozen kilobytes of text each.
constexpr uint64_t kLabelsPerTask = 1000;

// The entries of the kept pages from `first` to `last` on the pool, in runs that workers make
// apart and that are put here in order; a few runs per thread in flight, so that the memory they
// take stays small however many pictures there are.
template <typename Unit>
void WriteLabelsOnPool(Sink& sink, OutputEncoding encoding, const BasicCollection<Unit>& collection,
                       uint64_t first, uint64_t last, WorkerPool& pool) {
  const size_t slots = 2 * size_t{pool.threads()} + 2;
  std::vector<std::string> runs(slots);
  std::vector<std::future<void>> done(slots);
  const WaitForTasks waitForRuns(done);
  const PartLinks* const links = sink.partLinks();
  const uint64_t part = sink.part();
  size_t handed = 0;
  size_t put = 0;
  const auto putOldest = [&] {
    const size_t slot = put++ % slots;
    done[slot].get();
    sink.PutBlock(runs[slot]);
  };
  for (uint64_t from = first; from <= last; from += kLabelsPerTask) {
    if (handed - put == slots) putOldest();
    const size_t slot = handed++ % slots;
    const uint64_t to = std::min(from + kLabelsPerTask, last + 1);
    std::string& run = runs[slot];
    done[slot] = pool.Submit([&run, &collection, encoding, links, part, from, to, first] {
      MemorySink runSink(std::move(run));
      runSink.SetPart(links, part);
      NumberText digits;
      for (uint64_t number = from; number < to; ++number) {
        WriteLabelEntry(runSink, encoding, collection.keptPages[number - 1], number, first, digits);
      }
      run = runSink.Take();
    });
  }
  while (put < handed) putOldest();
}

// PAGE_LABELS: the entries of PAGE_INDEX, the title's place taken by the picture's label where the
// page has no title, and by the number where it has no label either; in lists of kLabelGroup
// entries, so that a page can leave the lists off the screen unlaid. A part lists only its own
// pictures, the other parts by one link each, so that its size stays that of its pictures; and it
// reads only its own pictures, where they are kept or read ahead, so that the parts together do
// not cost a walk of the collection each.
template <typename Unit>
void WritePageLabels(Sink& sink, const BasicConversionState<Unit>& state) {
  const BasicCollection<Unit>& collection = *state.collection;
  const OutputEncoding encoding = state.encoding;
  const PartLinks* const links = sink.partLinks();
  uint64_t first = 1;  // the pictures listed, from `first` to `last`
  uint64_t last = UINT64_MAX;
  uint64_t written = 0;
  NumberText digits;
  const auto entry = [&](const BasicPage<Unit>& page, uint64_t number) {
    WriteLabelEntry(sink, encoding, page, number, first, digits);
    ++written;
  };
  const std::vector<BasicPage<Unit>>* own = nullptr;  // the part's pictures, where read ahead
  if (links != nullptr) {
    first = sink.part() * links->size + 1;
    last = std::min(first + links->size - 1, links->pageCount);
    WritePartRanges(sink, *links, 0, sink.part());
    if (!collection.pagesKept && state.partPages != nullptr) own = state.partPages->Of(sink.part());
  }
  const uint64_t listed = std::min(last, collection.pageCount);
  if (state.pool != nullptr && collection.pagesKept && listed >= first + kLabelsPerTask) {
    WriteLabelsOnPool(sink, encoding, collection, first, listed, *state.pool);
    written = listed - first + 1;
  } else if (links != nullptr && collection.pagesKept) {
    for (uint64_t number = first; number <= last && number <= collection.keptPages.size();
         ++number) {
      entry(collection.keptPages[number - 1], number);
    }
  } else if (own != nullptr) {
    uint64_t number = first;
    for (const BasicPage<Unit>& page : *own) entry(page, number++);
  } else {
    uint64_t number = 0;
    ForEachPage(collection, [&](const BasicPage<Unit>& page) {
      ++number;
      if (number >= first && number <= last) entry(page, number);
    });
  }
  if (written > 0) sink.Write("</ol>\n");
  if (links != nullptr) WritePartRanges(sink, *links, sink.part() + 1, links->count());
}

}  // namespace

bool SegmentList::Uses(TemplateVariable variable) const {
  for (const TemplateSegment& segment : segments) {
    if (segment.kind == TemplateSegment::Variable && segment.variable == variable) return true;
  }
  return false;
}

std::string ReadAsTextMode(std::string_view raw) {
  std::string text(raw);
  text.resize(FoldTextMode(text.data(), text.size()));
  return text;
}

void ParseTemplate(std::string_view bytes, SegmentList& segments) {
  std::string copy(bytes);
  ParseInPlace(copy.data(), copy.size(), segments);
}

namespace {

TemplateLoadStatus LoadTemplateOrThrow(const char* path, SegmentList& segments) {
  platform::SourceFile file;
  switch (file.Open(path)) {
    case platform::ReadStatus::Ok:
      break;
    case platform::ReadStatus::NotFound:
      return TemplateLoadStatus::Missing;
    default:
      return TemplateLoadStatus::Unreadable;
  }
  // Segments address the text with 32-bit offsets: a larger template is refused by its size,
  // before gigabytes are read only to be dropped.
  if (file.size() > UINT32_MAX) {
    platform::NoteFailure(platform::FailureKind::NoMemory);
    return TemplateLoadStatus::Unreadable;
  }
  platform::FileContent content;
  if (platform::ReadWholeFile(file, content) != platform::ReadStatus::Ok) {
    return TemplateLoadStatus::Unreadable;
  }
  char* const bytes = reinterpret_cast<char*>(content.storage.get());
  const size_t size = FoldTextMode(bytes, static_cast<size_t>(content.size));
  ParseInPlace(bytes, size, segments);
  return TemplateLoadStatus::Loaded;
}

}  // namespace

TemplateLoadStatus LoadTemplate(const char* path, SegmentList& segments) {
  segments = SegmentList{};
  if (path == nullptr) return TemplateLoadStatus::Missing;
  try {
    return LoadTemplateOrThrow(path, segments);
  } catch (const std::bad_alloc&) {
    // Like a template too large to read: it does not fit in memory.
    segments = SegmentList{};
    platform::NoteFailure(platform::FailureKind::NoMemory);
    return TemplateLoadStatus::Unreadable;
  }
}

void WriteLocalTime(Sink& sink, const platform::LocalDateTime& time, OutputEncoding encoding) {
  static constexpr const char* kWeekdays[7] = {
      "\x93\xFA", "\x8C\x8E", "\x89\xCE", "\x90\x85", "\x96\xD8", "\x8B\xE0", "\x93\x79",
  };
  // 日月火水木金土
  static constexpr const char* kUtf8Weekdays[7] = {
      "\xE6\x97\xA5", "\xE6\x9C\x88", "\xE7\x81\xAB", "\xE6\xB0\xB4",
      "\xE6\x9C\xA8", "\xE9\x87\x91", "\xE5\x9C\x9F",
  };
  const auto& names = encoding == OutputEncoding::Utf8 ? kUtf8Weekdays : kWeekdays;
  const char* weekday = (time.weekday >= 0 && time.weekday < 7) ? names[time.weekday] : "";
  char text[64];
  const int length =
      std::snprintf(text, sizeof text, "%04d/%02d/%02d(%s) %02d:%02d:%02d", time.year, time.month,
                    time.day, weekday, time.hour, time.minute, time.second);
  if (length > 0) sink.PutRaw(std::string_view(text, static_cast<size_t>(length)));
}

namespace {

// The time of writing, made once a second per thread: a batch of small sources writes it on
// every page, and the local time and its formatting cost more than the rest of a header. Kept in
// fixed room, as a thread's own storage must have no destructor to register.
void WriteTimeOfWriting(Sink& sink, OutputEncoding encoding) {
  struct Made {
    std::time_t second = -1;
    OutputEncoding encoding = OutputEncoding::CodePage932;
    size_t length = 0;
    char text[64] = {};
  };
  static_assert(std::is_trivially_destructible_v<Made>);
  static KVN_STATIC_THREAD_LOCAL Made made;
  const std::time_t second = std::time(nullptr);
  if (second == made.second && encoding == made.encoding && second != -1) {
    sink.PutRaw(std::string_view(made.text, made.length));
    return;
  }
  MemorySink text;
  WriteLocalTime(text, platform::CurrentLocalTime(), encoding);
  const std::string written = text.Take();
  sink.PutRaw(written);
  made.second = written.size() <= sizeof made.text ? second : -1;
  made.encoding = encoding;
  made.length = std::min(written.size(), sizeof made.text);
  std::memcpy(made.text, written.data(), made.length);
}

}  // namespace

template <typename Unit>
void WriteSegments(Sink& sink, const SegmentList& segments,
                   const BasicConversionState<Unit>& state) {
  // Per thread: the workers that render pages apart write headers too.
  static_assert(std::is_trivially_destructible_v<NumberText>);
  static KVN_STATIC_THREAD_LOCAL NumberText pageNum;
  static KVN_STATIC_THREAD_LOCAL NumberText pageCount;
  for (const TemplateSegment& segment : segments.segments) {
    if (segment.kind == TemplateSegment::Literal) {
      WriteLiteral(sink, segments, segment);
      continue;
    }
    switch (segment.variable) {
      case FILE_NAME:
        WriteNameText(sink, state.encoding, state.fileName);
        break;
      case FILE_SIZE:
        WriteNumber(sink, state.fileSize);
        break;
      case PAGE_COUNT:
        pageCount.Write(sink, state.pageCount);
        break;
      case PAGE_NUM:
        pageNum.Write(sink, state.pageNum);
        break;
      case TIME:
        WriteTimeOfWriting(sink, state.encoding);
        break;
      case PAGE_TITLE:
        if (state.page != nullptr) {
          WriteTitleText(sink, state.encoding, state.page->title, state.page->titleLength);
        }
        break;
      case PAGE_INDEX:
        if (state.collection != nullptr) WritePageIndex(sink, state);
        break;
      case CHARSET:
        sink.PutRaw(CharsetOf(state.encoding));
        break;
      case PART_NUM:
        WriteNumber(sink, sink.partLinks() != nullptr ? sink.part() + 1 : 1);
        break;
      case PART_COUNT:
        WriteNumber(sink, sink.partLinks() != nullptr ? sink.partLinks()->count() : 1);
        break;
      case PREV_PART:
        if (sink.partLinks() != nullptr && sink.part() > 0) {
          sink.PutRaw(sink.partLinks()->hrefs[sink.part() - 1]);
        }
        break;
      case NEXT_PART:
        if (sink.partLinks() != nullptr && sink.part() + 1 < sink.partLinks()->count()) {
          sink.PutRaw(sink.partLinks()->hrefs[sink.part() + 1]);
        }
        break;
      case PAGE_LABELS:
        if (state.collection != nullptr) WritePageLabels(sink, state);
        break;
      default:
        break;
    }
  }
}

template void WriteSegments(Sink&, const SegmentList&, const ConversionState&);
template void WriteSegments(Sink&, const SegmentList&, const ByteConversionState&);

}  // namespace kvn
