// The four collection readings. Each makes one forward pass over the text and hands one Page per
// picture to the visitor; none looks at or past `length`. A reading may run any number of times
// over the same text and yields the same pages each time. Each reads decoded units (char16_t) or
// code page 932 bytes (unsigned char), with the same pages either way.
#pragma once

#include <cstdint>

#include "core/collection.h"

namespace kvn {

template <typename Unit>
void ReadSplitLines(BasicPageVisitor<Unit>& pages, const Unit* text, uint64_t length);
template <typename Unit>
void ReadBracketTitles(BasicPageVisitor<Unit>& pages, const Unit* text, uint64_t length);
// Rewrites each U+0001 pair it meets into CR LF, in place; a text once read is read the same way
// again, since the rewrite leaves no pair behind and never touches a title.
template <typename Unit>
void ReadControlMarks(BasicPageVisitor<Unit>& pages, Unit* text, uint64_t length);
// `mark` is u"[MojieName=" or u"[ListName=", zero-terminated.
template <typename Unit>
void ReadTaggedList(BasicPageVisitor<Unit>& pages, const Unit* text, uint64_t length,
                    const char16_t* mark);

}  // namespace kvn
