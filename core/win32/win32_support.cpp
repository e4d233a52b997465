// Paths for the wide calls of the Windows platform layer.
#include "core/win32/win32_support.h"

#include <algorithm>
#include <climits>
#include <string>

namespace kvn::platform::win32 {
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

}  // namespace

bool Widen(const char* path, std::wstring& wide, size_t limit) {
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

}  // namespace kvn::platform::win32
