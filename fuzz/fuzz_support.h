// What the fuzz targets share: a scratch folder, input splitting, templates made of unique markers
// and a check of a written document against plain reference rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/collection.h"
#include "core/output_encoding.h"
#include "core/templates.h"

namespace kvn::fuzz {

// Reports a broken invariant and aborts, which the fuzzing engine records as a finding.
[[noreturn]] void Fail(const char* what);

// A folder of this process, made on first use and removed at exit.
const std::filesystem::path& ScratchFolder();

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes; false when it cannot be read.
bool ReadFile(const std::filesystem::path& path, std::string& bytes);

// Splits at every occurrence of `separator`.
std::vector<std::string_view> Split(std::string_view input, std::string_view separator);

// The four template files. Each frames its own free part with markers "<\x01" and a letter, which
// nothing else in a document can write: page text writes "<" only to open its own tags, and the
// free parts lose their 0x01 bytes. The free parts before a marker are made harmless to it (no
// 0x1A, an even count of "%", and a reference after them that ends any literal they hold).
struct MarkedTemplates {
  std::string header, footer, pageHeader, pageFooter;
};
MarkedTemplates MakeMarkedTemplates(std::string_view header, std::string_view footer,
                                    std::string_view pageHeader, std::string_view pageFooter);

// Writes the four files into `folder` and loads them into `set`.
void WriteAndLoadTemplates(const std::filesystem::path& folder, const MarkedTemplates& templates,
                           TemplateSet& set);

// Checks a document written with marked templates: the page count printed equals the pages
// written and `collection`'s pages; each page's text holds no CR or LF and equals its reference
// rendering by the plain renderer (tests/plain_renderer.h); every FILE_SIZE and PAGE_NUM is what
// the reference count and page order give; and FILE_NAME is `expectedName`. The document is in
// `encoding`.
void CheckDocument(std::string_view document, const Collection& collection,
                   std::string_view expectedName, OutputEncoding encoding);

// The place where each fast path of the core is compared with its plain rule, on the source
// bytes and on their decoded text.
void CheckFastPaths(std::string_view sourceBytes, const char16_t* text, uint64_t length);

}  // namespace kvn::fuzz
