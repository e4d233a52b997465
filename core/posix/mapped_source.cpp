// Mapped sources and the shrink guard on POSIX systems.
//
// A large source is mapped copy-on-write rather than read: that costs neither the zeroing of
// fresh memory nor the copy. A file that shrinks while mapped makes an access past its new end
// raise SIGBUS; the handler finds the mapping in a table in static storage, maps zero pages over
// the rest of it and marks it, and the access then reads zeros. A cut within the last page raises
// nothing, so the file's size is asked again too when the owner asks whether the source is whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "core/platform.h"

namespace kvn::platform {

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

}  // namespace kvn::platform
