// The four collection readings. Each makes one forward pass over the text and hands one Page per
// picture to the visitor; none looks at or past `length`. A reading may run any number of times
// over the same text and yields the same pages each time. Each reads decoded units (char16_t) or
// code page 932 bytes (unsigned char), with the same pages either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/collection.h"

namespace kvn {

template <typename Unit>
void ReadSplitLines(BasicPageVisitor<Unit>& pages, const Unit* text, uint64_t length);

// The split-line reading in pieces, for a text read on several threads: the separators of each
// piece found apart, then handed in order to SplitPages, which makes the pages ReadSplitLines
// makes. A piece begins at 0 or at a place that SplitCutNear gives.
struct SplitSeparator {
  uint64_t end;   // where the page before ends
  uint64_t next;  // where the page after begins
};
// The first line start at or after `position` whose line before holds text and does not begin
// with "[": the reading's state there is the same however it came there. `length` if none.
template <typename Unit>
uint64_t SplitCutNear(const Unit* text, uint64_t length, uint64_t position);
// The separators whose marks begin in [from, to); false, with `most` of them, where there are
// more.
template <typename Unit>
bool FindSplitSeparators(const Unit* text, uint64_t length, uint64_t from, uint64_t to,
                         std::vector<SplitSeparator>& separators, size_t most);
template <typename Unit>
class SplitPages {
 public:
  SplitPages(BasicPageVisitor<Unit>& pages, const Unit* text, uint64_t length)
      : pages_(pages), text_(text), length_(length) {}
  void Separator(uint64_t end, uint64_t next);
  // After the last separator: the page that is left, if it is one.
  void Finish();

 private:
  BasicPageVisitor<Unit>& pages_;
  const Unit* text_;
  uint64_t length_;
  uint64_t start_ = 0;
};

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
