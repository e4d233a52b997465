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

#include "core/platform.h"
#include "core/posix/signal_safe_table.h"

namespace kvn::platform {

namespace {

// Below this a read costs less: a mapping's faults and, with other threads running, its unmapping
// cost more than the copy. Measured, a mapping won from 2 MiB on one thread, from 3 MiB on eight.
constexpr uint64_t kMapFrom = 4 << 20;

// A live mapping, for the handler to find by a faulting address. Only the owner changes an entry;
// the handler only marks it shrunk.
struct MappingEntry {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> length{0};
  std::atomic<bool> shrank{false};
  // The owner's alone: the file, to ask its size again.
  int file = -1;
  uint64_t fileSize = 0;
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free &&
              std::atomic<size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// More mappings at once than this, and a source is read instead.
constinit posix::SignalSafeTable<MappingEntry, 64, posix::TableGrowth::Fixed> gMappings;
std::atomic<bool> gGuardInstalled{false};
std::atomic<size_t> gPageSize{4096};
struct sigaction gPreviousBusAction;
std::atomic<void (*)()> gMappedHook{nullptr};

int RegisterMapping(uintptr_t start, size_t length, int file, uint64_t fileSize) {
  const int index = gMappings.Take();
  if (index < 0) return -1;
  MappingEntry& entry = gMappings[index];
  entry.start.store(start, std::memory_order_relaxed);
  entry.length.store(length, std::memory_order_relaxed);
  entry.shrank.store(false, std::memory_order_relaxed);
  entry.file = file;
  entry.fileSize = fileSize;
  gMappings.Publish(index);
  return index;
}

void ReleaseMapping(int index) {
  MappingEntry& entry = gMappings[index];
  ::close(entry.file);
  entry.file = -1;
  gMappings.Free(index);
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
  struct Range {
    uintptr_t start;
    size_t length;
  };
  bool zeroed = false;
  gMappings.VisitLive(
      [](const MappingEntry& entry) {
        return Range{entry.start.load(std::memory_order_relaxed),
                     entry.length.load(std::memory_order_relaxed)};
      },
      [&](MappingEntry& entry, const Range& range) {
        if (address < range.start || address - range.start >= range.length) return false;
        // From the page that faulted to the end: pages before it that were cut off fault in
        // their turn when touched.
        const uintptr_t from = address & ~(gPageSize.load(std::memory_order_relaxed) - 1);
        zeroed = ::mmap(reinterpret_cast<void*>(from), range.start + range.length - from,
                        PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                        0) != MAP_FAILED;
        if (zeroed) entry.shrank.store(true, std::memory_order_release);
        return true;
      });
  return zeroed;
}

void OnBusError(int signalNumber, siginfo_t* info, void* context) {
  // Only a fault carries an address; a SIGBUS sent by kill() is passed on.
  if (info->si_code > 0 && ZeroCutOffPages(reinterpret_cast<uintptr_t>(info->si_addr))) return;
  PassOnBusError(signalNumber, info, context);
}

}  // namespace

void SourceStorage::reset() {
  if (mappedBytes_ != 0) {
    // Out of the table first: once unmapped, the range may be handed to another mapping.
    if (guardSlot_ >= 0) ReleaseMapping(guardSlot_);
    ::munmap(units_, mappedBytes_);
  }
  memory_.reset();
  units_ = nullptr;
  mappedBytes_ = 0;
  guardSlot_ = -1;
}

bool SourceStorage::StillWhole() const {
  if (guardSlot_ < 0) return true;
  const MappingEntry& entry = gMappings[guardSlot_];
  if (entry.shrank.load(std::memory_order_acquire)) return false;
  struct stat info;
  return ::fstat(entry.file, &info) == 0 && static_cast<uint64_t>(info.st_size) >= entry.fileSize;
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
  content = FileContent{};
  content.storage = SourceStorage(static_cast<char16_t*>(start), length, slot);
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
