// The platform layer on Windows: paths arrive in the ANSI code page and go to the wide API, in
// the extended-length form where they are long.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "core/path_parts.h"
#include "core/platform.h"

namespace kvn::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The text in UTF-16, false when it is no text in the ANSI code page.
bool AnsiToWide(const char* path, std::wstring& wide) {
  wide.clear();
  if (path == nullptr) return false;
  const int units = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (units <= 0) return false;
  wide.resize(static_cast<size_t>(units));
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide.data(), units) != units)
    return false;
  wide.resize(static_cast<size_t>(units) - 1);  // the terminator
  return true;
}

// The path for a wide call, false when it is no text in the ANSI code page. Where its full form
// reaches `limit` it becomes the extended-length form, which the system takes beyond MAX_PATH;
// any other path is passed as given.
bool Widen(const char* path, std::wstring& wide, size_t limit = kWindowsPathLimit) {
  if (!AnsiToWide(path, wide)) return false;
  // A relative path is long when the current folder makes it so; the size asked with no buffer
  // counts the terminator.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0 || needed - 1 < limit) return true;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return true;  // left to the call itself to refuse
  const std::u16string extended = ExtendedLengthPath(
      std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), length), limit);
  wide.assign(reinterpret_cast<const wchar_t*>(extended.data()), extended.size());
  return true;
}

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

bool IsNotFound(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:  // no file can have such a name
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { ::CloseHandle(handle); }
};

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

void RemoveFile(const std::string& path) {
  std::wstring wide;
  if (Widen(path.c_str(), wide)) ::DeleteFileW(wide.c_str());
}

}  // namespace

void AdviseLargeBuffer(void*, size_t) {}

// The process heap is shared by the threads and frees large blocks to the system at once.
void ReturnFreedMemory() {}
void ReturnLargeBlocksWhenFreed() {}

SourceFile::~SourceFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

ReadStatus SourceFile::Open(const char* path) {
  std::wstring wide;
  if (!Widen(path, wide)) return ReadStatus::NotFound;
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return IsNotFound(::GetLastError()) ? ReadStatus::NotFound : ReadStatus::CannotOpen;
  handle_ = reinterpret_cast<intptr_t>(handle);
  if (::GetFileType(handle) != FILE_TYPE_DISK) return ReadStatus::CannotOpen;
  LARGE_INTEGER fileSize;
  if (!::GetFileSizeEx(handle, &fileSize) || fileSize.QuadPart < 0) return ReadStatus::ReadFailed;
  size_ = static_cast<uint64_t>(fileSize.QuadPart);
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
    return ::GetLastError() == ERROR_HANDLE_EOF;
  }
  got = read;
  return true;
}

// Sources are read here, never mapped: nothing to unmap, nothing to guard.
bool SourceFile::MapInto(FileContent&) const {
  return false;
}

void StorageRelease::UnmapSource(char16_t*, size_t, int) {}

bool StorageRelease::MappedSourceShrank(int) {
  return false;
}

void GuardMappedSources() {}

void SetMappedSourceHook(void (*)()) {}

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

OutputFile::~OutputFile() {
  Discard();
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
  // A read-only file at the target is refused, as a plain open for writing would refuse it; the
  // attributes of a replaced file that a new file can carry are kept. A folder is left to the
  // move, which fails over it.
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  std::wstring wideTarget;
  if (Widen(targetPath, wideTarget)) {
    const DWORD existing = ::GetFileAttributesW(wideTarget.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      if ((existing & FILE_ATTRIBUTE_READONLY) != 0) return false;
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
    if (!Widen(candidate.c_str(), wide)) return false;
    // Default security: the permissions a plain creation of the output would get.
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(handle);
      temporaryPath_ = std::move(candidate);
      return true;
    }
    const DWORD error = ::GetLastError();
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
    if (!::WriteFile(handle, bytes, want, &put, nullptr) || put == 0) return false;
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
  const bool closed = ::CloseHandle(handle) != 0;
  if (!converted || !closed ||
      !::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    RemoveFile(temporaryPath_);
    temporaryPath_.clear();
    return false;
  }
  temporaryPath_.clear();
  return true;
}

void OutputFile::Discard() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  if (!temporaryPath_.empty()) RemoveFile(temporaryPath_);
  temporaryPath_.clear();
}

// Ctrl+C and the closing of the console end the process without a word to it here yet.
void RemoveTemporariesOnSignal() {}

PathKind KindOfPath(const char* path) {
  std::wstring wide;
  if (!Widen(path, wide)) return PathKind::Nothing;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return IsNotFound(::GetLastError()) ? PathKind::Nothing : PathKind::Unusable;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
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
