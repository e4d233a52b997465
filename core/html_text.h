// Names and titles written as HTML text: the five characters that markup gives a meaning become
// their escapes, and every other character goes into the output encoding or becomes a reference
// to its code point (html_escape.h). Page text has its own, richer rules (page_text.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/path_parts.h"
#include "core/sink.h"

namespace kvn {

// A page title through `table`, the output encoding's table (see EncodeTableOf): a CR LF
// pair, a lone CR or LF and every other unit below U+0020 or U+007F become one space each; a
// surrogate pair is one reference to its character.
void WriteTitleText(Sink& sink, const uint16_t* table, const char16_t* title, uint64_t length);

// The same for a title of code page 932 bytes: written as decoding them would give.
void WriteTitleText(Sink& sink, const uint16_t* table, const unsigned char* title, uint64_t length);

// True when a title writes as nothing but spaces (or nothing at all).
bool TitleIsBlank(const char16_t* title, uint64_t length);
bool TitleIsBlank(const unsigned char* title, uint64_t length);

// FILE_NAME: the name's bytes up to its first zero byte. On POSIX a name that is UTF-8 with a
// byte at or above 0x80 is decoded and each character written in the output encoding; otherwise
// (and on Windows, whose names are already in the system's code page) the bytes stay as they are.
// Control characters pass unchanged on both paths.
void WriteNameText(Sink& sink, const uint16_t* table, std::string_view name,
                   PathStyle style = kNativePathStyle);

}  // namespace kvn
