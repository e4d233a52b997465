// The four page templates: parsed once into literal and variable segments, written per page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "core/sink.h"

namespace kvn {

enum TemplateVariable : int32_t {
  FILE_NAME = 0,
  FILE_SIZE = 1,
  PAGE_COUNT = 2,
  PAGE_NUM = 3,
  TIME = 4,
  VariableNone = 5,
};

struct TemplateSegment {
  enum Kind : int32_t { Literal = 0, Variable = 1 };
  int32_t kind = Literal;
  std::string text;  // literal bytes; empty for a variable
  int32_t variable = VariableNone;
};

using SegmentList = std::vector<TemplateSegment>;

struct TemplateSet {
  SegmentList header;
  SegmentList footer;
  SegmentList pageHeader;
  SegmentList pageFooter;
};

// The process-wide templates of this deliverable.
extern TemplateSet gTemplateSet;

enum class TemplateLoadStatus { Loaded, Missing, Unreadable };

// Replaces `segments` with the parsed template file; leaves it empty when the file cannot be read,
// and tells whether it was missing or there but unreadable (a folder, a pipe, a read error).
// The file is read by text-mode rules: CR LF is read as LF, and a byte 0x1A ends it.
TemplateLoadStatus LoadTemplate(const char* path, SegmentList& segments);

// Parses template bytes that were already read by the text-mode rules.
void ParseTemplate(std::string_view bytes, SegmentList& segments);

// Applies the text-mode reading rules to raw file bytes.
std::string ReadAsTextMode(std::string_view raw);

// Writes the segments, filling the variables from the conversion state and the clock.
void WriteSegments(Sink& sink, const SegmentList& segments);

// "%04d/%02d/%02d(%s) %02d:%02d:%02d" with the weekday as its code page 932 kanji.
void WriteLocalTime(Sink& sink, const platform::LocalDateTime& time);

}  // namespace kvn
