// The four page templates: parsed once into literal and variable segments, written per page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/output_encoding.h"
#include "core/platform.h"
#include "core/sink.h"

namespace kvn {

template <typename Unit>
struct BasicConversionState;

enum TemplateVariable : int32_t {
  FILE_NAME = 0,
  FILE_SIZE = 1,
  PAGE_COUNT = 2,
  PAGE_NUM = 3,
  TIME = 4,
  PAGE_TITLE = 5,
  PAGE_INDEX = 6,
  CHARSET = 7,
  PART_NUM = 8,
  PART_COUNT = 9,
  PREV_PART = 10,
  NEXT_PART = 11,
  PAGE_LABELS = 12,
  VariableNone = 13,
};

// A literal segment is a span of its template's own bytes, so a template costs a few bytes per
// reference beyond its text, however many references it holds.
struct TemplateSegment {
  enum Kind : uint8_t { Literal = 0, Variable = 1 };
  uint32_t offset = 0;  // literal bytes: where they start in SegmentList::text
  uint32_t length = 0;  // up to the literal's first zero byte, which ends what is written of it
  uint8_t kind = Literal;
  uint8_t variable = VariableNone;
};

// One parsed template.
struct SegmentList {
  // The literal bytes of all segments, one after another: as they are written (each LF as CR LF)
  // where `written` is set, else as read. Padded past the last segment, so that a short literal is
  // copied as one fixed block.
  std::string text;
  std::vector<TemplateSegment> segments;
  bool written = false;

  bool empty() const { return segments.empty(); }
  size_t size() const { return segments.size(); }
  const TemplateSegment& operator[](size_t i) const { return segments[i]; }
  std::string_view LiteralOf(const TemplateSegment& segment) const {
    return std::string_view(text).substr(segment.offset, segment.length);
  }
  bool Uses(TemplateVariable variable) const;
};

struct TemplateSet {
  SegmentList header;
  SegmentList footer;
  SegmentList pageHeader;
  SegmentList pageFooter;
  // Optional, around each run of kChunkPages pictures (fewer at a part's end): a page can leave a
  // whole run off the screen unlaid with one element instead of one per picture.
  SegmentList chunkHeader;
  SegmentList chunkFooter;
};

inline constexpr uint64_t kChunkPages = 50;

enum class TemplateLoadStatus { Loaded, Missing, Unreadable };

// Replaces `segments` with the parsed template file; leaves it empty when the file cannot be read
// (or does not fit in memory), and says why. The file is read by text-mode rules: CR LF is read as
// LF, and a byte 0x1A ends it.
TemplateLoadStatus LoadTemplate(const char* path, SegmentList& segments);

// Parses template bytes that were already read by the text-mode rules. A literal stretch that
// writes nothing (an empty one) is not kept.
void ParseTemplate(std::string_view bytes, SegmentList& segments);

// Applies the text-mode reading rules to raw file bytes.
std::string ReadAsTextMode(std::string_view raw);

// Writes the segments, filling the variables from the conversion's state and the clock; the page
// variables in the state's form of text.
template <typename Unit>
void WriteSegments(Sink& sink, const SegmentList& segments,
                   const BasicConversionState<Unit>& state);

// "%04d/%02d/%02d(%s) %02d:%02d:%02d" with the weekday as its kanji, in UTF-8 on a UTF-8 page and
// in code page 932 otherwise.
void WriteLocalTime(Sink& sink, const platform::LocalDateTime& time,
                    OutputEncoding encoding = OutputEncoding::CodePage932);

}  // namespace kvn
