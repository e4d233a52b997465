// Mapped sources on Windows: none. Sources are read here, never mapped: nothing to unmap, nothing
// to guard.
#include "core/platform.h"

namespace kvn::platform {

bool SourceFile::MapInto(FileContent&) const {
  return false;
}

void SourceStorage::reset() {
  memory_.reset();
  units_ = nullptr;
}

bool SourceStorage::StillWhole() const {
  return true;
}

void GuardMappedSources() {}

void SetMappedSourceHook(void (*)()) {}

}  // namespace kvn::platform
