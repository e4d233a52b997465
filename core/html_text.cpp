// Names and titles as HTML text.
#include "core/html_text.h"

#include <string>

#include "core/cp932.h"
#include "core/html_escape.h"
#include "core/utf16.h"
#include "core/utf8.h"

namespace kvn {
namespace {

// One unit (or the pair starting at `units[i]`) escaped, in the output encoding or as a
// reference; returns the units consumed.
uint64_t WriteTextUnit(Sink& sink, const uint16_t* table, const char16_t* units, uint64_t i,
                       uint64_t length) {
  const char16_t unit = units[i];
  if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
    WriteReference(sink, CombineSurrogates(unit, units[i + 1]));
    return 2;
  }
  if (const std::string_view escape = EscapeOf(unit); !escape.empty()) {
    sink.PutRaw(escape);
    return 1;
  }
  WriteEncodedUnit(sink, table, unit);
  return 1;
}

constexpr bool BecomesSpace(char16_t unit) {
  return unit < 0x20 || unit == 0x7F;
}

}  // namespace

void WriteTitleText(Sink& sink, const uint16_t* table, const char16_t* title, uint64_t length) {
  uint64_t i = 0;
  while (i < length) {
    const char16_t unit = title[i];
    if (BecomesSpace(unit)) {
      sink.Put(' ');
      i += (unit == u'\r' && i + 1 < length && title[i + 1] == u'\n') ? 2 : 1;
      continue;
    }
    i += WriteTextUnit(sink, table, title, i, length);
  }
}

// A byte that writes itself in a title of code page 932 bytes to code page 932: printable ASCII
// but the five escapes.
constexpr bool WritesItself(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && EscapeOf(byte).empty();
}

void WriteTitleText(Sink& sink, const uint16_t* table, const unsigned char* title,
                    uint64_t length) {
  // Most titles are short ASCII: in code page 932 they are their own output, with no decoding.
  if (table == cp932::EncodeTable()) {
    uint64_t plain = 0;
    while (plain < length && WritesItself(title[plain])) ++plain;
    if (plain == length) {
      if (length > 0) sink.PutRaw(std::string_view(reinterpret_cast<const char*>(title), length));
      return;
    }
  }
  cp932::DecodeInPieces(title, length, [&](const char16_t* units, size_t count) {
    WriteTitleText(sink, table, units, count);
  });
}

bool TitleIsBlank(const char16_t* title, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) {
    if (title[i] != u' ' && !BecomesSpace(title[i])) return false;
  }
  return true;
}

bool TitleIsBlank(const unsigned char* title, uint64_t length) {
  // Only a byte on its own decodes below 0x80, so the bytes tell as the units would.
  for (uint64_t i = 0; i < length; ++i) {
    if (title[i] != ' ' && !BecomesSpace(title[i])) return false;
  }
  return true;
}

void WriteNameText(Sink& sink, const uint16_t* table, std::string_view name, PathStyle style) {
  name = name.substr(0, name.find('\0'));
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  if (style == PathStyle::Posix && IsNonAsciiUtf8(bytes, name.size())) {
    std::u16string units(name.size(), u'\0');
    units.resize(DecodeUtf8(bytes, name.size(), units.data()));
    for (uint64_t i = 0; i < units.size();) {
      if (units[i] == u'\n') {
        sink.Write("\n");  // a line feed reaches the file as CR LF, as in any text
        ++i;
        continue;
      }
      i += WriteTextUnit(sink, table, units.data(), i, units.size());
    }
    return;
  }
  // Bytes as they are: none of the five markup characters is ever a trail byte of code page 932.
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const std::string_view escape = EscapeOf(static_cast<unsigned char>(name[i]));
    if (escape.empty()) continue;
    sink.Write(name.substr(start, i - start));
    sink.PutRaw(escape);
    start = i + 1;
  }
  sink.Write(name.substr(start));
}

}  // namespace kvn
