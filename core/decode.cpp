// Decoding a source's bytes, by its encoding.
#include "core/decode.h"

#include <bit>

#include "core/cp932.h"
#include "core/utf8.h"

namespace kvn {

static_assert(std::endian::native == std::endian::little,
              "UTF-16LE sources are used where they were read");

std::span<char16_t> Utf16LeUnits(char16_t* storage, uint64_t size) {
  if (size < 2) return {};
  return {storage + 1, static_cast<size_t>((size - 2) / 2)};
}

std::span<char16_t> DecodeUtf8Source(std::span<const unsigned char> bytes, size_t markLength,
                                     char16_t* out) {
  const std::span<const unsigned char> text = bytes.subspan(markLength);
  return {out, DecodeUtf8(text.data(), text.size(), out)};
}

std::span<char16_t> DecodeCodePage932Source(std::span<const unsigned char> bytes, char16_t* out) {
  return {out, cp932::Decode(bytes.data(), bytes.size(), out)};
}

}  // namespace kvn
