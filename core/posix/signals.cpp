// The program's signals and standard streams on POSIX systems: missing standard streams opened on
// the null device, non-blocking ones waited for, SIGPIPE and SIGXFSZ made failed writes, and the
// named temporaries removed on SIGINT, SIGTERM and SIGHUP.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>

#include "core/grown_read.h"
#include "core/platform.h"
#include "core/posix/posix_support.h"
#include "core/posix/signal_safe_table.h"

namespace kvn::platform {
namespace {

// A named temporary, which the handler removes once the file has that name (its entry is live).
// The path is written while the entry is being filled, and a live entry changes only inside a
// NamingSection, which the handler waits out: the handler reads the path after the entry's check.
struct TemporaryEntry {
  char path[PATH_MAX];
};

// Grows, so that each named temporary has its entry however many threads write at once.
posix::SignalSafeTable<TemporaryEntry, 64, posix::TableGrowth::ByBlocks> gTemporaries;

std::atomic<bool> gCleanupHandlerInstalled{false};
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Set by the first handler: from then on no thread starts naming a temporary.
std::atomic<bool> gEnding{false};
// Threads inside a NamingSection, which the handler waits out before it removes anything.
std::atomic<int> gNaming{0};

// nanosleep, which a signal handler may call.
void SleepFor(long nanoseconds) {
  struct timespec pause {};
  pause.tv_nsec = nanoseconds;
  ::nanosleep(&pause, nullptr);
}

// A thread that may not go on: the handler on another thread is about to end the process.
[[noreturn]] void AwaitTheEnd() {
  for (;;) SleepFor(1000000);
}

void RemoveTemporariesAndEnd(int signalNumber) {
  // A second signal, here on another thread (this one holds them all back): the first one's
  // handler ends the process.
  if (gEnding.exchange(true, std::memory_order_seq_cst)) AwaitTheEnd();
  // No section starts now; those under way name, rename or remove their file and its entry
  // together, in a few system calls.
  while (gNaming.load(std::memory_order_seq_cst) != 0) SleepFor(20000);
  gTemporaries.VisitLive([](const TemporaryEntry& entry) { return entry.path; },
                         [](TemporaryEntry&, const char* path) {
                           ::unlink(path);
                           return false;
                         });
  // The default action, let through on this thread at once, ends the process as if no handler
  // had been there. The handler stays in place until then (no SA_RESETHAND): a second signal
  // must not end the process before the temporaries are gone.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signalNumber, &fallback, nullptr);
  ::raise(signalNumber);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + signalNumber);
}

}  // namespace

namespace posix {

bool ReserveCleanupEntry(const std::string& path, int& entry) {
  entry = -1;
  if (!gCleanupHandlerInstalled.load(std::memory_order_acquire)) return true;
  if (path.size() >= PATH_MAX) return false;  // no such name can be made anyway
  const int index = gTemporaries.Take();
  if (index < 0) return false;
  std::memcpy(gTemporaries[index].path, path.c_str(), path.size() + 1);
  entry = index;
  return true;
}

void ArmCleanupEntry(int entry) {
  if (entry >= 0) gTemporaries.Publish(entry);
}

void ReleaseCleanupEntry(int& entry) {
  if (entry < 0) return;
  gTemporaries.Free(entry);
  entry = -1;
}

NamingSection::NamingSection() {
  if (!gCleanupHandlerInstalled.load(std::memory_order_acquire)) return;
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signalNumber : kCleanedSignals) ::sigaddset(&set, signalNumber);
  held_ = ::pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
  gNaming.fetch_add(1, std::memory_order_seq_cst);
  if (gEnding.load(std::memory_order_seq_cst)) {
    gNaming.fetch_sub(1, std::memory_order_seq_cst);
    AwaitTheEnd();
  }
  counted_ = true;
}

NamingSection::~NamingSection() {
  const int error = errno;
  if (counted_) gNaming.fetch_sub(1, std::memory_order_seq_cst);
  if (held_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  errno = error;
}

}  // namespace posix

using posix::Retry;

