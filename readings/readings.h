// The four collection readings. Each makes one forward pass over the text and appends one Page
// per picture; none looks at or past `length`.
#pragma once

#include <cstdint>

#include "core/collection.h"

namespace kvn {

void ReadSplitLines(PageList& pages, const char16_t* text, uint64_t length);
void ReadBracketTitles(PageList& pages, const char16_t* text, uint64_t length);
// Rewrites each U+0001 pair it meets into CR LF, in place.
void ReadControlMarks(PageList& pages, char16_t* text, uint64_t length);
// `mark` is u"[MojieName=" or u"[ListName=", zero-terminated.
void ReadTaggedList(PageList& pages, const char16_t* text, uint64_t length, const char16_t* mark);

}  // namespace kvn
