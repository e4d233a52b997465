// Names and titles written as HTML text: the five characters that markup gives a meaning become
// their escapes, and every other character goes into the output encoding or becomes a reference
// to its code point (html_escape.h); on a UTF-8 page it is written as itself. Page text has its
// own, richer rules (page_text.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/output_encoding.h"
#include "core/path_parts.h"
#include "core/sink.h"

namespace kvn {

// A page title in `encoding`: a CR LF pair, a lone CR or LF and every other unit below U+0020 or
// U+007F become one space each; a surrogate pair is one character (one reference where the
// encoding lacks it), a lone surrogate U+FFFD on a UTF-8 page.
void WriteTitleText(Sink& sink, OutputEncoding encoding, const char16_t* title, uint64_t length);

// The same for a title of code page 932 bytes: written as decoding them would give.
void WriteTitleText(Sink& sink, OutputEncoding encoding, const unsigned char* title,
                    uint64_t length);

// True when a title writes as nothing but spaces (or nothing at all).
bool TitleIsBlank(const char16_t* title, uint64_t length);
bool TitleIsBlank(const unsigned char* title, uint64_t length);

// FILE_NAME: the name's bytes up to its first zero byte. On POSIX a name that is UTF-8 with a
// byte at or above 0x80 is decoded and each character written in the output encoding; otherwise
// (and on Windows, whose names are already in the system's code page) the bytes stay as they are,
// except on a UTF-8 page, where they are decoded as code page 932. Control characters pass
// unchanged on every path.
void WriteNameText(Sink& sink, OutputEncoding encoding, std::string_view name,
                   PathStyle style = kNativePathStyle);

}  // namespace kvn
