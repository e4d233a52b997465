// The four collection readings. Each makes one forward pass over the text and hands one Page per
// picture to the visitor; none looks at or past `length`. A reading may run any number of times
// over the same text and yields the same pages each time.
#pragma once

#include <cstdint>

#include "core/collection.h"

namespace kvn {

void ReadSplitLines(PageVisitor& pages, const char16_t* text, uint64_t length);
void ReadBracketTitles(PageVisitor& pages, const char16_t* text, uint64_t length);
// Rewrites each U+0001 pair it meets into CR LF, in place; a text once read is read the same way
// again, since the rewrite leaves no pair behind and never touches a title.
void ReadControlMarks(PageVisitor& pages, char16_t* text, uint64_t length);
// `mark` is u"[MojieName=" or u"[ListName=", zero-terminated.
void ReadTaggedList(PageVisitor& pages, const char16_t* text, uint64_t length,
                    const char16_t* mark);

}  // namespace kvn
