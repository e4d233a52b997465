// Template parsing (text-mode reading, %NAME% references) and writing with the variables filled.
#include "core/templates.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/conversion.h"

namespace kvn {

TemplateSet gTemplateSet;

namespace {

constexpr size_t kMaxNameLength = 128;

constexpr std::string_view kVariableNames[] = {"FILE_NAME", "FILE_SIZE", "PAGE_COUNT", "PAGE_NUM",
                                               "TIME"};

// A name is compared as a terminated string, up to its first zero byte.
int32_t LookUpVariable(std::string_view name) {
  if (name.size() > kMaxNameLength) return VariableNone;
  name = name.substr(0, name.find('\0'));
  for (int32_t v = 0; v < VariableNone; ++v) {
    if (name == kVariableNames[v]) return v;
  }
  return VariableNone;
}

void WriteNumber(Sink& sink, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  sink.PutRaw(std::string_view(digits, static_cast<size_t>(end - digits)));
}

}  // namespace

std::string ReadAsTextMode(std::string_view raw) {
  raw = raw.substr(0, raw.find('\x1A'));
  std::string text;
  text.reserve(raw.size());
  while (!raw.empty()) {
    const size_t pair = raw.find("\r\n");
    if (pair == std::string_view::npos) {
      text.append(raw);
      break;
    }
    text.append(raw.substr(0, pair));
    text.push_back('\n');
    raw.remove_prefix(pair + 2);
  }
  return text;
}

void ParseTemplate(std::string_view bytes, SegmentList& segments) {
  segments.clear();
  TemplateSegment pending;
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t percent = bytes.find('%', i);
    if (percent == std::string_view::npos) {
      pending.kind = TemplateSegment::Literal;
      pending.text.append(bytes.substr(i));
      break;
    }
    if (percent > i) {
      pending.kind = TemplateSegment::Literal;
      pending.text.append(bytes.substr(i, percent - i));
    }
    if (percent + 1 < bytes.size() && bytes[percent + 1] == '%') {
      pending.kind = TemplateSegment::Literal;
      pending.text.push_back('%');
      i = percent + 2;
      continue;
    }
    // A reference begins: the literal before it is kept even when empty.
    if (pending.kind == TemplateSegment::Literal) segments.push_back(pending);
    pending.text.clear();
    pending.kind = TemplateSegment::Variable;
    pending.variable = VariableNone;
    const size_t close = bytes.find('%', percent + 1);
    if (close == std::string_view::npos) return;  // unclosed at the end: dropped
    pending.variable = LookUpVariable(bytes.substr(percent + 1, close - percent - 1));
    if (pending.variable != VariableNone) segments.push_back(pending);
    i = close + 1;
  }
  if (pending.kind == TemplateSegment::Literal) segments.push_back(std::move(pending));
}

TemplateLoadStatus LoadTemplate(const char* path, SegmentList& segments) {
  segments.clear();
  if (path == nullptr) return TemplateLoadStatus::Missing;
  platform::FileContent content;
  const platform::ReadStatus read = platform::ReadWholeFile(path, content);
  if (read == platform::ReadStatus::NotFound) return TemplateLoadStatus::Missing;
  if (read != platform::ReadStatus::Ok) return TemplateLoadStatus::Unreadable;
  const std::string_view raw(reinterpret_cast<const char*>(content.bytes()), content.size);
  ParseTemplate(ReadAsTextMode(raw), segments);
  return TemplateLoadStatus::Loaded;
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

void WriteSegments(Sink& sink, const SegmentList& segments) {
  for (const TemplateSegment& segment : segments) {
    if (segment.kind == TemplateSegment::Literal) {
      sink.Write(std::string_view(segment.text.c_str()));  // up to its first zero byte
      continue;
    }
    if (segment.kind != TemplateSegment::Variable) continue;
    switch (segment.variable) {
      case FILE_NAME:
        sink.Write(gConversionState.fileName.substr(0, gConversionState.fileName.find('\0')));
        break;
      case FILE_SIZE:
        WriteNumber(sink, gConversionState.fileSize);
        break;
      case PAGE_COUNT:
        WriteNumber(sink, gConversionState.pageCount);
        break;
      case PAGE_NUM:
        WriteNumber(sink, gConversionState.pageNum);
        break;
      case TIME:
        WriteLocalTime(sink, platform::CurrentLocalTime());
        break;
      default:
        break;
    }
  }
}

}  // namespace kvn
