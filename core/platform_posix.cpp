// The platform layer on POSIX systems: path bytes are used as given.
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <signal.h>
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
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>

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

void AdviseLargeBuffer(void* start, size_t size) {
  AskForHugePages(start, size);
}

void ReturnFreedMemory() {
#ifdef __GLIBC__
  // Every arena, and the free pages inside them, not only the top of the main one.
  ::malloc_trim(0);
#endif
}

void ReturnLargeBlocksWhenFreed() {
#ifdef __GLIBC__
  // A fixed threshold also keeps the trim threshold of each arena at its small default.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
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

// ---- Mapped sources and the shrink guard ----
//
// A large source is mapped copy-on-write rather than read: that costs neither the zeroing of
// fresh memory nor the copy. A file that shrinks while mapped makes an access past its new end
// raise SIGBUS; the handler finds the mapping in a table in static storage, maps zero pages over
// the rest of it and marks it, and the access then reads zeros. A cut within the last page raises
// nothing, so the file's size is asked again too when the owner asks whether the source is whole.

namespace {

// Below this a read costs less: a mapping's faults and, with other threads running, its unmapping
// cost more than the copy. Measured, a mapping won from 2 MiB on one thread, from 3 MiB on eight.
constexpr uint64_t kMapFrom = 4 << 20;

// The stamp of an entry holds its state in the low bits and counts its changes above them, so
// that the handler can tell that the range it read is that of one mapping still live: the stamp
// is the same before and after. Only the owner changes an entry; the handler only marks it.
constexpr uint64_t kGuardFree = 0, kGuardFilling = 1, kGuardLive = 2, kGuardStateBits = 3;
constexpr uint64_t kGuardChange = kGuardStateBits + 1;
struct GuardSlot {
  std::atomic<uint64_t> stamp{kGuardFree};
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> length{0};
  std::atomic<bool> shrank{false};
  // The owner's alone: the file, to ask its size again.
  int file = -1;
  uint64_t fileSize = 0;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constexpr int kGuardSlots = 64;
GuardSlot gGuardSlots[kGuardSlots];
std::atomic<bool> gGuardInstalled{false};
std::atomic<size_t> gPageSize{4096};
struct sigaction gPreviousBusAction;
std::atomic<void (*)()> gMappedHook{nullptr};

int RegisterMapping(uintptr_t start, size_t length, int file, uint64_t fileSize) {
  for (int i = 0; i < kGuardSlots; ++i) {
    GuardSlot& slot = gGuardSlots[i];
    uint64_t stamp = slot.stamp.load(std::memory_order_relaxed);
    if ((stamp & kGuardStateBits) != kGuardFree) continue;
    const uint64_t changed = (stamp & ~kGuardStateBits) + kGuardChange;
    if (!slot.stamp.compare_exchange_strong(stamp, changed | kGuardFilling,
                                            std::memory_order_relaxed)) {
      continue;
    }
    // A handler that reads the fields being changed sees the stamp changed after them.
    std::atomic_thread_fence(std::memory_order_release);
    slot.start.store(start, std::memory_order_relaxed);
    slot.length.store(length, std::memory_order_relaxed);
    slot.shrank.store(false, std::memory_order_relaxed);
    slot.file = file;
    slot.fileSize = fileSize;
    slot.stamp.store((changed + kGuardChange) | kGuardLive, std::memory_order_release);
    return i;
  }
  return -1;  // more mappings at once than the table holds: this source is read instead
}

void ReleaseMapping(int index) {
  GuardSlot& slot = gGuardSlots[index];
  ::close(slot.file);
  slot.file = -1;
  const uint64_t stamp = slot.stamp.load(std::memory_order_relaxed);
  slot.stamp.store(((stamp & ~kGuardStateBits) + kGuardChange) | kGuardFree,
                   std::memory_order_release);
}

// A SIGBUS that is none of ours goes where it would have gone without the guard.
void PassOnBusError(int signalNumber, siginfo_t* info, void* context) {
  const struct sigaction& previous = gPreviousBusAction;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signalNumber, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signalNumber);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signalNumber, &fallback, nullptr);
  // Held until the handler returns, then it ends the process as if no handler had been there.
  ::raise(signalNumber);
}

// True when `address` lies in a live mapping, which then reads zeros from its page on.
bool ZeroCutOffPages(uintptr_t address) {
  for (GuardSlot& slot : gGuardSlots) {
    const uint64_t before = slot.stamp.load(std::memory_order_acquire);
    if ((before & kGuardStateBits) != kGuardLive) continue;
    const uintptr_t start = slot.start.load(std::memory_order_relaxed);
    const size_t length = slot.length.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.stamp.load(std::memory_order_relaxed) != before) continue;
    if (address < start || address - start >= length) continue;
    // From the page that faulted to the end: pages before it that were cut off fault in their
    // turn when touched.
    const uintptr_t from = address & ~(gPageSize.load(std::memory_order_relaxed) - 1);
    if (::mmap(reinterpret_cast<void*>(from), start + length - from, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
      return false;
    }
    slot.shrank.store(true, std::memory_order_release);
    return true;
  }
  return false;
}

void OnBusError(int signalNumber, siginfo_t* info, void* context) {
  // Only a fault carries an address; a SIGBUS sent by kill() is passed on.
  if (info->si_code > 0 && ZeroCutOffPages(reinterpret_cast<uintptr_t>(info->si_addr))) return;
  PassOnBusError(signalNumber, info, context);
}

}  // namespace

