// Reading a file whole, through the platform's source file: the open and its checks live there,
// once for both ways of reading.
#include <algorithm>

#include "core/platform.h"

namespace kvn::platform {

ReadStatus ReadWholeFile(const char* path, FileContent& content, ReadPlacement placement) {
  content = FileContent{};
  SourceFile file;
  if (const ReadStatus status = file.Open(path); status != ReadStatus::Ok) return status;
  return ReadWholeFile(file, content, placement);
}

ReadStatus ReadWholeFile(const SourceFile& file, FileContent& content, ReadPlacement placement) {
  content = FileContent{};
  if (placement == ReadPlacement::MayMap && file.MapInto(content)) return ReadStatus::Ok;
  const uint64_t size = file.size();
  if (!content.Allocate(size)) {
    NoteFailure(FailureKind::NoMemory);
    return ReadStatus::TooLarge;
  }
  AdviseLargeBuffer(content.storage.get(), static_cast<size_t>(size));

  unsigned char* const bytes = content.writableBytes();
  uint64_t done = 0;
  while (done < size) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(size - done, 1u << 30));
    size_t got = 0;
    // An end before the size taken at the open: the file shrank meanwhile.
    const bool read = file.ReadAt(done, bytes + done, want, got);
    if (!read || got == 0) {
      if (read) NoteFailure(FailureKind::Changed);
      content = FileContent{};
      return ReadStatus::ReadFailed;
    }
    done += got;
  }
  content.size = size;
  return ReadStatus::Ok;
}

}  // namespace kvn::platform
