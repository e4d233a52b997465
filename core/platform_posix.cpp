// The platform layer on POSIX systems: path bytes are used as given.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <new>

#include "core/platform.h"

namespace kvn::platform {
namespace {

// Retries a system call that a signal interrupted.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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

ReadStatus ReadWholeFile(const char* path, FileContent& content, ReadPlacement placement) {
  content = FileContent{};
  const int fd = Retry([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? ReadStatus::NotFound : ReadStatus::CannotOpen;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info;
  if (::fstat(fd, &info) != 0) return ReadStatus::ReadFailed;
  // A folder, a pipe or a device has no size to read by; the Windows twin refuses them too.
  if (!S_ISREG(info.st_mode)) return ReadStatus::CannotOpen;
  const auto size = static_cast<uint64_t>(info.st_size);
  if (!content.Allocate(size, placement == ReadPlacement::RoomToDecode)) {
    return ReadStatus::TooLarge;
  }
  AdviseLargeBuffer(content.storage.get(), content.offset + size);

  unsigned char* const bytes = content.writableBytes();
  uint64_t done = 0;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, 1u << 30));
    const ssize_t got = Retry([&] { return ::read(fd, bytes + done, want); });
    if (got < 0) {
      content = FileContent{};
      return ReadStatus::ReadFailed;
    }
    if (got == 0) break;  // the file shrank since its size was taken
    done += static_cast<uint64_t>(got);
  }
  content.size = done;
  return ReadStatus::Ok;
}

void AdviseLargeBuffer(void* start, size_t size) {
  AskForHugePages(start, size);
}

SourceFile::~SourceFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

ReadStatus SourceFile::Open(const char* path) {
  const int fd = Retry([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? ReadStatus::NotFound : ReadStatus::CannotOpen;
  handle_ = fd;
  struct stat info;
  if (::fstat(fd, &info) != 0) return ReadStatus::ReadFailed;
  if (!S_ISREG(info.st_mode)) return ReadStatus::CannotOpen;
  size_ = static_cast<uint64_t>(info.st_size);
  return ReadStatus::Ok;
}

bool SourceFile::ReadAt(uint64_t offset, void* buffer, size_t count, size_t& got) const {
  got = 0;
  if (handle_ < 0) return false;
  const ssize_t read = Retry([&] {
    return ::pread(static_cast<int>(handle_), buffer, std::min<size_t>(count, 1u << 30),
                   static_cast<off_t>(offset));
  });
  if (read < 0) return false;
  got = static_cast<size_t>(read);
  return true;
}

bool GetFileIdentity(const char* path, FileIdentity& identity) {
  struct stat info;
  if (::stat(path, &info) != 0) return false;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.file = static_cast<uint64_t>(info.st_ino);
  return true;
}

OutputFile::~OutputFile() {
  Discard();
}

bool OutputFile::Create(const char* targetPath) {
  Discard();
  targetPath_ = targetPath;
  const std::string folder = FolderOf(targetPath_);
  static std::atomic<unsigned> counter{0};
  const auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + "/" +
                            TemporaryFileName(static_cast<unsigned>(seed),
                                              static_cast<unsigned>(::getpid()), counter++);
    // 0666 under the umask: the permissions a plain creation of the output would get.
    const int fd = Retry(
        [&] { return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    if (fd >= 0) {
      handle_ = fd;
      temporaryPath_ = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (handle_ < 0) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t put = Retry([&] { return ::write(static_cast<int>(handle_), bytes, size); });
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool OutputFile::Commit() {
  if (handle_ < 0) return false;
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0 || ::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    return false;
  }
  temporaryPath_.clear();
  return true;
}

void OutputFile::Discard() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

PathKind KindOfPath(const char* path) {
  struct stat info;
  if (::stat(path, &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? PathKind::Nothing : PathKind::Unusable;
  }
  return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::File;
}

bool CreateFolder(const char* path) {
  return ::mkdir(path, 0777) == 0;
}

std::string ProgramPath(const char* argument0) {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return argument0 != nullptr ? std::string(argument0) : std::string();
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

LocalDateTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  struct tm local;
  LocalDateTime result;
  if (::localtime_r(&now, &local) == nullptr) return result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.weekday = local.tm_wday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  return result;
}

}  // namespace kvn::platform
