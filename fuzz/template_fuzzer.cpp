// Fuzz target: arbitrary template files through the text-mode reading, parsing and writing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/conversion.h"
#include "core/templates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvn;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  SegmentList segments;
  ParseTemplate(ReadAsTextMode(raw), segments);
  MemorySink sink;
  WriteSegments(sink, segments, ConversionState{});
  return 0;
}
