// The output file on Windows: a temporary file beside the target, moved over it when complete.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/win32/win32_support.h"

namespace kvn::platform {

using win32::HandleCloser;
using win32::Widen;

namespace {

// Everything up to and including the last folder separator, where a byte after a lead byte of
// the ANSI code page belongs to its character (under code page 932 the rule of FileNamePart).
// A bare drive prefix ("C:name") is kept, so the temporary file stays on the target's drive.
std::string FolderPrefixOf(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const char byte = path[i];
    if (::IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(byte)) && i + 1 < path.size()) {
      ++i;
    } else if (byte == '\\' || byte == '/') {
      start = i + 1;
    }
  }
  if (start == 0 && path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    start = 2;
  }
  return path.substr(0, start);
}

// False for what opens as no disk file: a device such as NUL or COM1, under its reserved name or
// through a link. What does not open at all is left to the move.
bool IsDiskFile(const std::wstring& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  HandleCloser closer{handle};
  return ::GetFileType(handle) == FILE_TYPE_DISK;
}

// The temporary files being written, which a console event (Ctrl+C, Ctrl+Break, the console
// closed) removes before the process ends. Each step that makes, renames or removes one happens in
// a Section together with its entry; the handler, on a thread of its own, waits those under way
// out, and none starts after it.
struct Temporary {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
  bool live = false;
};
std::atomic<bool> gCleanOnEvents{false};
std::shared_mutex gSections;
std::mutex gTemporariesLock;
std::vector<Temporary> gTemporaries;  // slots are reused, never given back

class Section {
 public:
  Section() : lock_(gSections, std::defer_lock) {
    if (gCleanOnEvents.load(std::memory_order_acquire)) lock_.lock();
  }

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

// Inside a Section: -1 where the program does not clean up, or no entry could be had.
int EnterTemporary(HANDLE handle, const std::wstring& path) {
  if (!gCleanOnEvents.load(std::memory_order_acquire)) return -1;
  try {
    const std::lock_guard<std::mutex> guard(gTemporariesLock);
    size_t slot = 0;
    while (slot < gTemporaries.size() && gTemporaries[slot].live) ++slot;
    if (slot == gTemporaries.size()) gTemporaries.emplace_back();
    gTemporaries[slot] = {handle, path, true};
    return static_cast<int>(slot);
  } catch (const std::bad_alloc&) {
    return -1;  // written all the same, only left behind by an interruption
  }
}

void LeaveTemporary(int& slot) {
  if (slot < 0) return;
  const std::lock_guard<std::mutex> guard(gTemporariesLock);
  gTemporaries[static_cast<size_t>(slot)].live = false;
  slot = -1;
}

}  // namespace

BOOL WINAPI win32::RemoveTemporariesAndEnd(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // A second event, on a thread of its own: the first one ends the process.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) ::Sleep(INFINITE);
  gSections.lock();  // held until the end
  {
    const std::lock_guard<std::mutex> guard(gTemporariesLock);
    for (Temporary& temporary : gTemporaries) {
      if (!temporary.live) continue;
      // Marked through its own handle, so that a thread writing it goes on undisturbed; the
      // system removes it as the process ends and closes the handle.
      FILE_DISPOSITION_INFO remove{};
      remove.DeleteFile = TRUE;
      if (!::SetFileInformationByHandle(temporary.handle, FileDispositionInfo, &remove,
                                        sizeof(remove))) {
        ::CloseHandle(temporary.handle);
        ::DeleteFileW(temporary.path.c_str());
      }
    }
  }
  // As the system's own handler ends a process on Ctrl+C, but at once: the other threads are not
  // to run on, nor the runtime's exit to wait for what they hold.
  ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

namespace {

// The reason of a failed move over `target`: Windows refuses a file that another program holds
// open as access denied, which the user would look for in the file's permissions instead.
void NoteMoveFailure(const std::wstring& target) {
  const DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    const HANDLE handle = ::CreateFileW(
        target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
    } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
      NoteFailure(FailureOfSystemError(ERROR_SHARING_VIOLATION));
      return;
    }
  }
  NoteFailure(FailureOfSystemError(static_cast<long>(error)));
}

void RemoveFile(const std::string& path) {
  std::wstring wide;
  if (Widen(path.c_str(), wide)) ::DeleteFileW(wide.c_str());
}

}  // namespace

void win32::RemoveTemporariesOnConsoleEvents() {
  // Set first, so that every temporary file from now on is entered.
  gCleanOnEvents.store(true, std::memory_order_release);
  ::SetConsoleCtrlHandler(win32::RemoveTemporariesAndEnd, TRUE);
}

OutputFile::~OutputFile() {
  Discard();
}

