// The layout marks and how they are compared: letters A to Z in either case, every other unit
// exactly, and only where every unit of the mark lies within the text.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvn {

inline constexpr std::u16string_view kSplitMark = u"[SPLIT]";
inline constexpr std::u16string_view kBracketTitleMark = u"[AA]";
inline constexpr std::u16string_view kMojieNameMark = u"[MojieName=";
inline constexpr std::u16string_view kListNameMark = u"[ListName=";
inline constexpr std::u16string_view kEndMark = u"[END]";

constexpr char16_t FoldAsciiCase(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

// True when `mark` stands at `position` of the text. Over code page 932 bytes, `position` must
// begin a character: every mark is ASCII, and an ASCII byte there is a character of its own.
template <typename Unit>
constexpr bool MarkAt(const Unit* text, uint64_t length, uint64_t position,
                      std::u16string_view mark) {
  if (position > length || length - position < mark.size()) return false;
  for (size_t k = 0; k < mark.size(); ++k) {
    if (FoldAsciiCase(text[position + k]) != FoldAsciiCase(mark[k])) return false;
  }
  return true;
}

}  // namespace kvn
