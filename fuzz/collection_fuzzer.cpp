// Fuzz target: arbitrary source bytes through decoding, detection, every reading and the writer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/output_encoding.h"
#include "core/page_text.h"
#include "core/read_source.h"
#include "core/sink.h"
#include "fuzz/fuzz_support.h"
#include "tests/plain_renderer.h"

// Reads the input as one source, then walks the pages of its collection once per output encoding
// and compares what the writer produces with a plain reference renderer. Input that yields no
// collection ends the run early and counts as a pass. A broken rule stops the process through a
// trap or Fail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvn;
  platform::FileContent content;
  // As the real read allocates: (size + 1) / 2 units, not zeroed, so a one-unit over-read shows.
  if (!content.Allocate(size)) return 0;
  // With no input `data` may be null, which memcpy must not get even for zero bytes.
  if (size > 0) std::memcpy(content.storage.get(), data, size);
  content.size = size;
  const SourceRead read = ReadSource(std::move(content));
  const auto* const units = std::get_if<std::span<char16_t>>(&read.text);
  if (units == nullptr) __builtin_trap();
  char16_t* const text = units->data();
  const size_t length = units->size();
  fuzz::CheckFastPaths(std::string_view(reinterpret_cast<const char*>(data), size), text, length);
  const auto collection = ReadCollection(text, length);
  if (!collection) return 0;
  const char16_t* const end = text + length;
  for (auto encoding : {OutputEncoding::CLocale, OutputEncoding::CodePage932}) {
    MemorySink sink;
    uint64_t count = 0;
    ForEachPage(*collection, [&](const Page& page) {
      ++count;
      // Every span lies within the decoded text.
      if (page.text < text || page.text + page.textLength > end) __builtin_trap();
      // A page may have no title; an empty span at `end` still passes.
      if (page.title && (page.title < text || page.title + page.titleLength > end)) {
        __builtin_trap();
      }
      // The sink gathers all pages of one encoding, so only the bytes past `before` are this
      // page's: after 10 earlier bytes, the comparison starts at offset 10.
      const size_t before = sink.str().size();
      const uint64_t added =
          WritePageText(sink, EncodeTableOf(encoding), page.text, page.textLength);
      const test::PlainText reference = test::PlainPageText(page.text, page.textLength, encoding);
      if (added != reference.count) fuzz::Fail("size count differs from the plain rule");
      if (sink.str().substr(before) != reference.bytes) fuzz::Fail("page text differs");
    });
    // The walk must visit exactly as many pages as the collection reports, in either encoding.
    if (count != collection->pageCount) __builtin_trap();
  }
  return 0;
}
