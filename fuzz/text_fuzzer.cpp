// Fuzz target: ConvertText over a heap buffer of exactly the bytes given, with no terminator, so
// that a read past them shows; the document is checked against plain reference rules.
//
// Input: maxLength as 4 bytes, little-endian, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/cp932.h"
#include "core/output_encoding.h"
#include "core/templates.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kvn;

const TemplateSet& Templates() {
  static const TemplateSet templates = [] {
    TemplateSet set;
    const std::filesystem::path folder = fuzz::ScratchFolder() / "template";
    std::filesystem::create_directories(folder);
    fuzz::WriteAndLoadTemplates(folder, fuzz::MakeMarkedTemplates("", "", "", ""), set);
    return set;
  }();
  return templates;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t maxLength = 0;
  for (int k = 3; k >= 0; --k) maxLength = (maxLength << 8) | data[k];
  const size_t textSize = size - 4;
  const uint8_t* const bytes = data + 4;
  // The host promises maxLength bytes or a zero byte before them; beyond that a read past the
  // buffer would be the host's fault, not the conversion's.
  const uint8_t* const zero = static_cast<const uint8_t*>(std::memchr(bytes, 0, textSize));
  if (zero == nullptr) maxLength = static_cast<uint32_t>(std::min<size_t>(maxLength, textSize));
  const size_t used =
      std::min<size_t>(maxLength, zero != nullptr ? static_cast<size_t>(zero - bytes) : textSize);

  const std::unique_ptr<char[]> text(new char[textSize]);
  if (textSize > 0) std::memcpy(text.get(), bytes, textSize);
  const std::filesystem::path outputPath = fuzz::ScratchFolder() / "text.html";

  for (auto encoding : {OutputEncoding::CLocale, OutputEncoding::CodePage932}) {
    std::filesystem::remove(outputPath);
    const ConversionResult result = ConvertText(Templates(), outputPath.string().c_str(),
                                                text.get(), maxLength, {.encoding = encoding});

    // The pages as they must come out, from the bytes that may be read and no more.
    std::unique_ptr<char16_t[]> units(new char16_t[used == 0 ? 1 : used]);
    size_t length = 0;
    if (encoding == OutputEncoding::CLocale) {
      for (; length < used; ++length) units[length] = bytes[length];
    } else {
      length = cp932::Decode(bytes, used, units.get());
    }
    fuzz::CheckFastPaths(std::string_view(reinterpret_cast<const char*>(bytes), used), units.get(),
                         length);
    const std::unique_ptr<Collection> expected = ReadCollection(units.get(), length);

    std::string document;
    const bool written = fuzz::ReadFile(outputPath, document);
    if (!expected) {
      if (result != ConversionResult::SkippedEmpty || written) fuzz::Fail("empty text");
      continue;
    }
    if (result != ConversionResult::Converted || !written) fuzz::Fail("no output written");
    // A "C" locale text's bytes come out as they went in.
    fuzz::CheckDocument(
        document, *expected, "from String",
        encoding == OutputEncoding::CLocale ? OutputEncoding::CLocaleBytes : encoding);
  }
  return 0;
}
