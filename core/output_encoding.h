// The output encoding of a conversion, standing in for the C runtime locale: the "C" locale form,
// code page 932, or UTF-8 (every character as itself). A value in the conversion's options,
// chosen by each deliverable.
// The "C" locale form writes ASCII as itself and every other character as a reference: its page
// is labelled Shift_JIS, where the byte of U+0080-U+00FF would read as another character.
// CLocaleBytes is that form for a host's in-memory text, whose bytes are its characters: U+0000-
// U+00FF as the byte of the same value, so the bytes come out as they went in. ConvertText writes
// a "C" locale text in it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvn {

enum class OutputEncoding { CLocale, CodePage932, Utf8, CLocaleBytes };

// The encoding table of `encoding`: 65536 entries, each a byte (< 0x100), a double-byte code (lead
// byte in the high half) or kRefusedCode. UTF-8 has the code page 932 table: its writers write
// every unit themselves and take the table only for the size count, which is code page 932's.
inline constexpr uint16_t kRefusedCode = 0xFFFF;
const uint16_t* EncodeTableOf(OutputEncoding encoding);

// The value of %CHARSET%. The "C" locale forms carry the host's bytes, code page 932 text as a
// rule, so they are labelled as code page 932 is.
const char* CharsetOf(OutputEncoding encoding);

// Decodes `size` bytes of multibyte text in `encoding` into `out`, which holds at least `size`
// units; returns the units written.
size_t DecodeMultibyteText(OutputEncoding encoding, const char* text, size_t size, char16_t* out);

}  // namespace kvn
