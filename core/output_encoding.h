// The output encoding of a conversion, standing in for the C runtime locale: the "C" locale form
// (U+0000-U+00FF as the byte of the same value, nothing else) or code page 932. A value in the
// conversion's options, chosen by each deliverable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvn {

enum class OutputEncoding { CLocale, CodePage932 };

// The encoding table of `encoding`: 65536 entries, each a byte (< 0x100), a double-byte code (lead
// byte in the high half) or kRefusedCode.
inline constexpr uint16_t kRefusedCode = 0xFFFF;
const uint16_t* EncodeTableOf(OutputEncoding encoding);

// Decodes `size` bytes of multibyte text in `encoding` into `out`, which holds at least `size`
// units; returns the units written.
size_t DecodeMultibyteText(OutputEncoding encoding, const char* text, size_t size, char16_t* out);

}  // namespace kvn
