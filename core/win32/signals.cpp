// The program's signals and standard streams on Windows: the standard handles read and written as
// they are, and nothing else set up.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "core/grown_read.h"
#include "core/platform.h"
#include "core/win32/win32_support.h"

namespace kvn::platform {

// Files are reached through handles, which never take the place of a missing standard handle:
// a write to a stream the process lacks fails and lands in no file.
bool OpenMissingStandardStreams() {
  return true;
}

// The handles as the system gives them, so that no C runtime text mode turns CR LF into LF.
ReadStatus ReadStandardInput(FileContent& content) {
  content = FileContent{};
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    NoteFailure(FailureOfSystemError(ERROR_INVALID_HANDLE));
    return ReadStatus::ReadFailed;
  }
  return ReadGrowing(content, [input](unsigned char* buffer, size_t room) -> int64_t {
    DWORD got = 0;
    if (!::ReadFile(input, buffer, static_cast<DWORD>(room), &got, nullptr)) {
      // The writer of a pipe closing its end is the end of the input.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
      win32::NoteLastError();
      return -1;
    }
    return got;
  });
}

std::ostream& StandardOutputStream() {
  return std::cout;
}

std::ostream& StandardErrorStream() {
  return std::cerr;
}

bool StartedWithoutStandardOutput() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return output == nullptr || output == INVALID_HANDLE_VALUE;
}

bool GetStandardOutputIdentity(FileIdentity& identity) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      ::GetFileType(output) != FILE_TYPE_DISK)
    return false;
  // Told as GetFileIdentity tells a path's file.
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(output, &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool WriteStandardOutput(const void* data, size_t size) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    NoteFailure(FailureOfSystemError(ERROR_INVALID_HANDLE));
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const auto want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(output, bytes, want, &put, nullptr)) {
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

void RemoveTemporariesOnSignal() {
  win32::RemoveTemporariesOnConsoleEvents();
}

// Nothing to do: a write to a pipe whose reader has gone, or to a full disk, fails with an error
// here, and no signal ends the process.
void FailWritesRatherThanSignal() {}

}  // namespace kvn::platform