void StorageRelease::UnmapSource(char16_t* storage, size_t bytes, int guardSlot) {
  // Out of the table first: once unmapped, the range may be handed to another mapping.
  if (guardSlot >= 0) ReleaseMapping(guardSlot);
  ::munmap(storage, bytes);
}

bool StorageRelease::MappedSourceShrank(int guardSlot) {
  const GuardSlot& slot = gGuardSlots[guardSlot];
  if (slot.shrank.load(std::memory_order_acquire)) return true;
  struct stat info;
  return ::fstat(slot.file, &info) != 0 || static_cast<uint64_t>(info.st_size) < slot.fileSize;
}

bool SourceFile::MapInto(FileContent& content) const {
  if (!gGuardInstalled.load(std::memory_order_acquire) || handle_ < 0 || size_ < kMapFrom) {
    return false;
  }
  const size_t page = gPageSize.load(std::memory_order_relaxed);
  if (size_ > SIZE_MAX - page) return false;
  const size_t length = (static_cast<size_t>(size_) + page - 1) & ~(page - 1);
  void* const start =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, static_cast<int>(handle_), 0);
  if (start == MAP_FAILED) return false;
  const int file = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  const int slot =
      file < 0 ? -1 : RegisterMapping(reinterpret_cast<uintptr_t>(start), length, file, size_);
  if (slot < 0) {
    if (file >= 0) ::close(file);
    ::munmap(start, length);
    return false;
  }
  StorageRelease release;
  release.mappedBytes = length;
  release.guardSlot = slot;
  content = FileContent{};
  content.storage = SourceStorage(static_cast<char16_t*>(start), std::move(release));
  content.size = size_;
  if (void (*const hook)() = gMappedHook.load(std::memory_order_acquire)) hook();
  return true;
}

void GuardMappedSources() {
  if (gGuardInstalled.load(std::memory_order_acquire)) return;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) gPageSize.store(static_cast<size_t>(page), std::memory_order_relaxed);
  // Taken before the handler is in place, which may pass a signal on at once.
  if (::sigaction(SIGBUS, nullptr, &gPreviousBusAction) != 0) return;
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  if (::sigaction(SIGBUS, &action, nullptr) != 0) return;
  gGuardInstalled.store(true, std::memory_order_release);
}

