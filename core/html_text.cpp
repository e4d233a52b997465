// Names and titles as HTML text.
#include "core/html_text.h"

#include <algorithm>
#include <string>

#include "core/cp932.h"
#include "core/html_escape.h"
#include "core/utf16.h"
#include "core/utf8.h"

namespace kvn {
namespace {

// Where names and titles go: an encoding table, or UTF-8 (the table then unused).
struct TextEncoding {
  explicit TextEncoding(OutputEncoding encoding)
      : table(EncodeTableOf(encoding)), utf8(encoding == OutputEncoding::Utf8) {}
  const uint16_t* table;
  bool utf8;
};

void WriteUtf8(Sink& sink, char32_t codePoint) {
  char* const out = sink.Reserve(kLongestUtf8);
  sink.Commit(static_cast<size_t>(PutUtf8(out, codePoint) - out));
}

// One unit (or the pair starting at `units[i]`) escaped, in the output encoding or as a
// reference; returns the units consumed.
uint64_t WriteTextUnit(Sink& sink, const TextEncoding& encoding, const char16_t* units, uint64_t i,
                       uint64_t length) {
  const char16_t unit = units[i];
  if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
    const uint32_t codePoint = CombineSurrogates(unit, units[i + 1]);
    if (encoding.utf8) {
      WriteUtf8(sink, codePoint);
    } else {
      WriteReference(sink, codePoint);
    }
    return 2;
  }
  if (const std::string_view escape = EscapeOf(unit); !escape.empty()) {
    sink.PutRaw(escape);
    return 1;
  }
  if (!encoding.utf8) {
    WriteEncodedUnit(sink, encoding.table, unit);
  } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
    WriteUtf8(sink, kReplacementCharacter);
  } else {
    WriteUtf8(sink, unit);
  }
  return 1;
}

// Decoded name units, a line feed as text so that it reaches the file as CR LF.
void WriteNameUnits(Sink& sink, const TextEncoding& encoding, const std::u16string& units) {
  for (uint64_t i = 0; i < units.size();) {
    if (units[i] == u'\n') {
      sink.Write("\n");
      ++i;
      continue;
    }
    i += WriteTextUnit(sink, encoding, units.data(), i, units.size());
  }
}

constexpr bool BecomesSpace(char16_t unit) {
  return unit < 0x20 || unit == 0x7F;
}

}  // namespace

void WriteTitleText(Sink& sink, OutputEncoding outputEncoding, const char16_t* title,
                    uint64_t length) {
  const TextEncoding encoding(outputEncoding);
  uint64_t i = 0;
  while (i < length) {
    const char16_t unit = title[i];
    if (BecomesSpace(unit)) {
      sink.Put(' ');
      i += (unit == u'\r' && i + 1 < length && title[i + 1] == u'\n') ? 2 : 1;
      continue;
    }
    i += WriteTextUnit(sink, encoding, title, i, length);
  }
}

// A byte that writes itself in a title of code page 932 bytes, in every output encoding: printable
// ASCII but the five escapes.
constexpr bool WritesItself(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && EscapeOf(byte).empty();
}

void WriteTitleText(Sink& sink, OutputEncoding encoding, const unsigned char* title,
                    uint64_t length) {
  // Most titles are short ASCII: they are their own output, with no decoding.
  uint64_t plain = 0;
  while (plain < length && WritesItself(title[plain])) ++plain;
  if (plain == length) {
    if (length > 0) sink.PutRaw(std::string_view(reinterpret_cast<const char*>(title), length));
    return;
  }
  cp932::DecodeInPieces(title, length, [&](const char16_t* units, size_t count) {
    WriteTitleText(sink, encoding, units, count);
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

void WriteNameText(Sink& sink, OutputEncoding outputEncoding, std::string_view name,
                   PathStyle style) {
  const TextEncoding encoding(outputEncoding);
  name = name.substr(0, name.find('\0'));
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  if (style == PathStyle::Posix && IsNonAsciiUtf8(bytes, name.size())) {
    std::u16string units(name.size(), u'\0');
    units.resize(DecodeUtf8(bytes, name.size(), units.data()));
    WriteNameUnits(sink, encoding, units);
    return;
  }
  // A UTF-8 page holds no code page 932 bytes: the name's are decoded (ASCII stays as it is).
  if (encoding.utf8 &&
      std::any_of(bytes, bytes + name.size(), [](unsigned char b) { return b >= 0x80; })) {
    std::u16string units(name.size(), u'\0');
    units.resize(cp932::Decode(bytes, name.size(), units.data()));
    WriteNameUnits(sink, encoding, units);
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
