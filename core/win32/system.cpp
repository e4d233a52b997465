// Paths, folders, the program's path and the clock on Windows: paths arrive in the ANSI code page
// and go to the wide API, in the extended-length form where they are long.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "core/path_parts.h"
#include "core/platform.h"
#include "core/win32/win32_support.h"

namespace kvn::platform {

using win32::HandleCloser;
using win32::IsNotFound;
using win32::Widen;

namespace {

// The ANSI form of a wide text, false when a character has none.
bool Narrow(const std::wstring& wide, std::string& narrow) {
  narrow.clear();
  if (wide.empty()) return true;
  const int length = static_cast<int>(std::min<size_t>(wide.size(), INT_MAX));
  BOOL lossy = FALSE;
  const int bytes = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                          nullptr, 0, nullptr, &lossy);
  if (bytes <= 0 || lossy) return false;
  narrow.resize(static_cast<size_t>(bytes));
  return ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, narrow.data(),
                               bytes, nullptr, &lossy) == bytes &&
         !lossy;
}

}  // namespace

bool GetFileIdentity(const char* path, FileIdentity& identity) {
  std::wstring wide;
  if (!Widen(path, wide)) return false;
  // No access asked, so files that others hold open are still found; folders need the flag.
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HandleCloser closer{handle};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool GetFileSize(const char* path, uint64_t& size) {
  std::wstring wide;
  if (!Widen(path, wide)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
  size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return true;
}

PathFacts LookAtPath(const char* path) {
  PathFacts facts;
  std::wstring wide;
  if (Widen(path, wide)) {
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      HandleCloser closer{handle};
      BY_HANDLE_FILE_INFORMATION info;
      if (::GetFileInformationByHandle(handle, &info)) {
        facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder
                                                                             : PathKind::File;
        facts.hasIdentity = true;
        facts.identity.volume = info.dwVolumeSerialNumber;
        facts.identity.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        facts.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        return facts;
      }
    }
  }
  // What the system will not open may still be told apart by its attributes.
  facts.kind = KindOfPath(path);
  if (!GetFileSize(path, facts.size)) facts.size = 0;
  return facts;
}

PathKind KindOfPath(const char* path) {
  std::wstring wide;
  if (!Widen(path, wide)) return PathKind::Nothing;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return IsNotFound(::GetLastError()) ? PathKind::Nothing : PathKind::Unusable;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
}

unsigned FileMakersWorthIn(const char*) {
  return 0;
}

bool CreateFolder(const char* path) {
  std::wstring wide;
  return Widen(path, wide, kWindowsFolderPathLimit) &&
         ::CreateDirectoryW(wide.c_str(), nullptr) != 0;
}

std::string ProgramPath(const char* argument0) {
  std::string fallback = argument0 != nullptr ? std::string(argument0) : std::string();
  // The call truncates silently, so grow until the path fits with room to spare.
  std::wstring wide(512, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0) return fallback;
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    if (wide.size() >= 32768) return fallback;  // longer than any path the system allows
    wide.resize(wide.size() * 2);
  }
  std::string narrow;
  if (Narrow(wide, narrow)) return narrow;

  // A folder name outside the ANSI code page: its short form is usually plain ASCII.
  const DWORD needed = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (needed == 0) return fallback;
  std::wstring shortPath(needed, L'\0');
  const DWORD length = ::GetShortPathNameW(wide.c_str(), shortPath.data(), needed);
  if (length == 0 || length >= needed) return fallback;
  shortPath.resize(length);
  return Narrow(shortPath, narrow) ? narrow : fallback;
}

LocalDateTime CurrentLocalTime() {
  SYSTEMTIME local;
  ::GetLocalTime(&local);
  LocalDateTime result;
  result.year = local.wYear;
  result.month = local.wMonth;
  result.day = local.wDay;
  result.weekday = local.wDayOfWeek;  // 0 is Sunday, as in the interface
  result.hour = local.wHour;
  result.minute = local.wMinute;
  result.second = local.wSecond;
  return result;
}

bool IsLeadByte(unsigned char byte) {
  return ::IsDBCSLeadByteEx(CP_ACP, byte) != 0;
}

}  // namespace kvn::platform
