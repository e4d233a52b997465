// The output encodings: which table page text goes through, and how in-memory texts decode.
#include "core/output_encoding.h"

#include <array>

#include "core/cp932.h"
#include "core/utf8.h"

namespace kvn {
namespace {

const uint16_t* CLocaleEncodeTable() {
  static const std::array<uint16_t, 65536> table = [] {
    std::array<uint16_t, 65536> t;
    t.fill(kRefusedCode);
    for (uint16_t unit = 0; unit < 0x100; ++unit) t[unit] = unit;
    return t;
  }();
  return table.data();
}

}  // namespace

static_assert(kRefusedCode == cp932::kRefused);

const uint16_t* EncodeTableOf(OutputEncoding encoding) {
  return encoding == OutputEncoding::CLocale ? CLocaleEncodeTable() : cp932::EncodeTable();
}

const char* CharsetOf(OutputEncoding encoding) {
  return encoding == OutputEncoding::Utf8 ? "UTF-8" : "Shift_JIS";
}

size_t DecodeMultibyteText(OutputEncoding encoding, const char* text, size_t size, char16_t* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (encoding == OutputEncoding::CodePage932) return cp932::Decode(bytes, size, out);
  if (encoding == OutputEncoding::Utf8) return DecodeUtf8(bytes, size, out);
  // In the "C" locale every byte is one unit of the same value.
  for (size_t n = 0; n < size; ++n) out[n] = bytes[n];
  return size;
}

}  // namespace kvn
