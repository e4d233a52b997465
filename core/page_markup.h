// The markup of page text that both forms of text share (units, and code page 932 bytes, whose
// markup characters are all ASCII bytes that no pair holds): line ends, "<", ">" and reply links,
// U+0000, and web addresses.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "core/html_escape.h"
#include "core/layout_marks.h"
#include "core/output_encoding.h"
#include "core/parts.h"
#include "core/sink.h"
#include "core/utf16.h"
#include "core/utf8.h"

namespace kvn {

// Room in the sink's buffer that the page writers fill before they commit it.
inline constexpr size_t kPageChunk = 4096;

// The ASCII units that may begin something other than their plain encoding: the markup
// characters, and the letters that may begin an address.
inline constexpr std::array<bool, 128> kSpecial = [] {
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
constexpr bool IsSchemeLetter(char16_t unit) {
  return unit == u'h' || unit == u'H' || unit == u't' || unit == u'T';
}

// ">>" and `digitCount` digits: the link shows and targets the number without leading zeros.
template <typename Unit>
void WriteReplyLink(Sink& sink, const Unit* digits, uint64_t digitCount) {
  uint64_t first = 0;
  while (first + 1 < digitCount && digits[first] == u'0') ++first;
  auto writeNumber = [&] {
    for (uint64_t k = first; k < digitCount; ++k) sink.Put(static_cast<char>(digits[k]));
  };
  sink.PutRaw("<a href=\"");
  WritePartOfDigits(sink, digits + first, digitCount - first);
  sink.Put('#');
  writeNumber();
  sink.PutRaw("\">");
  sink.PutRaw(EscapeOf('>'));
  sink.PutRaw(EscapeOf('>'));
  writeNumber();
  sink.PutRaw("</a>");
}

// The length of the address that begins at `position`, or 0 when none begins there. An address
// starts "http://" or "ttp://" in any ASCII case and runs to white space, U+0000 or the end. Over
// code page 932 bytes `position` must begin a character; the end is found the same way, since no
// byte that ends an address is ever part of a pair.
template <typename Unit>
uint64_t AddressLength(const Unit* text, uint64_t position, uint64_t length) {
  static constexpr std::u16string_view kScheme = u"ttp://";
  const char16_t first = text[position];
  const uint64_t schemeStart = (first == u'h' || first == u'H') ? position + 1 : position;
  if (!MarkAt(text, length, schemeStart, kScheme)) return 0;
  uint64_t end = schemeStart + kScheme.size();
  while (end < length && !IsAddressEnd(text[end])) ++end;
  return end - position;
}

// One copy of an address: HTML-escaped (the apostrophe aside) and "?" for what the encoding cannot
// hold. Written in chunks straight into the sink's buffer, as ordinary runs are.
inline void WriteAddressCopy(Sink& sink, const uint16_t* table, const char16_t* address,
                             uint64_t length) {
  uint64_t k = 0;
  while (k < length) {
    char* const start = sink.Reserve(kPageChunk);
    char* out = start;
    char* const limit = start + kPageChunk - kLongestEscape;
    for (; k < length && out <= limit; ++k) {
      const char16_t unit = address[k];
      if (const std::string_view escape = EscapeOf(unit); !escape.empty() && unit != u'\'') {
        out = std::copy(escape.begin(), escape.end(), out);
        continue;
      }
      const uint16_t code = table[unit];
      if (code == kRefusedCode) {
        *out++ = '?';
      } else {
        out = PutCode(out, code);
      }
    }
    sink.Commit(static_cast<size_t>(out - start));
  }
}

// The same copy for a UTF-8 page: every character as itself, a lone surrogate as U+FFFD.
inline void WriteAddressCopyUtf8(Sink& sink, const char16_t* address, uint64_t length) {
  uint64_t k = 0;
  while (k < length) {
    char* const start = sink.Reserve(kPageChunk);
    char* out = start;
    char* const limit = start + kPageChunk - kLongestEscape;
    for (; k < length && out <= limit; ++k) {
      const char16_t unit = address[k];
      if (const std::string_view escape = EscapeOf(unit); !escape.empty() && unit != u'\'') {
        out = std::copy(escape.begin(), escape.end(), out);
      } else if (IsHighSurrogate(unit) && k + 1 < length && IsLowSurrogate(address[k + 1])) {
        out = PutUtf8(out, CombineSurrogates(unit, address[k + 1]));
        ++k;
      } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
        out = PutUtf8(out, kReplacementCharacter);
      } else {
        out = PutUtf8(out, unit);
      }
    }
    sink.Commit(static_cast<size_t>(out - start));
  }
}

// An address as a link, "<a href=" and the address, with the "h" that "ttp://" leaves out, then
// the address as the link's text; `writeCopy` writes one copy of it.
template <typename WriteCopy>
void WriteAddressLink(Sink& sink, char16_t first, WriteCopy writeCopy) {
  sink.PutRaw("<a href=\"");
  if (first == u't' || first == u'T') sink.Put('h');
  writeCopy();
  sink.PutRaw("\">");
  writeCopy();
  sink.PutRaw("</a>");
}

// The character at `position`, which left a run. The characters that mean something in page text
// and are ASCII in both forms of text (line breaks, "<", ">" with reply links, and U+0000) are
// written here, any other by `writeOther(position)`, which returns the position after it. Adds
// the count to `added`; returns the position after the character. Inlined: it runs once per line
// of art.
template <typename Unit, typename WriteOther>
[[gnu::always_inline]] inline uint64_t WriteLeftCharacter(Sink& sink, const Unit* text,
                                                          uint64_t position, uint64_t length,
                                                          uint64_t& added, WriteOther writeOther) {
  switch (text[position]) {
    case u'\r':
      if (position + 1 < length && text[position + 1] == u'\n') ++position;
      [[fallthrough]];
    case u'\n':
      sink.PutRaw("<br>");
      added += kLineEndCount;
      return position + 1;
    case u'<':
      sink.PutRaw(EscapeOf('<'));
      added += kAngleCount;
      return position + 1;
    case u'>':
      if (position + 2 < length && text[position + 1] == u'>' && IsDigit(text[position + 2])) {
        uint64_t end = position + 2;
        while (end < length && IsDigit(text[end])) ++end;
        WriteReplyLink(sink, text + position + 2, end - position - 2);
        added += end - position;
        return end;
      }
      sink.PutRaw(EscapeOf('>'));
      added += kAngleCount;
      return position + 1;
    case 0:
      added += kZeroCount;
      return position + 1;
    default:
      return writeOther(position);
  }
}

}  // namespace kvn
