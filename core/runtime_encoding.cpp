// The runtime encoding: which table page text goes through, and how in-memory texts decode.
#include "core/runtime_encoding.h"

#include <array>
#include <cstring>

#include "core/cp932.h"

namespace kvn {
namespace {

RuntimeEncoding gRuntimeEncoding = RuntimeEncoding::CLocale;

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

void SelectRuntimeEncoding(RuntimeEncoding encoding) {
  gRuntimeEncoding = encoding;
}

const uint16_t* RuntimeEncodeTable() {
  return gRuntimeEncoding == RuntimeEncoding::CodePage932 ? cp932::EncodeTable()
                                                          : CLocaleEncodeTable();
}

size_t DecodeRuntimeText(const char* text, size_t maxUnits, char16_t* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (gRuntimeEncoding == RuntimeEncoding::CodePage932) {
    size_t consumed = 0;
    return cp932::DecodeTerminated(bytes, maxUnits, out, consumed);
  }
  // In the "C" locale every byte is one unit of the same value.
  size_t n = 0;
  while (n < maxUnits && bytes[n] != 0) {
    out[n] = bytes[n];
    ++n;
  }
  return n;
}

}  // namespace kvn
