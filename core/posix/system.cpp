// Paths, folders, the program's path and the clock on POSIX systems: path bytes are used as
// given.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "core/posix/posix_support.h"

namespace kvn::platform {

Failure FailureOfSystemError(long code) {
  switch (code) {
    case EACCES:
    case EPERM:
      return {FailureKind::NoPermission, code};
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return {FailureKind::NoSpace, code};
    case EROFS:
      return {FailureKind::ReadOnly, code};
    case ENAMETOOLONG:
      return {FailureKind::NameTooLong, code};
    case EISDIR:
      return {FailureKind::IsFolder, code};
    case ENOENT:
      return {FailureKind::MissingFolder, code};
    case ENOTDIR:
      return {FailureKind::NotFolder, code};
    case ELOOP:
      return {FailureKind::LinkLoop, code};
    case EFBIG:
      return {FailureKind::FileTooLarge, code};
    case EMFILE:
    case ENFILE:
      return {FailureKind::TooManyOpen, code};
    case ENOMEM:
      return {FailureKind::NoMemory, code};
    case EIO:
      return {FailureKind::InputOutput, code};
    case EPIPE:
      return {FailureKind::ClosedPipe, code};
    case ENXIO:  // a socket, or a device without its driver
      return {FailureKind::NotRegular, code};
    case EBADF:
      return {FailureKind::Closed, code};
    default:
      return {FailureKind::Other, code};
  }
}

bool RemoveFile(const char* path) {
  if (::unlink(path) == 0) return true;
  posix::NoteErrno();
  return false;
}

void OpenAsManyFilesAsAllowed() {
  // The C library reads the time zone's file at the first local time; read now, before any
  // conversion holds descriptors, it is never found short of one and taken as UTC.
  ::tzset();
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the limit as it was
}

namespace {

std::atomic<bool> gRemoveApart{false};
// Below this the fork costs more than the removal it takes off.
constexpr off_t kRemoveApartFrom = off_t{16} << 20;

// The children removing files, waited for as they end so that none is left a zombie.
struct Removers {
  std::mutex lock;
  std::array<pid_t, 8> children{};
  size_t count = 0;

  // Those that have ended are waited for; with `all`, the others too.
  void Reap(bool all) {
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
      pid_t ended;
      while ((ended = ::waitpid(children[k], nullptr, all ? 0 : WNOHANG)) < 0 && errno == EINTR) {
      }
      if (ended == 0) children[kept++] = children[k];
    }
    count = kept;
  }
};

Removers& TheRemovers() {
  static Removers removers;
  return removers;
}

}  // namespace

void RemoveLargeReplacedOutputsApart(bool apart) {
  gRemoveApart.store(apart, std::memory_order_relaxed);
}

void WaitForRemovalsApart() {
  Removers& removers = TheRemovers();
  const std::lock_guard<std::mutex> guard(removers.lock);
  removers.Reap(true);
}

namespace posix {

bool RemoveApart(const char* path, const struct stat& info) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (!gRemoveApart.load(std::memory_order_relaxed) || !S_ISREG(info.st_mode) ||
      info.st_size < kRemoveApartFrom || info.st_uid != ::geteuid()) {
    return false;
  }
  Removers& removers = TheRemovers();
  const std::lock_guard<std::mutex> guard(removers.lock);
  removers.Reap(false);
  // All still at work: this one is removed here rather than waited for.
  if (removers.count == removers.children.size()) return false;
  struct rlimit files;
  constexpr rlim_t kMostFiles = rlim_t{1} << 20;
  const int highest = static_cast<int>(
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? std::min(files.rlim_cur, kMostFiles) : kMostFiles);
  // The child runs no handler of ours: it inherits every signal blocked and never unblocks one.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  // Unlike fork, _Fork takes no lock, so a thread that a signal stopped inside the allocator, or
  // one waiting for this naming to end, cannot hold it up.
  const pid_t child = ::_Fork();
  if (child == 0) {
    // Nothing stays open, so that no reader of the standard streams waits for this child too.
    bool closed = false;
#ifdef SYS_close_range
    closed = ::syscall(SYS_close_range, 0u, ~0u, 0u) == 0;
#endif
    for (int fd = 0; !closed && fd < highest; ++fd) ::close(fd);
    ::unlink(path);
    ::_exit(0);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return false;
  removers.children[removers.count++] = child;
  return true;
#else
  // Without a fork that takes no lock, removed where it is.
  (void)path;
  (void)info;
  return false;
#endif
}

}  // namespace posix

bool GetFileIdentity(const char* path, FileIdentity& identity) {
  struct stat info;
  if (::stat(path, &info) != 0) return false;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.file = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool GetFileSize(const char* path, uint64_t& size) {
  struct stat info;
  if (::stat(path, &info) != 0) return false;
  size = static_cast<uint64_t>(info.st_size);
  return true;
}

PathFacts LookAtPath(const char* path) {
  PathFacts facts;
  struct stat info;
  if (::stat(path, &info) != 0) {
    facts.kind = errno == ENOENT || errno == ENOTDIR ? PathKind::Nothing : PathKind::Unusable;
    return facts;
  }
  facts.kind = S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::File;
  facts.hasIdentity = true;
  facts.identity.volume = static_cast<uint64_t>(info.st_dev);
  facts.identity.file = static_cast<uint64_t>(info.st_ino);
  facts.size = static_cast<uint64_t>(info.st_size);
  return facts;
}

PathKind KindOfPath(const char* path) {
  struct stat info;
  if (::stat(path, &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? PathKind::Nothing : PathKind::Unusable;
  }
  return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::File;
}

bool CreateFolder(const char* path) {
  if (::mkdir(path, 0777) == 0) return true;
  // A link to nothing stands there: what is missing is the folder it names.
  struct stat info;
  const bool dangling = errno == EEXIST && ::stat(path, &info) != 0 && errno == ENOENT;
  if (!dangling) posix::NoteErrno();
  if (dangling) NoteFailure(FailureOfSystemError(ENOENT));
  return false;
}

unsigned FileMakersWorthIn(const char* folder) {
#ifdef __linux__
  // Measured with batches of small files: 4 threads made them faster than 2, 8 or 15.
  struct statfs info;
  if (::statfs(folder, &info) == 0 &&
      (info.f_type == XFS_SUPER_MAGIC || info.f_type == BTRFS_SUPER_MAGIC)) {
    return 4;
  }
#else
  (void)folder;
#endif
  return 0;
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

std::string CurrentFolder() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size()) != nullptr) {
      path.resize(std::strlen(path.c_str()));
      return path;
    }
    if (errno != ERANGE) return std::string();
    path.resize(path.size() * 2);
  }
}

std::string CurrentFolderOfDrive(char) {
  return std::string();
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

std::string NameCaseKey(std::string_view name) {
  return std::string(name);
}

bool SpellOneName(const char*, const char*) {
  return false;
}

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace kvn::platform
