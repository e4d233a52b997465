// The four exports over the conversion core. The library never selects a runtime encoding, so it
// stays in the "C" locale: string bytes pass through, and file text above U+00FF becomes
// character references.
#include "library/kvn.h"

#include <string>
#include <string_view>

#include "core/conversion.h"
#include "core/path_parts.h"
#include "core/templates.h"

namespace {

// The exports are called from C: an exception must not unwind into the host, and running out of
// memory ends the process, so the bodies are noexcept.
void SetupTemplate(const char* baseFolder) noexcept {
  kvn::TemplateSet& set = kvn::gTemplateSet;
  if (baseFolder == nullptr) {
    set = kvn::TemplateSet{};
    return;
  }
  // Joined as text without looking at how baseFolder ends: a doubled separator still opens.
  std::string folder(baseFolder);
  folder += kvn::kFolderSeparator;
  folder += "template";
  folder += kvn::kFolderSeparator;
  const auto load = [&folder](std::string_view name, kvn::SegmentList& segments) {
    kvn::LoadTemplate((folder + std::string(name)).c_str(), segments);
  };
  load("header.html", set.header);
  load("footer.html", set.footer);
  load("pageheader.html", set.pageHeader);
  load("pagefooter.html", set.pageFooter);
}

void Run(const char* sourcePath, const char* outputPath) noexcept {
  kvn::ConvertFile(sourcePath, outputPath);
}

void RunString(const char* outputPath, const char* text, uint32_t maxLength) noexcept {
  kvn::ConvertText(outputPath, text, maxLength);
}

}  // namespace

extern "C" {

KVN_API void Kvn_SetupTemplate(const char* baseFolder) {
  SetupTemplate(baseFolder);
}

KVN_API void Kvn_CleanupTemplate(void) {}

KVN_API void Kvn_Run(const char* sourcePath, const char* outputPath) {
  Run(sourcePath, outputPath);
}

KVN_API void Kvn_RunString(const char* outputPath, const char* text, uint32_t maxLength) {
  RunString(outputPath, text, maxLength);
}

}  // extern "C"
