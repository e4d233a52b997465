// The source file on POSIX systems: an open regular file, read at any offset from any thread.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/grown_read.h"
#include "core/platform.h"
#include "core/posix/posix_support.h"

namespace kvn::platform {

using posix::Retry;

namespace {

// A source buffer is written once from end to end: with 2 MiB pages it takes a few hundred page
// faults instead of one per 4 KiB. Only a hint; the buffer works the same without.
void AskForHugePages(void* start, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (size < 4 * kHuge) return;
  const auto first = (reinterpret_cast<uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(start) + size) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

void AdviseLargeBuffer(void* start, size_t size) {
  AskForHugePages(start, size);
}

SourceFile::~SourceFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

ReadStatus SourceFile::Open(const char* path) {
  const int fd = Retry([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) {
    posix::NoteErrno();
    return errno == ENOENT || errno == ENOTDIR ? ReadStatus::NotFound : ReadStatus::CannotOpen;
  }
  handle_ = fd;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    posix::NoteErrno();
    return ReadStatus::ReadFailed;
  }
  if (!S_ISREG(info.st_mode)) {
    NoteFailure(S_ISDIR(info.st_mode) ? FailureKind::IsFolder : FailureKind::NotRegular);
    return ReadStatus::CannotOpen;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  identity_ = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  hasIdentity_ = true;
  return ReadStatus::Ok;
}

bool SourceFile::ReadAt(uint64_t offset, void* buffer, size_t count, size_t& got) const {
  got = 0;
  if (handle_ < 0) return false;
  const ssize_t read = Retry([&] {
    return ::pread(static_cast<int>(handle_), buffer, std::min<size_t>(count, 1u << 30),
                   static_cast<off_t>(offset));
  });
  if (read < 0) {
    posix::NoteErrno();
    return false;
  }
  got = static_cast<size_t>(read);
  return true;
}

ReadStatus ReadUnsizedFile(const SourceFile& file, FileContent& content) {
  content = FileContent{};
  uint64_t offset = 0;
  return ReadGrowing(content, [&](unsigned char* buffer, size_t room) -> int64_t {
    size_t got = 0;
    if (!file.ReadAt(offset, buffer, room, got)) return -1;
    offset += got;
    return static_cast<int64_t>(got);
  });
}

bool SourceFile::StillWhole() const {
  struct stat info;
  return handle_ >= 0 && ::fstat(static_cast<int>(handle_), &info) == 0 &&
         static_cast<uint64_t>(info.st_size) == size_;
}

}  // namespace kvn::platform
