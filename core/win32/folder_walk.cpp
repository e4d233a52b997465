// The entries of a folder on Windows, from one FindFirstFileW search: the attributes come with
// each name, so no entry is opened.
#include <algorithm>
#include <climits>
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

// The ANSI form with "?" for each character that has none.
void ShownName(const std::wstring& wide, std::string& shown) {
  shown.clear();
  const int length = static_cast<int>(std::min<size_t>(wide.size(), INT_MAX));
  const int bytes = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                          nullptr, 0, "?", nullptr);
  if (bytes <= 0) {
    shown.assign(1, '?');
    return;
  }
  shown.resize(static_cast<size_t>(bytes));
  if (::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, shown.data(), bytes,
                            "?", nullptr) != bytes)
    shown.assign(1, '?');
}

struct SearchCloser {
  HANDLE search;
  ~SearchCloser() { ::FindClose(search); }
};

}  // namespace

bool ListFolder(const char* path, std::vector<FolderEntry>& entries) {
  entries.clear();
  std::wstring pattern;
  // The folder as the system opens it alone: "out " is out, while "out \\*" would look in "out ".
  const std::string folder(WithoutIgnoredEnd(path));
  if (!win32::Widen(folder.c_str(), pattern, kWindowsPathLimit - 2)) return false;
  // "C:*" lists the current folder of drive C:, "C:\\*" its root.
  const bool drive = pattern.size() == 2 && pattern[1] == L':';
  if (!pattern.empty() && !drive && pattern.back() != L'\\' && pattern.back() != L'/')
    pattern += L'\\';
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
    // A name without an ANSI form cannot be given to the program as a path: it comes as far as
    // it can be shown, for the walk to report.
    std::string name;
    const bool unnamed = !win32::Narrow(wide, name);
    if (unnamed) ShownName(wide, name);
    const bool hidden = (!name.empty() && name.front() == '.') ||
                        (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    entries.push_back({std::move(name), KindOfEntry(data), hidden, unnamed});
  } while (::FindNextFileW(search, &data));
  if (::GetLastError() == ERROR_NO_MORE_FILES) return true;
  win32::NoteLastError();
  return false;
}

}  // namespace kvn::platform
