// Template parsing (text-mode reading, %NAME% references) and writing with the variables filled.
#include "core/templates.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/html_text.h"
#include "core/output_encoding.h"

namespace kvn {
namespace {

constexpr size_t kMaxNameLength = 128;

constexpr std::string_view kVariableNames[] = {"FILE_NAME", "FILE_SIZE",  "PAGE_COUNT", "PAGE_NUM",
                                               "TIME",      "PAGE_TITLE", "PAGE_INDEX"};
static_assert(std::size(kVariableNames) == VariableNone);

// A name is compared as a terminated string, up to its first zero byte.
uint8_t LookUpVariable(std::string_view name) {
  if (name.size() > kMaxNameLength) return VariableNone;
  name = name.substr(0, name.find('\0'));
  for (uint8_t v = 0; v < VariableNone; ++v) {
    if (name == kVariableNames[v]) return v;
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

// One entry per page, "<li><a href="#N">T</a></li>" and a line feed.
template <typename Unit>
void WritePageIndex(Sink& sink, const uint16_t* table, const BasicCollection<Unit>& collection) {
  uint64_t number = 0;
  ForEachPage(collection, [&](const BasicPage<Unit>& page) {
    ++number;
    sink.PutRaw("<li><a href=\"#");
    WriteNumber(sink, number);
    sink.PutRaw("\">");
    if (TitleIsBlank(page.title, page.titleLength)) {
      WriteNumber(sink, number);
    } else {
      WriteTitleText(sink, table, page.title, page.titleLength);
    }
    sink.PutRaw("</a></li>\r\n");
  });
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
  platform::FileContent content;
  switch (platform::ReadWholeFile(path, content)) {
    case platform::ReadStatus::Ok:
      break;
    case platform::ReadStatus::NotFound:
      return TemplateLoadStatus::Missing;
    default:
      return TemplateLoadStatus::Unreadable;
  }
  // Segments address the text with 32-bit offsets.
  if (content.size > UINT32_MAX) return TemplateLoadStatus::Unreadable;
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
    return TemplateLoadStatus::Unreadable;
  }
}

void WriteLocalTime(Sink& sink, const platform::LocalDateTime& time) {
  static constexpr const char* kWeekdays[7] = {
      "\x93\xFA", "\x8C\x8E", "\x89\xCE", "\x90\x85", "\x96\xD8", "\x8B\xE0", "\x93\x79",
  };
  const char* weekday = (time.weekday >= 0 && time.weekday < 7) ? kWeekdays[time.weekday] : "";
  char text[64];
  const int length =
      std::snprintf(text, sizeof text, "%04d/%02d/%02d(%s) %02d:%02d:%02d", time.year, time.month,
                    time.day, weekday, time.hour, time.minute, time.second);
  if (length > 0) sink.PutRaw(std::string_view(text, static_cast<size_t>(length)));
}

namespace {

// A number's digits, made at its first use in a template and copied at every other: a page header
// may show its number several times.
class NumberText {
 public:
  void Write(Sink& sink, uint64_t value) {
    if (length_ == 0) {
      length_ = static_cast<size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr -
                                    digits_);
    }
    std::memcpy(sink.Reserve(sizeof digits_), digits_, sizeof digits_);
    sink.Commit(length_);
  }

 private:
  char digits_[20] = {};
  size_t length_ = 0;
};

}  // namespace

template <typename Unit>
void WriteSegments(Sink& sink, const SegmentList& segments,
                   const BasicConversionState<Unit>& state) {
  const uint16_t* const table = EncodeTableOf(state.encoding);
  NumberText pageNum;
  NumberText pageCount;
  for (const TemplateSegment& segment : segments.segments) {
    if (segment.kind == TemplateSegment::Literal) {
      WriteLiteral(sink, segments, segment);
      continue;
    }
    switch (segment.variable) {
      case FILE_NAME:
        WriteNameText(sink, table, state.fileName);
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
        WriteLocalTime(sink, platform::CurrentLocalTime());
        break;
      case PAGE_TITLE:
        if (state.page != nullptr) {
          WriteTitleText(sink, table, state.page->title, state.page->titleLength);
        }
        break;
      case PAGE_INDEX:
        if (state.collection != nullptr) WritePageIndex(sink, table, *state.collection);
        break;
      default:
        break;
    }
  }
}

template void WriteSegments(Sink&, const SegmentList&, const ConversionState&);
template void WriteSegments(Sink&, const SegmentList&, const ByteConversionState&);

}  // namespace kvn
