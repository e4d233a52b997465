// The process-wide output encoding, standing in for the C runtime locale: the "C" locale by
// default (U+0000-U+00FF as the byte of the same value, nothing else), or code page 932 once the
// program selects it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvn {

enum class RuntimeEncoding { CLocale, CodePage932 };

void SelectRuntimeEncoding(RuntimeEncoding encoding);
RuntimeEncoding CurrentRuntimeEncoding();

// The encoding table of the current runtime encoding: 65536 entries, each a byte (< 0x100), a
// double-byte code (lead byte in the high half) or kRefusedCode.
inline constexpr uint16_t kRefusedCode = 0xFFFF;
const uint16_t* RuntimeEncodeTable();

// Decodes `size` bytes of multibyte text in the runtime encoding into `out`, which holds at least
// `size` units; returns the units written.
size_t DecodeRuntimeText(const char* text, size_t size, char16_t* out);

}  // namespace kvn
