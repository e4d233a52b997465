// Where a picture's label may begin: the first word character of its text. Art is mostly strokes,
// and a page without a title is looked through for its label, so this scan runs over most of every
// such page; the plain rules beside the fast ones are what they are tested against.
#pragma once

#include <cstdint>
#include <span>

namespace kvn {

// Letters, digits, kana and kanji; the kana middle dot and long mark, Greek and Cyrillic and
// half-width kana are left out, as art draws faces and strokes with them.
constexpr bool IsWordUnit(char16_t u) {
  return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
         (u >= 0xC0 && u <= 0x24F && u != 0xD7 && u != 0xF7) || (u >= 0x3041 && u <= 0x3096) ||
         (u >= 0x30A1 && u <= 0x30FA) || (u >= 0x3400 && u <= 0x4DBF) ||
         (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
         (u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF3A) ||
         (u >= 0xFF41 && u <= 0xFF5A) || (u >= 0xD800 && u <= 0xDBFF);
}

// White space, controls, box drawing and vertical bars: what frames a line of text in art.
constexpr bool IsFrameUnit(char16_t u) {
  return u <= 0x20 || u == 0x7F || u == 0xA0 || u == 0x3000 || u == u'|' || u == 0xFF5C ||
         (u >= 0x2500 && u <= 0x257F);
}

// A picture's label of code page 932 bytes as the stretch of them it is: the line of the first
// word character, from its first character that is no frame to its last one within the first
// `characters` characters from there; `cut` where more followed. Every character is one unit, so
// this is what reading the decoded units keeps (the frames between kept characters included).
struct ByteLabel {
  uint64_t start = 0;
  uint64_t end = 0;  // start == end: the text holds no word
  bool cut = false;
  // Every character from start to end writes its own bytes as title text on a code page 932
  // page: no escape, no control and a code that encodes back to itself.
  bool writesItself = true;
};
ByteLabel FindByteLabel(const unsigned char* text, uint64_t length, uint64_t characters);

// The first position of a word unit, or `length` when there is none.
uint64_t FindWordPlain(const char16_t* text, uint64_t length);
// Over code page 932 bytes: the first position where a character begins whose unit, as the
// decoder reads it, is a word unit; or `length`.
uint64_t FindWordPlain(const unsigned char* text, uint64_t length);

// The same by the fastest kernel the processor has.
uint64_t FindWord(const char16_t* text, uint64_t length);
// The same one table step per character, not one decoding.
uint64_t FindWord(const unsigned char* text, uint64_t length);

using FindWordUnits = uint64_t (*)(const char16_t* text, uint64_t length);

struct WordKernel {
  const char* name;
  FindWordUnits find;
};

// Every kernel over units the running processor can run, the plain rule first, the widest last.
std::span<const WordKernel> WordKernels();

}  // namespace kvn
