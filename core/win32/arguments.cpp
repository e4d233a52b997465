// The program's arguments on Windows, from the wide command line: the C runtime's argv maps a
// character that the ANSI code page lacks to a look-alike ("é" to "e", "¥" to "\"), so a run
// could convert or write another file than the one typed. No shell expands wildcards either.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/command_words.h"
#include "core/platform.h"
#include "core/win32/win32_support.h"

namespace kvn::platform {
namespace {

std::wstring Wide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

std::u16string_view Units(const std::wstring& text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

// The exact ANSI form, or the shown one with "?" for each character that has none.
ProgramArgument Narrowed(const std::wstring& wide) {
  ProgramArgument argument;
  if (win32::Narrow(wide, argument.text)) return argument;
  argument.exact = false;
  argument.text.clear();
  const int length = static_cast<int>(std::min<size_t>(wide.size(), INT_MAX));
  const int bytes = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                          nullptr, 0, "?", nullptr);
  if (bytes <= 0) return argument;
  argument.text.resize(static_cast<size_t>(bytes));
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, argument.text.data(),
                        bytes, "?", nullptr);
  return argument;
}

// In capitals, as the file system compares names; kernel32's call, so that the program needs no
// user32.
std::wstring Upper(const std::wstring& text) {
  const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  if (length == 0) return text;
  std::wstring upper(text.size(), L'\0');
  if (::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(), length, upper.data(),
                     length) != length)
    return text;
  return upper;
}

struct SearchCloser {
  HANDLE search;
  ~SearchCloser() { ::FindClose(search); }
};

// The names of the folder that the last component matches, after the folder as typed; none
// where the folder cannot be listed or nothing matches. Names that begin with "." only where the
// pattern does, as a shell takes them.
std::vector<ProgramArgument> Expand(const std::wstring& argument) {
  std::vector<ProgramArgument> matches;
  const size_t start = LastComponentStart(Units(argument));
  const std::wstring folder = argument.substr(0, start);
  const std::wstring pattern = Upper(argument.substr(start));
  if (folder.find_first_of(L"*?") != std::wstring::npos) return matches;
  const ProgramArgument narrowFolder = Narrowed(folder);
  std::wstring search;
  if (!narrowFolder.exact ||
      !win32::Widen(narrowFolder.text.empty() ? "." : narrowFolder.text.c_str(), search,
                    kWindowsPathLimit - 2))
    return matches;
  if (search.back() != L'\\' && search.back() != L'/' && search.back() != L':') search += L'\\';
  search += L'*';
  WIN32_FIND_DATAW data;
  const HANDLE found =
      ::FindFirstFileExW(search.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (found == INVALID_HANDLE_VALUE) return matches;
  const SearchCloser closer{found};
  do {
    const std::wstring name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    if (name.front() == L'.' && pattern.front() != L'.') continue;
    if (!MatchesWildcards(Units(pattern), Units(Upper(name)))) continue;
    matches.push_back(Narrowed(folder + name));
  } while (::FindNextFileW(found, &data));
  std::sort(matches.begin(), matches.end(),
            [](const ProgramArgument& a, const ProgramArgument& b) { return a.text < b.text; });
  return matches;
}

}  // namespace

std::vector<ProgramArgument> ProgramArguments(int, char**) {
  const wchar_t* line = ::GetCommandLineW();
  std::vector<ProgramArgument> arguments;
  if (line == nullptr) return arguments;
  for (const std::u16string& word : SplitCommandLine(reinterpret_cast<const char16_t*>(line))) {
    const std::wstring wide = Wide(word);
    if (HasWildcard(word)) {
      std::vector<ProgramArgument> matches = Expand(wide);
      if (!matches.empty()) {
        for (ProgramArgument& match : matches) arguments.push_back(std::move(match));
        continue;
      }
    }
    arguments.push_back(Narrowed(wide));
  }
  return arguments;
}

}  // namespace kvn::platform
