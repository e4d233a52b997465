// Page text of code page 932 bytes, left undecoded: exactly what decoding them and writing the
// units (page_text.h) would write and count.
#pragma once

#include <cstdint>

#include "core/sink.h"

namespace kvn {

// Through `table`, the output encoding's table (see EncodeTableOf). Where that is code page
// 932, the bytes of a character that encodes back to itself are copied as they stand; otherwise
// the bytes are decoded and their units written.
uint64_t WritePageText(Sink& sink, const uint16_t* table, const unsigned char* text,
                       uint64_t length);

// The same copy with the runs found one character at a time, beside the block scan it is tested
// against; for code page 932 output only.
uint64_t WritePageTextByteRunsPlain(Sink& sink, const unsigned char* text, uint64_t length);

}  // namespace kvn
