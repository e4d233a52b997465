// Paths, folders, the program's path and the clock on Windows: paths arrive in the ANSI code page
// and go to the wide API, in the extended-length form where they are long.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/path_parts.h"
#include "core/platform.h"
#include "core/win32/win32_support.h"

namespace kvn::platform {

using win32::HandleCloser;
using win32::IsNotFound;
using win32::Narrow;
using win32::Widen;

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which not every mingw-w64 header names.
constexpr long kDiskQuotaExceeded = 1295;

}  // namespace

Failure FailureOfSystemError(long code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return {FailureKind::NoPermission, code};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return {FailureKind::InUse, code};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
      return {FailureKind::NoSpace, code};
    case ERROR_WRITE_PROTECT:
      return {FailureKind::ReadOnly, code};
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return {FailureKind::NameTooLong, code};
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      return {FailureKind::MissingFolder, code};
    case ERROR_DIRECTORY:
      return {FailureKind::NotFolder, code};
    case ERROR_CANT_RESOLVE_FILENAME:
      return {FailureKind::LinkLoop, code};
    case ERROR_FILE_TOO_LARGE:
      return {FailureKind::FileTooLarge, code};
    case ERROR_TOO_MANY_OPEN_FILES:
      return {FailureKind::TooManyOpen, code};
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return {FailureKind::NoMemory, code};
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
      return {FailureKind::InputOutput, code};
    case ERROR_BAD_DEV_TYPE:  // a device's name where a file was to be made
      return {FailureKind::NotRegular, code};
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return {FailureKind::ClosedPipe, code};
    case ERROR_INVALID_HANDLE:
      return {FailureKind::Closed, code};
    default:
      return {FailureKind::Other, code};
  }
}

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
  if (!Widen(path, wide, kWindowsFolderPathLimit)) {
    NoteFailure(FailureOfSystemError(ERROR_INVALID_NAME));
    return false;
  }
  if (::CreateDirectoryW(wide.c_str(), nullptr) != 0) return true;
  win32::NoteLastError();
  return false;
}

void OpenAsManyFilesAsAllowed() {}

void RemoveLargeReplacedOutputsApart(bool) {}
void WaitForRemovalsApart() {}

bool RemoveFile(const char* path) {
  std::wstring wide;
  if (!Widen(path, wide)) {
    NoteFailure(FailureOfSystemError(ERROR_INVALID_NAME));
    return false;
  }
  if (::DeleteFileW(wide.c_str()) != 0) return true;
  win32::NoteLastError();
  return false;
}

std::string CurrentFolder() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::string();
  std::wstring wide(needed, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(needed, wide.data());
  if (length == 0 || length >= needed) return std::string();
  wide.resize(length);
  std::string narrow;
  return Narrow(wide, narrow) ? narrow : std::string();
}

std::string CurrentFolderOfDrive(char drive) {
  // "C:" alone is that folder, which the full form spells out.
  const wchar_t alone[] = {static_cast<wchar_t>(static_cast<unsigned char>(drive)), L':', L'\0'};
  const DWORD needed = ::GetFullPathNameW(alone, 0, nullptr, nullptr);
  if (needed == 0) return std::string();
  std::wstring wide(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(alone, needed, wide.data(), nullptr);
  if (length == 0 || length >= needed) return std::string();
  wide.resize(length);
  std::string narrow;
  return Narrow(wide, narrow) ? narrow : std::string();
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

std::string NameCaseKey(std::string_view name) {
  // The invariant upper case is the one the file system compares names by. A name that is no
  // text in the ANSI code page keeps the ASCII rule, its other bytes as lone surrogates, which no
  // text widens to, so that it meets no other name.
  std::string key;
  const int length = static_cast<int>(std::min<size_t>(name.size(), INT_MAX));
  const int units = length == 0 ? 0
                                : ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(),
                                                        length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(units, 0)), L'\0');
  std::wstring upper(wide.size(), L'\0');
  if (units > 0 &&
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), length, wide.data(),
                            units) == units &&
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), units, upper.data(),
                      units, nullptr, nullptr, 0) == units) {
    key.assign(reinterpret_cast<const char*>(upper.data()), upper.size() * sizeof(wchar_t));
    return key;
  }
  upper.clear();
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    upper += static_cast<wchar_t>(byte >= 0x80                 ? 0xDC00 + byte
                                  : byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A'
                                                               : byte);
  }
  key.assign(reinterpret_cast<const char*>(upper.data()), upper.size() * sizeof(wchar_t));
  return key;
}

namespace {

// The full path with each short name on it made long; false where the system cannot tell (a
// path that does not exist, say).
bool LongFullPath(const char* path, std::wstring& full) {
  std::wstring wide;
  if (!Widen(path, wide)) return false;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::wstring absolute(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, absolute.data(), nullptr);
  if (length == 0 || length >= needed) return false;
  absolute.resize(length);
  const DWORD longNeeded = ::GetLongPathNameW(absolute.c_str(), nullptr, 0);
  if (longNeeded == 0) return false;
  full.assign(longNeeded, L'\0');
  const DWORD longLength = ::GetLongPathNameW(absolute.c_str(), full.data(), longNeeded);
  if (longLength == 0 || longLength >= longNeeded) return false;
  full.resize(longLength);
  // Either spelling may have come in the extended-length form, which names the same path.
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    full.erase(2, 6);
  } else if (full.rfind(L"\\\\?\\", 0) == 0) {
    full.erase(0, 4);
  }
  return true;
}

}  // namespace

bool SpellOneName(const char* a, const char* b) {
  std::wstring longA, longB;
  return LongFullPath(a, longA) && LongFullPath(b, longB) && longA.size() <= INT_MAX &&
         longB.size() <= INT_MAX &&
         ::CompareStringOrdinal(longA.data(), static_cast<int>(longA.size()), longB.data(),
                                static_cast<int>(longB.size()), TRUE) == CSTR_EQUAL;
}

bool IsLeadByte(unsigned char byte) {
  return ::IsDBCSLeadByteEx(CP_ACP, byte) != 0;
}

}  // namespace kvn::platform
