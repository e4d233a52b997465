// What the files of the POSIX platform layer share: the retry of an interrupted call, and the
// table of named temporaries that the signal handler removes (signals.cpp), which the output file
// enters its temporaries in.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/platform.h"

namespace kvn::platform::posix {

// Retries a system call that a signal interrupted.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Notes errno as the reason of the failure that just happened (see LastFailure).
inline void NoteErrno() {
  NoteFailure(FailureOfSystemError(errno));
}

// Whether the process was started without this standard stream, which OpenMissingStandardStreams
// then opened on the null device.
bool StartedWithout(int fd);

// Takes an entry for `path` before a file gets that name. `entry` is -1 where no handler cleans
// up (a library); false where one does and no entry can be had, so that no file is named then.
bool ReserveCleanupEntry(const std::string& path, int& entry);
// Inside a NamingSection: the file now has the entry's name.
void ArmCleanupEntry(int entry);
// Inside a NamingSection, or for an entry that was never armed.
void ReleaseCleanupEntry(int& entry);

// A few system calls in which a temporary file's name and its table entry come or go together:
// the cleaned signals are held back on this thread, and the handler on any other waits for the
// section to end, so that it meets no name without its entry, nor an entry for a name that is
// not this process's file. Once the handler has begun, no section starts: the thread waits for
// the end instead. Nothing inside may take a lock (no allocation): the handler may have stopped
// a thread holding it. Only where the handler is installed: a library leaves the host's signals
// as they are.
class NamingSection {
 public:
  NamingSection();
  ~NamingSection();
  NamingSection(const NamingSection&) = delete;
  NamingSection& operator=(const NamingSection&) = delete;

 private:
  sigset_t previous_;
  bool held_ = false;
  bool counted_ = false;
};

// Removes the file at `path`, which `info` tells of, in a child process where the program asked
// for that (RemoveLargeReplacedOutputsApart) and the file is large and the user's own (so that
// nothing but the removal itself can refuse it); false, having done nothing, otherwise.
bool RemoveApart(const char* path, const struct stat& info);

}  // namespace kvn::platform::posix
