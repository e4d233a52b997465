// The four exports over the conversion core. The library writes in the "C" locale form: string
// bytes pass through, and file text beyond ASCII becomes character references.
#include "library/kvn.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/conversion.h"
#include "core/path_parts.h"
#include "core/templates.h"

namespace {

// The host's strings and the pages are in the "C" locale form, whatever the host's own locale. A
// large source is converted on every core, as the program does by default; the threads are the
// conversion's own and have ended when it returns.
kvn::ConversionOptions LibraryOutput() {
  return {.encoding = kvn::OutputEncoding::CLocale,
          .threads = std::max(1u, std::thread::hardware_concurrency())};
}

// Every conversion has its own state; the one thing the exports share is the loaded template set.
// A conversion takes a reference to the set in force when it starts and keeps it to its end, so a
// Kvn_SetupTemplate on another thread replaces the set for later conversions without touching
// one under way. The lock guards only that exchange: conversions run side by side.
std::mutex gTemplatesLock;
std::shared_ptr<const kvn::TemplateSet> gTemplates;

std::shared_ptr<const kvn::TemplateSet> CurrentTemplates() {
  std::lock_guard<std::mutex> lock(gTemplatesLock);
  if (!gTemplates) gTemplates = std::make_shared<const kvn::TemplateSet>();
  return gTemplates;
}

void InstallTemplates(std::shared_ptr<const kvn::TemplateSet> templates) {
  std::lock_guard<std::mutex> lock(gTemplatesLock);
  gTemplates.swap(templates);
  // The set replaced is released outside the lock, when the last conversion using it ends.
}

// The exports are called from C: no exception may unwind into the host. A conversion turns
// running out of memory into its read failure; what is left to fail here (a template set that
// cannot be made, say) ends the call with nothing changed.
// The runtime's block of the exceptions in flight is made for each thread at its first use of
// it; glibc ends the process where that fails, so the host's thread takes it on entry, while it
// most likely can, rather than at the first exception, which comes where memory has run out.
template <typename Body>
void WithoutExceptions(const Body& body) noexcept {
  (void)std::uncaught_exceptions();
  try {
    body();
  } catch (...) {
  }
}

void SetupTemplate(const char* baseFolder) {
  auto set = std::make_shared<kvn::TemplateSet>();
  if (baseFolder != nullptr) {
    // Joined as text without looking at how baseFolder ends: a doubled separator still opens. An
    // empty folder is the current one, not the root.
    std::string folder(*baseFolder == '\0' ? "." : baseFolder);
    folder += kvn::kFolderSeparator;
    folder += "template";
    folder += kvn::kFolderSeparator;
    const auto load = [&folder](std::string_view name, kvn::SegmentList& segments) {
      kvn::LoadTemplate((folder + std::string(name)).c_str(), segments);
    };
    load("header.html", set->header);
    load("footer.html", set->footer);
    load("pageheader.html", set->pageHeader);
    load("pagefooter.html", set->pageFooter);
    load("chunkheader.html", set->chunkHeader);
    load("chunkfooter.html", set->chunkFooter);
  }
  InstallTemplates(std::move(set));
}

}  // namespace

extern "C" {

KVN_API void Kvn_SetupTemplate(const char* baseFolder) {
  WithoutExceptions([&] { SetupTemplate(baseFolder); });
}

KVN_API void Kvn_CleanupTemplate(void) {}

KVN_API void Kvn_Run(const char* sourcePath, const char* outputPath) {
  WithoutExceptions(
      [&] { kvn::ConvertFile(*CurrentTemplates(), sourcePath, outputPath, LibraryOutput()); });
}

KVN_API void Kvn_RunString(const char* outputPath, const char* text, uint32_t maxLength) {
  WithoutExceptions(
      [&] { kvn::ConvertText(*CurrentTemplates(), outputPath, text, maxLength, LibraryOutput()); });
}

}  // extern "C"
