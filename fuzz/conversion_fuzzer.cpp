// Fuzz target: the whole ConvertFile, from a real source file and four real template files to a
// real output file through the file sink, in both output encodings, with the document checked
// against plain reference rules.
//
// Input: source, header, footer, page header, page footer and control bytes, separated by "|#|";
// the missing parts are empty. Control byte 0 picks the source's name (low 3 bits) and, with bit
// 3, writes the templates as given instead of marked (then only the run itself is checked).
// Control byte 1 at 0xF8 or more repeats the source up to (byte - 0xF7) x 16 KiB, so that outputs
// pass the sink's buffer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/output_encoding.h"
#include "core/read_source.h"
#include "core/templates.h"
#include "fuzz/fuzz_support.h"
#include "tests/plain_renderer.h"

namespace {

using namespace kvn;

constexpr std::string_view kNames[] = {"s.txt", "a.b.txt", "noext", "&<'\">.txt", "\xC3\xA4.txt"};

std::string RepeatedSource(std::string_view body, uint8_t repeat, bool pageIndexPerPage) {
  // PAGE_INDEX in a page template writes every page for every page; repeating would only make it
  // slow.
  if (repeat < 0xF8 || body.empty() || pageIndexPerPage) return std::string(body);
  const size_t target = size_t{repeat - 0xF7u} * 16 * 1024;
  std::string source;
  source.reserve(target + body.size());
  while (source.size() < target) source += body;
  return source;
}

// The pages as the conversion must see them, read independently of it from the same bytes.
std::unique_ptr<Collection> ExpectedCollection(const std::string& source, SourceRead& read) {
  platform::FileContent content;
  if (!content.Allocate(source.size())) fuzz::Fail("allocation");
  std::copy(source.begin(), source.end(), reinterpret_cast<char*>(content.storage.get()));
  content.size = source.size();
  read = ReadSource(std::move(content));
  if (read.status != SourceRead::Status::Read) return nullptr;
  const std::span<char16_t> text = std::get<std::span<char16_t>>(read.text);
  fuzz::CheckFastPaths(source, text.data(), text.size());
  return ReadCollection(text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts = fuzz::Split(input, "|#|");
  parts.resize(6);
  const std::string_view control = parts[5];
  const uint8_t flags = control.size() > 0 ? static_cast<uint8_t>(control[0]) : 0;
  const uint8_t repeat = control.size() > 1 ? static_cast<uint8_t>(control[1]) : 0;
  const std::string_view name = kNames[(flags & 7) % std::size(kNames)];
  const bool raw = (flags & 8) != 0;

  const std::filesystem::path& scratch = fuzz::ScratchFolder();
  const std::filesystem::path templateFolder = scratch / "template";
  std::filesystem::create_directories(templateFolder);
  const std::filesystem::path sourcePath = scratch / name;
  const std::filesystem::path outputPath = scratch / "out.html";

  const bool pageIndexPerPage = parts[3].find("PAGE_INDEX") != std::string_view::npos ||
                                parts[4].find("PAGE_INDEX") != std::string_view::npos;
  const std::string source = RepeatedSource(parts[0], repeat, pageIndexPerPage);
  fuzz::WriteFile(sourcePath, source);

  TemplateSet templates;
  fuzz::MarkedTemplates files;
  if (raw) {
    files = {std::string(parts[1]), std::string(parts[2]), std::string(parts[3]),
             std::string(parts[4])};
  } else {
    files = fuzz::MakeMarkedTemplates(parts[1], parts[2], parts[3], parts[4]);
  }
  fuzz::WriteAndLoadTemplates(templateFolder, files, templates);

  for (auto encoding :
       {OutputEncoding::CLocale, OutputEncoding::CodePage932, OutputEncoding::Utf8}) {
    std::filesystem::remove(outputPath);
    const ConversionResult result =
        ConvertFile(templates, sourcePath.string().c_str(), outputPath.string().c_str(),
                    {.encoding = encoding});

    SourceRead read;
    const std::unique_ptr<Collection> expected = ExpectedCollection(source, read);
    std::string document;
    const bool written = fuzz::ReadFile(outputPath, document);
    if (read.status == SourceRead::Status::SkippedBigEndian) {
      if (result != ConversionResult::SkippedBigEndian || written) fuzz::Fail("FE FF source");
      continue;
    }
    if (!expected) {
      if (result != ConversionResult::SkippedEmpty || written) fuzz::Fail("empty source");
      continue;
    }
    if (result != ConversionResult::Converted || !written) fuzz::Fail("no output written");
    if (!raw)
      fuzz::CheckDocument(document, *expected,
                          test::PlainName(name.substr(0, name.rfind('.')), encoding), encoding);
  }
  return 0;
}
