// The plain renderer: page text and names written straight from the rules of the README, one
// position at a time, sharing no code with the writers in core/. The unit tests and the fuzz
// targets compare every fast writer with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/output_encoding.h"

namespace kvn::test {

// Page text as the plain rule writes it in `encoding`: the bytes and the size count.
struct PlainText {
  std::string bytes;
  uint64_t count = 0;
};
PlainText PlainPageText(const char16_t* text, uint64_t length, OutputEncoding encoding);

// The same for code page 932 bytes, decoded one character at a time first.
PlainText PlainPageText(const unsigned char* text, uint64_t length, OutputEncoding encoding);

// A code point as UTF-8, written out plainly; a surrogate as U+FFFD.
std::string Utf8Of(char32_t c);

// FILE_NAME of an ASCII or UTF-8 name, as the plain rule writes it in `encoding`.
std::string PlainName(std::string_view name, OutputEncoding encoding);

}  // namespace kvn::test
