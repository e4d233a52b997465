// The words of a Windows command line, as plain text: the Windows platform layer reads the
// program's arguments with them, and tests check them anywhere.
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

}  // namespace kvn
