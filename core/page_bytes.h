// Page text of code page 932 bytes, left undecoded: exactly what decoding them and writing the
// units (page_text.h) would write and count.
#pragma once

#include <cstdint>
#include <span>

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

// The pairs of a 64-byte block that leave a run: `pairs` marks the lead bytes that begin a pair
// (each a lead byte, 0x81-0x9F or 0xE0-0xFC), the byte after each its trail, the byte after the
// block included; returns the marks of those that leave. One kernel per instruction set, chosen
// once; each vector kernel finds what the plain rule finds.
using PairStops = uint64_t (*)(const unsigned char* block, uint64_t pairs);

struct PairStopKernel {
  const char* name;
  PairStops stops;
};

// Every kernel the running processor can run, the plain rule first and the widest last.
std::span<const PairStopKernel> PairStopKernels();

}  // namespace kvn
