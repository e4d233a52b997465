// The output encodings: which table page text goes through, and how in-memory texts decode.
#include "core/output_encoding.h"

#include <array>

#include "core/cp932.h"
#include "core/utf8.h"

namespace kvn {
namespace {

// The units below `end` as the byte of the same value, every other one refused.
std::array<uint16_t, 65536> ByteValueTable(uint16_t end) {
  std::array<uint16_t, 65536> table;
  table.fill(kRefusedCode);
  for (uint16_t unit = 0; unit < end; ++unit) table[unit] = unit;
  return table;
}

// A character U+0080-U+00FF decoded from a source is no byte of the page's code page 932: its
// byte would read as another character there (U+00B4 as a half-width kana, U+00F7 as a lead byte).
const uint16_t* CLocaleEncodeTable() {
  static const std::array<uint16_t, 65536> table = ByteValueTable(0x80);
  return table.data();
}

const uint16_t* CLocaleBytesEncodeTable() {
  static const std::array<uint16_t, 65536> table = ByteValueTable(0x100);
  return table.data();
}

}  // namespace

static_assert(kRefusedCode == cp932::kRefused);

const uint16_t* EncodeTableOf(OutputEncoding encoding) {
  if (encoding == OutputEncoding::CLocale) return CLocaleEncodeTable();
  if (encoding == OutputEncoding::CLocaleBytes) return CLocaleBytesEncodeTable();
  return cp932::EncodeTable();
}

const char* CharsetOf(OutputEncoding encoding) {
  return encoding == OutputEncoding::Utf8 ? "UTF-8" : "Shift_JIS";
}

size_t DecodeMultibyteText(OutputEncoding encoding, const char* text, size_t size, char16_t* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (encoding == OutputEncoding::CodePage932) return cp932::Decode(bytes, size, out);
  if (encoding == OutputEncoding::Utf8) return DecodeUtf8(bytes, size, out);
  // In either "C" locale form every byte is one unit of the same value.
  for (size_t n = 0; n < size; ++n) out[n] = bytes[n];
  return size;
}

}  // namespace kvn