namespace {

bool gStartedWithout[3] = {};

// A standard stream shares its file description with the processes that started this one, and
// one of them may have made it non-blocking: a call that would block waits for the stream with
// poll instead. The description's flags stay as they are, since they are those processes' too.
template <typename Call>
ssize_t WaitingFor(int fd, short events, Call call) {
  for (;;) {
    const ssize_t done = Retry(call);
    if (done >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return done;
    // Whatever poll tells (ready, or an error or hang-up), the call itself tells the outcome.
    struct pollfd ready {};
    ready.fd = fd;
    ready.events = events;
    if (Retry([&] { return ::poll(&ready, 1, -1); }) < 0) return -1;
  }
}

// Every byte to the standard stream `fd`; false with the reason in `failure`.
bool WriteAll(int fd, const void* data, size_t size, Failure& failure) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t put = WaitingFor(fd, POLLOUT, [&] { return ::write(fd, bytes, size); });
    if (put <= 0) {
      failure = put < 0 ? FailureOfSystemError(errno) : Failure{FailureKind::NoSpace, 0};
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Unbuffered, as std::cerr is: each message reaches the stream in the order it was written,
// also among the page's bytes where both streams are one pipe. A failed write fails the stream.
class StandardStreamBuffer final : public std::streambuf {
 public:
  explicit StandardStreamBuffer(int fd) : fd_(fd) {}

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    // Not noted as the last failure: a message must not change the reason it is about.
    Failure ignored;
    return WriteAll(fd_, text, static_cast<size_t>(count), ignored) ? count : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fd_;
};

}  // namespace

bool posix::StartedWithout(int fd) {
  return fd >= 0 && fd < 3 && gStartedWithout[fd];
}

bool OpenMissingStandardStreams() {
  // In order, so that each open takes the lowest free number, the one missing.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    gStartedWithout[fd] = true;
    const int opened =
        Retry([&] { return ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY); });
    if (opened < 0) return false;
    if (opened != fd) {
      // Not the lowest after all: another thread opened something meanwhile.
      const int placed = ::dup2(opened, fd);
      ::close(opened);
      if (placed != fd) return false;
    }
  }
  return true;
}

ReadStatus ReadStandardInput(FileContent& content) {
  content = FileContent{};
  if (posix::StartedWithout(STDIN_FILENO)) {
    NoteFailure(FailureOfSystemError(EBADF));
    return ReadStatus::ReadFailed;
  }
  // A pipe tells no size in advance.
  return ReadGrowing(content, [](unsigned char* buffer, size_t room) -> int64_t {
    const ssize_t got =
        WaitingFor(STDIN_FILENO, POLLIN, [&] { return ::read(STDIN_FILENO, buffer, room); });
    if (got < 0) posix::NoteErrno();
    return got;
  });
}

// Written to even where the process was started without the stream, as std::cout and std::cerr
// are: the null device takes the bytes, and the program tells that case by itself.
std::ostream& StandardOutputStream() {
  static StandardStreamBuffer buffer(STDOUT_FILENO);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& StandardErrorStream() {
  static StandardStreamBuffer buffer(STDERR_FILENO);
  static std::ostream stream(&buffer);
  return stream;
}

bool StartedWithoutStandardOutput() {
  return posix::StartedWithout(STDOUT_FILENO);
}

bool GetStandardOutputIdentity(FileIdentity& identity) {
  struct stat info;
  if (posix::StartedWithout(STDOUT_FILENO) || ::fstat(STDOUT_FILENO, &info) != 0 ||
      !S_ISREG(info.st_mode))
    return false;
  identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

bool WriteStandardOutput(const void* data, size_t size) {
  if (posix::StartedWithout(STDOUT_FILENO)) {
    NoteFailure(FailureOfSystemError(EBADF));
    return false;
  }
  Failure failure;
  if (!WriteAll(STDOUT_FILENO, data, size, failure)) {
    NoteFailure(failure);
    return false;
  }
  return true;
}

void RemoveTemporariesOnSignal() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndEnd;
  // The others wait while one is handled on this thread; on another they find the end begun.
  ::sigemptyset(&action.sa_mask);
  for (const int signalNumber : kCleanedSignals) ::sigaddset(&action.sa_mask, signalNumber);
  action.sa_flags = 0;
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

void FailWritesRatherThanSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  for (const int signalNumber : {SIGPIPE, SIGXFSZ}) ::sigaction(signalNumber, &ignore, nullptr);
}

}  // namespace kvn::platform
