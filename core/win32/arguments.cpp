// The program's arguments on Windows, from the wide command line: the C runtime's argv maps a
// character that the ANSI code page lacks to a look-alike ("é" to "e", "¥" to "\"), so a run
// could convert or write another file than the one typed.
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

}  // namespace

std::vector<ProgramArgument> ProgramArguments(int, char**) {
  const wchar_t* line = ::GetCommandLineW();
  std::vector<ProgramArgument> arguments;
  if (line == nullptr) return arguments;
  for (const std::u16string& word : SplitCommandLine(reinterpret_cast<const char16_t*>(line))) {
    arguments.push_back(Narrowed(Wide(word)));
  }
  return arguments;
}

}  // namespace kvn::platform