void SetMappedSourceHook(void (*hook)()) {
  gMappedHook.store(hook, std::memory_order_release);
}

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

// ---- The output file ----
//
// On Linux the temporary file is made unnamed (O_TMPFILE) and gains a name only when complete, so
// that no ending of the process, not even SIGKILL, leaves it behind. Elsewhere, and where the file
// system refuses unnamed files, it is a named file beside the target; a table in static storage
// lets the signal handler remove it.

namespace {

// An entry goes Free -> Filling (its owner copies the path) -> Live, and back to Free once the
// file is gone or has its final name; the handler takes Live entries to Removing and unlinks
// them. Atomics and no lock, so that the handler may run at any moment on any thread.
enum CleanupState : int { kFree, kFilling, kLive, kRemoving };
struct CleanupSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kCleanupSlots = 64;
CleanupSlot gCleanupSlots[kCleanupSlots];
std::atomic<bool> gCleanupHandlerInstalled{false};
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

int RegisterForCleanup(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = kFree;
    if (gCleanupSlots[i].state.compare_exchange_strong(expected, kFilling,
                                                       std::memory_order_acquire)) {
      std::memcpy(gCleanupSlots[i].path, path.c_str(), path.size() + 1);
      gCleanupSlots[i].state.store(kLive, std::memory_order_release);
      return i;
    }
  }
  return -1;  // more outputs at once than the table holds: this one is not cleaned on a signal
}

void ReleaseFromCleanup(int& slot) {
  if (slot < 0) return;
  // Where the handler took the entry first, the process is ending and the entry stays taken.
  int expected = kLive;
  gCleanupSlots[slot].state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
  slot = -1;
}

void RemoveTemporariesAndEnd(int signalNumber) {
  for (CleanupSlot& slot : gCleanupSlots) {
    int expected = kLive;
    if (slot.state.compare_exchange_strong(expected, kRemoving, std::memory_order_acquire)) {
      ::unlink(slot.path);
    }
  }
  // SA_RESETHAND restored the default action; the signal stays pending until the handler
  // returns and then ends the process as if no handler had been there.
  ::raise(signalNumber);
}

// Holds the cleaned signals back while a temporary file and its table entry come or go together,
// so that the handler never meets a file without its entry, nor an entry for a name that is not
// this process's file. Only where the handler is installed: a library leaves the host's signals
// as they are.
class CleanedSignalsHeld {
 public:
  CleanedSignalsHeld() {
    if (!gCleanupHandlerInstalled.load(std::memory_order_acquire)) return;
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signalNumber : kCleanedSignals) ::sigaddset(&set, signalNumber);
    held_ = ::pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
  }
  ~CleanedSignalsHeld() {
    if (held_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  CleanedSignalsHeld(const CleanedSignalsHeld&) = delete;
  CleanedSignalsHeld& operator=(const CleanedSignalsHeld&) = delete;

 private:
  sigset_t previous_;
  bool held_ = false;
};

// The temporary name that this thread's last output gave up. Taken again for the next output in
// the same folder, it is found at once among the names the system has just seen there, where a
// new name is first searched for in the folder's blocks, while other threads wait for the folder.
thread_local std::string tFreedTemporary;

std::string NextTemporaryPath(const std::string& folder) {
  if (!tFreedTemporary.empty() && FolderOf(tFreedTemporary) == folder) {
    std::string path;
    path.swap(tFreedTemporary);
    return path;
  }
  static std::atomic<unsigned> counter{0};
  static const auto seed =
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  return folder + "/" +
         TemporaryFileName(seed, static_cast<unsigned>(::getpid()), counter.fetch_add(1));
}

// False when a file stands at the target that a plain open for writing would refuse: the rename
// would replace it although the user may not write it. Also false, with `isSource`, when the
// target is the source itself. `replaced` tells of the file that stands there, if any. A folder
// is left to the rename, which fails over it.
bool MayReplace(const char* target, const char* source, bool& isSource,
                std::optional<struct stat>& replaced) {
  struct stat info;
  if (::stat(target, &info) != 0) return errno == ENOENT;
  struct stat sourceInfo;
  if (source != nullptr && ::stat(source, &sourceInfo) == 0 && sourceInfo.st_dev == info.st_dev &&
      sourceInfo.st_ino == info.st_ino) {
    isSource = true;
    return false;
  }
  if (S_ISDIR(info.st_mode)) return true;
  // The effective ids, as the open would judge; a read-only file system counts too.
  if (::faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) return false;
  replaced = info;
  return true;
}

// The replacing file takes over the owner and group as far as the user may change them (only
// root gives a file away; a group must be one of the user's), then the permission bits. Owner
// and group come first because changing them may clear permission bits. Each is set only where
// the new file differs, as it mostly does not: every change is another journalled write.
bool TakeOver(int fd, const struct stat& replaced) {
  struct stat made;
  if (::fstat(fd, &made) != 0) return false;
  const mode_t bits = replaced.st_mode & 0777;
  if (made.st_uid == replaced.st_uid && made.st_gid == replaced.st_gid) {
    return (made.st_mode & 07777) == bits || ::fchmod(fd, bits) == 0;
  }
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
    // The file stays the user's: still readable by whoever the bits below let in.
  }
  return ::fchmod(fd, bits) == 0;
}