void ChooseOutputWay(OutputWay) {}  // one way: a named temporary file, moved over the target
void ExpectOutputThreads(unsigned) {}
void SawNothingAt(std::string_view) {}

// A source open for its conversion shares no deletion until its output is committed, so it
// cannot be moved to the target meanwhile: the look here is the only one needed.
bool OutputFile::Create(const char* targetPath, const char* sourcePath,
                        const FileIdentity* sourceIdentity, bool& targetIsSource) {
  targetIsSource = false;
  FileIdentity target, source;
  if (sourceIdentity != nullptr) source = *sourceIdentity;
  if (sourcePath != nullptr && GetFileIdentity(targetPath, target) &&
      (sourceIdentity != nullptr || GetFileIdentity(sourcePath, source)) && target == source) {
    Discard();
    targetIsSource = true;
    return false;
  }
  return Create(targetPath);
}

bool OutputFile::Create(const char* targetPath, const char* sourcePath, bool& targetIsSource) {
  targetIsSource = false;
  FileIdentity target, source;
  if (sourcePath != nullptr && GetFileIdentity(targetPath, target) &&
      GetFileIdentity(sourcePath, source) && target == source) {
    Discard();
    targetIsSource = true;
    return false;
  }
  return Create(targetPath);
}

bool OutputFile::Create(const char* targetPath) {
  Discard();
  // A read-only file at the target is refused, as a plain open for writing would refuse it, and
  // so is a device, which no page replaces; the attributes of a replaced file that a new file can
  // carry are kept. A folder is left to the move, which fails over it.
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  std::wstring wideTarget;
  if (Widen(targetPath, wideTarget)) {
    const DWORD existing = ::GetFileAttributesW(wideTarget.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      if ((existing & FILE_ATTRIBUTE_READONLY) != 0) {
        NoteFailure(FailureOfSystemError(ERROR_ACCESS_DENIED));
        return false;
      }
      if (!IsDiskFile(wideTarget)) {
        NoteFailure(FailureKind::NotRegular);
        return false;
      }
      const DWORD carried = existing & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
      if (carried != 0) attributes = carried;
    }
  }
  targetPath_ = targetPath;
  const std::string folder = FolderPrefixOf(targetPath_);
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER ticks;
  ::QueryPerformanceCounter(&ticks);
  const auto seed = static_cast<unsigned long long>(ticks.QuadPart);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        folder + TemporaryFileName(static_cast<unsigned>(seed),
                                   static_cast<unsigned>(::GetCurrentProcessId()), counter++);
    std::wstring wide;
    if (!Widen(candidate.c_str(), wide)) {
      NoteFailure(FailureOfSystemError(ERROR_INVALID_NAME));
      return false;
    }
    // Default security: the permissions a plain creation of the output would get. DELETE lets
    // the console handler mark the file through this handle; asked without it where refused.
    const Section section;
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
      handle =
          ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    }
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(handle);
      temporaryPath_ = std::move(candidate);
      cleanupSlot_ = EnterTemporary(handle, wide);
      return true;
    }
    const DWORD error = ::GetLastError();
    NoteFailure(FailureOfSystemError(static_cast<long>(error)));
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (handle_ == -1) return false;
  const auto handle = reinterpret_cast<HANDLE>(handle_);
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const auto want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(handle, bytes, want, &put, nullptr)) {
      win32::NoteLastError();
      return false;
    }
    if (put == 0) {
      NoteFailure(FailureKind::NoSpace);
      return false;
    }
    bytes += put;
    size -= put;
  }
  return true;
}

bool OutputFile::Commit() {
  if (handle_ == -1) return false;
  const auto handle = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  std::wstring temporary, target;
  const bool converted =
      Widen(temporaryPath_.c_str(), temporary) && Widen(targetPath_.c_str(), target);
  const Section section;
  LeaveTemporary(cleanupSlot_);
  const bool closed = ::CloseHandle(handle) != 0;
  if (!closed) win32::NoteLastError();
  if (!converted) NoteFailure(FailureOfSystemError(ERROR_INVALID_NAME));
  if (!converted || !closed ||
      !::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    if (converted && closed) NoteMoveFailure(target);
    RemoveFile(temporaryPath_);
    temporaryPath_.clear();
    return false;
  }
  temporaryPath_.clear();
  return true;
}

// A replaced file cannot be kept aside here: the parts of a page are looked at just before they
// are put in place instead.
bool OutputFile::CommitKeepingEarlier() {
  return Commit();
}

bool OutputFile::Undo() {
  return false;
}

void OutputFile::Settle() {}

void OutputFile::Discard() {
  const Section section;
  LeaveTemporary(cleanupSlot_);
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  if (!temporaryPath_.empty()) RemoveFile(temporaryPath_);
  temporaryPath_.clear();
}

}  // namespace kvn::platform
