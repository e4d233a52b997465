// The output encoding of a conversion, standing in for the C runtime locale: the "C" locale form
// (U+0000-U+00FF as the byte of the same value, nothing else), code page 932, or UTF-8 (every
// character as itself). A value in the conversion's options, chosen by each deliverable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvn {

enum class OutputEncoding { CLocale, CodePage932, Utf8 };

// The encoding table of `encoding`: 65536 entries, each a byte (< 0x100), a double-byte code (lead
// byte in the high half) or kRefusedCode. UTF-8 has the code page 932 table: its writers write
// every unit themselves and take the table only for the size count, which is code page 932's.
inline constexpr uint16_t kRefusedCode = 0xFFFF;
const uint16_t* EncodeTableOf(OutputEncoding encoding);

// The value of %CHARSET%. The "C" locale form carries the host's bytes, code page 932 text as a
// rule, so it is labelled as code page 932 is.
const char* CharsetOf(OutputEncoding encoding);

// Decodes `size` bytes of multibyte text in `encoding` into `out`, which holds at least `size`
// units; returns the units written.
size_t DecodeMultibyteText(OutputEncoding encoding, const char* text, size_t size, char16_t* out);

}  // namespace kvn
