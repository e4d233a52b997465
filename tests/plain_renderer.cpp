// The plain renderer. Every rule is spelt out here again on purpose: a fault in the writers' shared
// tables or helpers must show as a difference, not be repeated.
#include "tests/plain_renderer.h"

#include <algorithm>
#include <cstdio>

#include "core/cp932.h"
#include "core/utf8.h"

namespace kvn::test {
namespace {

bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// The unit in `encoding`: the "C" locale holds U+0000 to U+007F as one byte each, its form for a
// host's bytes U+0000 to U+00FF; code page 932 as its codec maps the unit. Empty when refused.
// (UTF-8 holds every unit: see Character.)
std::string EncodeUnit(char16_t unit, OutputEncoding encoding) {
  if (encoding == OutputEncoding::CLocale || encoding == OutputEncoding::CLocaleBytes) {
    const char16_t end = encoding == OutputEncoding::CLocale ? 0x80 : 0x100;
    return unit < end ? std::string(1, static_cast<char>(unit)) : std::string();
  }
  const uint16_t code = cp932::Encode(unit);
  if (code == cp932::kRefused) return {};
  if (code < 0x100) return std::string(1, static_cast<char>(code));
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::string Reference(uint32_t codePoint) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "&#x%04x;", static_cast<unsigned>(codePoint));
  return std::string(text, static_cast<size_t>(n));
}

bool IsAsciiWhiteSpace(char16_t unit) {
  return unit == u' ' || (unit >= 0x09 && unit <= 0x0D);
}

bool IsAsciiDigit(char16_t unit) {
  return unit >= u'0' && unit <= u'9';
}

char16_t Lower(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
}

// The length of the web address at `p`, or 0.
uint64_t AddressLength(const char16_t* text, uint64_t length, uint64_t p) {
  static constexpr char16_t kScheme[] = u"ttp://";
  const char16_t first = Lower(text[p]);
  uint64_t scheme = p;
  if (first == u'h') {
    scheme = p + 1;
  } else if (first != u't') {
    return 0;
  }
  if (scheme + 6 > length) return 0;
  for (uint64_t k = 0; k < 6; ++k) {
    if (Lower(text[scheme + k]) != kScheme[k]) return 0;
  }
  uint64_t end = scheme + 6;
  while (end < length && text[end] != 0 && !IsAsciiWhiteSpace(text[end])) ++end;
  return end - p;
}

// The reference for a character that markup gives a meaning, or an empty view.
std::string_view Escape(char16_t unit) {
  switch (unit) {
    case u'&':
      return "&amp;";
    case u'<':
      return "&lt;";
    case u'>':
      return "&gt;";
    case u'"':
      return "&quot;";
    case u'\'':
      return "&#39;";
    default:
      return {};
  }
}

std::string AddressCopy(const char16_t* address, uint64_t n, OutputEncoding encoding) {
  std::string out;
  for (uint64_t k = 0; k < n; ++k) {
    // The apostrophe is no markup character inside an address.
    if (const std::string_view escape = Escape(address[k]);
        !escape.empty() && address[k] != u'\'') {
      out += escape;
      continue;
    }
    if (encoding == OutputEncoding::Utf8) {
      const char16_t unit = address[k];
      if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < n && address[k + 1] >= 0xDC00 &&
          address[k + 1] <= 0xDFFF) {
        out += Utf8Of(0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (address[k + 1] - 0xDC00));
        ++k;
      } else {
        out += Utf8Of(unit);
      }
      continue;
    }
    const std::string encoded = EncodeUnit(address[k], encoding);
    out += encoded.empty() ? "?" : encoded;
  }
  return out;
}

// ">>" and digits at `p`, written as a reply link; returns the position after the digits.
uint64_t ReplyLink(const char16_t* text, uint64_t length, uint64_t p, PlainText& out) {
  uint64_t end = p + 2;
  while (end < length && IsAsciiDigit(text[end])) ++end;
  std::string digits;
  for (uint64_t k = p + 2; k < end; ++k) digits += static_cast<char>(text[k]);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  out.bytes += "<a href=\"#" + digits + "\">&gt;&gt;" + digits + "</a>";
  out.count += end - p;
  return end;
}

