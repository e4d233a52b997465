// Fuzz target: arbitrary source bytes through decoding, detection, every reading and the writer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/html_writer.h"
#include "core/runtime_encoding.h"
#include "core/sink.h"
#include "core/source_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvn;
  platform::FileContent content;
  content.storage = std::make_unique<char16_t[]>(size / 2 + 1);
  std::memcpy(content.storage.get(), data, size);
  content.size = size;
  DecodedSource decoded = DecodeSource(std::move(content));
  const auto collection = ReadCollection(decoded.text, decoded.length);
  if (!collection) return 0;
  const char16_t* const end = decoded.text + decoded.length;
  for (auto encoding : {RuntimeEncoding::CLocale, RuntimeEncoding::CodePage932}) {
    SelectRuntimeEncoding(encoding);
    MemorySink sink;
    uint64_t count = 0;
    ForEachPage(*collection, [&](const Page& page) {
      ++count;
      // Every span lies within the decoded text.
      if (page.text < decoded.text || page.text + page.textLength > end) __builtin_trap();
      if (page.title && (page.title < decoded.text || page.title + page.titleLength > end)) {
        __builtin_trap();
      }
      WritePageText(sink, page.text, page.textLength);
    });
    if (count != collection->pageCount) __builtin_trap();
  }
  return 0;
}
