// Bytes to UTF-16 units, one function per encoding a source can be in (see core/sniff.h), each
// from the source's bytes with its mark. None fails: each says what it makes of bytes that its
// encoding does not allow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kvn {

class WorkerPool;

// UTF-16LE: the units after a mark of `markLength` bytes (2, or 0 for an unmarked source), where
// the `size` bytes stand in `storage` (this machine is little-endian); an odd last byte is ignored,
// and every unit is taken as it is.
std::span<char16_t> Utf16LeUnits(char16_t* storage, uint64_t size, size_t markLength = 2);

// UTF-8 after a mark of `markLength` bytes (3, or 0 for an unmarked source), into `out`, which
// holds a unit per byte: each ill-formed sequence becomes one U+FFFD per maximal subpart. With a
// pool, a large text is decoded in pieces side by side, to the same units.
std::span<char16_t> DecodeUtf8Source(std::span<const unsigned char> bytes, size_t markLength,
                                     char16_t* out, WorkerPool* pool = nullptr);

// Code page 932, into `out`, which holds a unit per byte: every invalid byte or pair becomes
// U+30FB (see cp932::Decode).
std::span<char16_t> DecodeCodePage932Source(std::span<const unsigned char> bytes, char16_t* out);

// A large code page 932 source is decoded in pieces side by side, cut before a byte below 0x40:
// such a byte is never a trail byte, so a character always begins there, whatever came before.
constexpr bool MayCutCodePage932Before(unsigned char byte) {
  return byte < 0x40;
}

}  // namespace kvn
