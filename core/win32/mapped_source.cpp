// Mapped sources on Windows: none. Sources are read here, never mapped: nothing to unmap, nothing
// to guard.
#include "core/platform.h"

namespace kvn::platform {

bool SourceFile::MapInto(FileContent&) const {
  return false;
}

void StorageRelease::UnmapSource(char16_t*, size_t, int) {}

bool StorageRelease::MappedSourceShrank(int) {
  return false;
}

void GuardMappedSources() {}

void SetMappedSourceHook(void (*)()) {}

}  // namespace kvn::platform