enum class Unnamed { Opened, Refused, Failed };

// How an unnamed file gets its name: by its handle (linkat with AT_EMPTY_PATH, which newer
// kernels allow the file's opener) or through its /proc link. Learnt from the first naming; each
// way is a path lookup less per output than asking again.
enum LinkWay : int { kLinkWayUnknown, kLinkByHandle, kLinkThroughProc };
std::atomic<int> gLinkWay{kLinkWayUnknown};

std::string ProcLink(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file in `folder`, where the system and its file system make one and it can be named
// later.
Unnamed OpenUnnamed(const std::string& folder, int& fd) {
#ifdef O_TMPFILE
  fd = Retry([&] { return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
  if (fd < 0) {
    // EISDIR: a kernel that does not know the flag; the others: a file system without it.
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? Unnamed::Refused
                                                                     : Unnamed::Failed;
  }
  if (gLinkWay.load(std::memory_order_relaxed) != kLinkWayUnknown) return Unnamed::Opened;
  if (::access(ProcLink(fd).c_str(), F_OK) == 0) return Unnamed::Opened;
  ::close(fd);
  fd = -1;
  return Unnamed::Refused;
#else
  (void)folder;
  fd = -1;
  return Unnamed::Refused;
#endif
}

// Moves the complete temporary file over the target. Over a file, the two names are exchanged and
// the old file is then removed: ext4 writes a file renamed over another out at once (its guard for
// programs that skip fsync), which made re-running a batch over its outputs several times slower,
// while an exchange is just as atomic for readers and leaves the write-back to the system.
// `replacing`: a file stood at the target a moment ago.
bool ReplaceTarget(const std::string& temporary, const std::string& target, bool replacing) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (replacing &&
      ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    // Removing what came back ends where a rename over it ends, whatever it is, but for a
    // folder, which a rename does not replace: that goes back.
    if (::unlink(temporary.c_str()) == 0 || (errno != EISDIR && errno != EPERM)) return true;
    ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    return false;
  }
#else
  (void)replacing;
#endif
  return ::rename(temporary.c_str(), target.c_str()) == 0;
}

bool LinkUnnamed(int fd, const std::string& path) {
#ifdef AT_EMPTY_PATH
  if (gLinkWay.load(std::memory_order_relaxed) != kLinkThroughProc) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
      gLinkWay.store(kLinkByHandle, std::memory_order_relaxed);
      return true;
    }
    // Older kernels let only the privileged link by handle, and say ENOENT to the others.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
  }
#endif
  const bool linked =
      ::linkat(AT_FDCWD, ProcLink(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  // A name that is taken shows this way works as well.
  if (linked || errno == EEXIST) gLinkWay.store(kLinkThroughProc, std::memory_order_relaxed);
  return linked;
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

bool OutputFile::Create(const char* targetPath) {
  bool targetIsSource = false;
  return Create(targetPath, nullptr, targetIsSource);
}

bool OutputFile::Create(const char* targetPath, const char* sourcePath, bool& targetIsSource) {
  Discard();
  targetIsSource = false;
  std::optional<struct stat> replaced;
  if (!MayReplace(targetPath, sourcePath, targetIsSource, replaced)) return false;
  replacing_ = replaced.has_value();
  targetPath_ = targetPath;
  const std::string folder = FolderOf(targetPath_);

  int fd = -1;
  switch (OpenUnnamed(folder, fd)) {
    case Unnamed::Opened:
      break;
    case Unnamed::Failed:
      return false;
    case Unnamed::Refused:
      for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::string candidate = NextTemporaryPath(folder);
        const CleanedSignalsHeld held;
        // 0666 under the umask: the permissions a plain creation of the output would get.
        fd = Retry([&] {
          return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        });
        if (fd >= 0) {
          cleanupSlot_ = RegisterForCleanup(candidate);
          temporaryPath_ = std::move(candidate);
        } else if (errno != EEXIST) {
          return false;
        }
      }
      if (fd < 0) return false;
      break;
  }
  handle_ = fd;
  if (replaced && !TakeOver(fd, *replaced)) {
    Discard();
    return false;
  }
  return true;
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

  // An unnamed file takes the target's name directly where nothing stands there (the link fails
  // rather than replace anything); otherwise a temporary name, and the rename replaces the target
  // in one step.
  bool atTarget = false;
  if (temporaryPath_.empty()) {
    atTarget = !replacing_ && LinkUnnamed(fd, targetPath_);
    int error = atTarget ? 0 : replacing_ ? EEXIST : errno;
    for (int attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
      std::string candidate = NextTemporaryPath(FolderOf(targetPath_));
      const CleanedSignalsHeld held;
      if (LinkUnnamed(fd, candidate)) {
        cleanupSlot_ = RegisterForCleanup(candidate);
        temporaryPath_ = std::move(candidate);
        error = 0;
      } else {
        error = errno;
      }
    }
    if (!atTarget && temporaryPath_.empty()) {
      Discard();
      return false;
    }
  }

  handle_ = -1;
  if (::close(fd) != 0) {
    if (atTarget) ::unlink(targetPath_.c_str());  // nothing stood there before
    Discard();
    return false;
  }
  if (!atTarget && !ReplaceTarget(temporaryPath_, targetPath_, replacing_)) {
    Discard();
    return false;
  }
  if (!temporaryPath_.empty()) {
    const CleanedSignalsHeld held;
    tFreedTemporary = std::move(temporaryPath_);
    temporaryPath_.clear();
    ReleaseFromCleanup(cleanupSlot_);
  }
  return true;
}

void OutputFile::Discard() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  if (temporaryPath_.empty()) return;  // an unnamed file is gone with its handle
  const CleanedSignalsHeld held;
  ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
  ReleaseFromCleanup(cleanupSlot_);
}

void RemoveTemporariesOnSignal() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndEnd;
  ::sigemptyset(&action.sa_mask);
  for (const int signalNumber : kCleanedSignals) ::sigaddset(&action.sa_mask, signalNumber);
  action.sa_flags = SA_RESETHAND;
  // Set first, so that every temporary file from now on is entered with its signals held.
  gCleanupHandlerInstalled.store(true, std::memory_order_release);
  for (const int signalNumber : kCleanedSignals) {
    struct sigaction previous;
    // Started under nohup or in the background with SIGINT ignored: the signal stays ignored.
    if (::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signalNumber, &action, nullptr);
  }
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

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace kvn::platform