// The unit at `p` that is no markup: in the encoding, or as a reference (a surrogate pair as one,
// counting 7 for each unit). Returns the position after it. In UTF-8 every character is itself
// (a lone surrogate U+FFFD), and counts what it counts in code page 932.
uint64_t Character(const char16_t* text, uint64_t length, uint64_t p, OutputEncoding encoding,
                   PlainText& out) {
  const char16_t unit = text[p];
  if (encoding == OutputEncoding::Utf8) {
    PlainText asCodePage932;
    const uint64_t next = Character(text, length, p, OutputEncoding::CodePage932, asCodePage932);
    out.count += asCodePage932.count;
    out.bytes += next == p + 2
                     ? Utf8Of(0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (text[p + 1] - 0xDC00))
                     : Utf8Of(unit);
    return next;
  }
  if (const std::string encoded = EncodeUnit(unit, encoding); !encoded.empty()) {
    out.bytes += encoded;
    out.count += encoded.size();
    return p + 1;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF && p + 1 < length && text[p + 1] >= 0xDC00 &&
      text[p + 1] <= 0xDFFF) {
    out.bytes += Reference(0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (text[p + 1] - 0xDC00));
    out.count += 14;
    return p + 2;
  }
  out.bytes += Reference(unit);
  out.count += 7;
  return p + 1;
}

}  // namespace

std::string Utf8Of(char32_t c) {
  if (IsSurrogate(c)) c = 0xFFFD;
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

PlainText PlainPageText(const char16_t* text, uint64_t length, OutputEncoding encoding) {
  PlainText out;
  uint64_t p = 0;
  while (p < length) {
    const char16_t unit = text[p];
    if (unit == u'\n' || unit == u'\r') {
      out.bytes += "<br>";
      out.count += 2;
      p += (unit == u'\r' && p + 1 < length && text[p + 1] == u'\n') ? 2 : 1;
    } else if (unit == u'<') {
      out.bytes += "&lt;";
      out.count += 4;
      ++p;
    } else if (unit == u'>' && p + 2 < length && text[p + 1] == u'>' && IsAsciiDigit(text[p + 2])) {
      p = ReplyLink(text, length, p, out);
    } else if (unit == u'>') {
      out.bytes += "&gt;";
      out.count += 4;
      ++p;
    } else if (const uint64_t n = AddressLength(text, length, p); n > 0) {
      const std::string copy = AddressCopy(text + p, n, encoding);
      out.bytes += "<a href=\"";
      if (Lower(unit) == u't') out.bytes += 'h';
      out.bytes += copy + "\">" + copy + "</a>";
      out.count += n;
      p += n;
    } else if (unit == 0) {
      out.count += 1;  // the zero byte writes nothing
      ++p;
    } else {
      p = Character(text, length, p, encoding, out);
    }
  }
  return out;
}

PlainText PlainPageText(const unsigned char* text, uint64_t length, OutputEncoding encoding) {
  std::u16string units(static_cast<size_t>(length), u'\0');
  units.resize(cp932::DecodePlain(text, static_cast<size_t>(length), units.data()));
  return PlainPageText(units.data(), units.size(), encoding);
}

std::string PlainName(std::string_view name, OutputEncoding encoding) {
  name = name.substr(0, name.find('\0'));
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  std::u16string units;
  if (IsNonAsciiUtf8(bytes, name.size())) {
    units.resize(name.size());
    units.resize(DecodeUtf8(bytes, name.size(), units.data()));
  } else {
    for (unsigned char c : name) units += static_cast<char16_t>(c);
  }
  std::string out;
  for (char16_t unit : units) {
    if (const std::string_view escape = Escape(unit); !escape.empty()) {
      out += escape;
      continue;
    }
    if (encoding == OutputEncoding::Utf8) {
      out += Utf8Of(unit);
      continue;
    }
    const std::string encoded = EncodeUnit(unit, encoding);
    out += encoded.empty() ? Reference(unit) : encoded;
  }
  return out;
}

}  // namespace kvn::test
