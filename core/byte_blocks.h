// The classes of a 64-byte block of code page 932 bytes that the page writer's runs are cut by,
// with one kernel per instruction set, chosen once from what the running processor offers. Each
// vector kernel finds what the plain rule beside it finds.
#pragma once

#include <cstdint>
#include <span>

namespace kvn {

inline constexpr uint64_t kByteBlock = 64;

// Bit k stands for block[k].
struct ByteBlockClasses {
  uint64_t leadCapable = 0;  // 0x81-0x9F or 0xE0-0xFC: a byte that may begin a pair
  uint64_t special = 0;      // 0x00, LF, CR, "<", ">" or ":": a byte that leaves any run
};

using ClassifyByteBlock = ByteBlockClasses (*)(const unsigned char* block);

// One byte at a time: the rule the kernels are tested against.
ByteBlockClasses ClassifyByteBlockPlain(const unsigned char* block);

struct ByteBlockKernel {
  const char* name;
  ClassifyByteBlock classify;
};

// Every kernel the running processor can run, the plain rule first and the widest last.
std::span<const ByteBlockKernel> ByteBlockKernels();

// The widest of them, chosen at the first call.
ClassifyByteBlock BestByteBlockKernel();

}  // namespace kvn
