// The entries of a folder on Windows, from one FindFirstFileW search: the attributes come with
// each name, so no entry is opened.
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/win32/win32_support.h"

namespace kvn::platform {
namespace {

EntryKind KindOfEntry(const WIN32_FIND_DATAW& data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // A device or the like has no place in a folder walk; a link to a file is the file.
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::Other
                                                                : EntryKind::File;
  }
  // Symbolic links and junctions lead elsewhere; other reparse points (cloud placeholders) are
  // folders of their own.
  const bool redirect = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                        (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                         data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
  return redirect ? EntryKind::LinkedFolder : EntryKind::Folder;
}

struct SearchCloser {
  HANDLE search;
  ~SearchCloser() { ::FindClose(search); }
};

}  // namespace

bool ListFolder(const char* path, std::vector<FolderEntry>& entries) {
  entries.clear();
  std::wstring pattern;
  if (!win32::Widen(path, pattern, kWindowsPathLimit - 2)) return false;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    win32::NoteLastError();
    return false;
  }
  const SearchCloser closer{search};
  do {
    const std::wstring wide(data.cFileName);
    if (wide == L"." || wide == L"..") continue;
    // A name without an ANSI form cannot be given to the program as a path: it is left out.
    std::string name;
    if (!win32::Narrow(wide, name)) continue;
    const bool hidden = name.front() == '.' || (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    entries.push_back({std::move(name), KindOfEntry(data), hidden});
  } while (::FindNextFileW(search, &data));
  if (::GetLastError() == ERROR_NO_MORE_FILES) return true;
  win32::NoteLastError();
  return false;
}

}  // namespace kvn::platform
