// Code page 932 art for the tests of text kept as bytes: filler whose blocks hold lead bytes at
// every parity, and collections of it in every layout.
#pragma once

#include <cstddef>
#include <string>

#include "tests/test_support.h"

namespace kvn::test {

// `pieces` pieces of kana, symbols, half-width kana, ASCII and pairs whose trail is an ASCII
// letter or bracket.
std::string Cp932Filler(size_t pieces, Random& random);
// The same filler to exactly `size` bytes: the last pair may be cut short.
std::string Cp932FillerOfSize(size_t size, Random& random);

// A collection of random art in `layout` (plain, split, bracket, control, mojie or list), with
// marks, brackets inside pairs (0x815B, 0x815D end in "[" and "]"), control marks and line break
// variants.
std::string Cp932Collection(const std::string& layout, Random& random);

}  // namespace kvn::test
