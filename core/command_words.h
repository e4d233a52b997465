// The words of a Windows command line and the wildcards of its arguments, as plain text: the
// Windows platform layer reads the program's arguments with them, and tests check them anywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvn {

// The arguments after the program's name, split as the C runtime splits a command line: spaces
// and tabs part them except within double quotes; 2n backslashes before a quote are n backslashes
// and the quote opens or closes, 2n+1 are n and a literal quote; other backslashes are literal;
// "" within quotes is one literal quote. The program's name ends at the first space or tab
// outside quotes, with no backslash rules.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// Where the last component of an argument begins: after its last "\" or "/", or after the ":" of
// a drive ("C:*.txt").
size_t LastComponentStart(std::u16string_view argument);

// Whether the last component holds a wildcard, "*" or "?".
bool HasWildcard(std::u16string_view argument);

// Whether `name` matches `pattern`, where "*" stands for any run of characters and "?" for one
// (a surrogate pair is one). Units are compared as they are: the caller folds their case.
bool MatchesWildcards(std::u16string_view pattern, std::u16string_view name);

}  // namespace kvn
