// The source file on Windows: an open disk file, read at any offset from any thread.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/platform.h"
#include "core/win32/win32_support.h"

namespace kvn::platform {

using win32::IsNotFound;
using win32::Widen;

void AdviseLargeBuffer(void*, size_t) {}

ReadStatus ReadUnsizedFile(const SourceFile&, FileContent& content) {
  content = FileContent{};
  return ReadStatus::Ok;
}

SourceFile::~SourceFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

ReadStatus SourceFile::Open(const char* path) {
  std::wstring wide;
  if (!Widen(path, wide)) return ReadStatus::NotFound;
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder opened as a file is refused as access denied: said as what it is.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      NoteFailure(FailureKind::IsFolder);
    } else if (error == ERROR_INVALID_HANDLE) {
      // Only a device opens so: the console (CON, CONIN$) where the process has none.
      NoteFailure(FailureKind::NotRegular);
    } else {
      NoteFailure(FailureOfSystemError(static_cast<long>(error)));
    }
    return IsNotFound(error) ? ReadStatus::NotFound : ReadStatus::CannotOpen;
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    NoteFailure(FailureKind::NotRegular);
    return ReadStatus::CannotOpen;
  }
  // The size and the identity of the file open, so that its outputs are checked against this
  // very file rather than whatever its path names by then.
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    win32::NoteLastError();
    return ReadStatus::ReadFailed;
  }
  size_ = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  identity_ = {info.dwVolumeSerialNumber,
               (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  hasIdentity_ = true;
  return ReadStatus::Ok;
}

bool SourceFile::ReadAt(uint64_t offset, void* buffer, size_t count, size_t& got) const {
  got = 0;
  if (handle_ == -1) return false;
  // The offset goes with each read, so threads reading one handle do not disturb each other.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer,
                  static_cast<DWORD>(std::min<size_t>(count, 1u << 30)), &read, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return true;
    win32::NoteLastError();
    return false;
  }
  got = read;
  return true;
}

// The handle shares reading only, so no one can change the file's size while it is open; asked
// all the same, as on POSIX.
bool SourceFile::StillWhole() const {
  LARGE_INTEGER fileSize;
  return handle_ != -1 && ::GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &fileSize) &&
         fileSize.QuadPart >= 0 && static_cast<uint64_t>(fileSize.QuadPart) == size_;
}

}  // namespace kvn::platform
