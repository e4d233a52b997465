// The block classes, plain and on x86 vectors. The vector kernels are compiled for their
// instruction set by target attributes, not by the build's flags: a 32-bit build without SSE2 still
// takes SSE2 where the processor has it, and AVX2 is used only where it is there.
#include "core/byte_blocks.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KVN_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace kvn {

// Reads 64 bytes from `block` whatever they hold, so the caller must have that many readable. The
// two masks never share a bit, since each special byte lies below 0x81.
ByteBlockClasses ClassifyByteBlockPlain(const unsigned char* block) {
  ByteBlockClasses classes;
  for (uint64_t k = 0; k < kByteBlock; ++k) {
    const unsigned char b = block[k];
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    const bool special = b == 0 || b == '\n' || b == '\r' || b == '<' || b == '>' || b == ':';
    // The flag is widened to 64 bits before the shift: as a plain int it could not reach the upper
    // half of the mask. A "<" at block[40] sets bit 40 of `special`.
    classes.leadCapable |= uint64_t{lead} << k;
    classes.special |= uint64_t{special} << k;
  }
  return classes;
}

#if defined(KVN_X86_KERNELS)
namespace {

// Bytes of a 16-byte block from `low` to `high`, as a mask.
[[gnu::target("sse2")]] inline uint32_t InRange16(__m128i v, unsigned char low,
                                                  unsigned char high) {
  // SSE2 compares bytes only as signed, which would put 0x81 below zero. Saturating subtraction
  // stays unsigned instead: `above` is zero where the byte is at most `high`, `below` where it is
  // at least `low`. For 0x81 to 0x9F, the byte 0x85 gives 0 and 0, 0xA0 gives 1 and 0, and 0x40
  // gives 0 and 0x41.
  const __m128i above = _mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(high)));
  const __m128i below = _mm_subs_epu8(_mm_set1_epi8(static_cast<char>(low)), v);
  // Only a byte inside the range leaves both differences zero. The comparison turns it into 0xFF,
  // and movemask gathers the top bits, byte k to bit k, with the upper 16 bits of the result
  // clear.
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(above, below), _mm_setzero_si128())));
}

[[gnu::target("sse2")]] inline uint32_t Special16(__m128i v) {
  const __m128i a =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  const __m128i b =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  const __m128i c =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), c)));
}

[[gnu::target("sse2")]] ByteBlockClasses ClassifyByteBlockSse2(const unsigned char* block) {
  ByteBlockClasses classes;
  for (int k = 0; k < 4; ++k) {
    // An unaligned load, so `block` may start at any address.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    // Each 16-bit mask is widened before it moves to its quarter; the last one is shifted by 48.
    classes.leadCapable |= uint64_t{InRange16(v, 0x81, 0x9F) | InRange16(v, 0xE0, 0xFC)}
                           << (16 * k);
    classes.special |= uint64_t{Special16(v)} << (16 * k);
  }
  return classes;
}

[[gnu::target("avx2")]] inline uint32_t InRange32(__m256i v, unsigned char low,
                                                  unsigned char high) {
  const __m256i above = _mm256_subs_epu8(v, _mm256_set1_epi8(static_cast<char>(high)));
  const __m256i below = _mm256_subs_epu8(_mm256_set1_epi8(static_cast<char>(low)), v);
  // Byte 31 lands in the sign bit of the int that movemask returns. As uint32_t it is later
  // widened with zeros, so the low half's mask cannot spill into bits 32 to 63.
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_or_si256(above, below), _mm256_setzero_si256())));
}

[[gnu::target("avx2")]] inline uint32_t Special32(__m256i v) {
  const __m256i a = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                    _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
  const __m256i b = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                    _mm256_cmpeq_epi8(v, _mm256_set1_epi8('<')));
  const __m256i c = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('>')),
                                    _mm256_cmpeq_epi8(v, _mm256_set1_epi8(':')));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), c)));
}

[[gnu::target("avx2")]] ByteBlockClasses ClassifyByteBlockAvx2(const unsigned char* block) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  ByteBlockClasses classes;
  classes.leadCapable = (uint64_t{InRange32(low, 0x81, 0x9F) | InRange32(low, 0xE0, 0xFC)}) |
                        (uint64_t{InRange32(high, 0x81, 0x9F) | InRange32(high, 0xE0, 0xFC)} << 32);
  classes.special = uint64_t{Special32(low)} | uint64_t{Special32(high)} << 32;
  return classes;
}

}  // namespace
#endif

std::span<const ByteBlockKernel> ByteBlockKernels() {
  // Built once, at the first call, and static, so the span returned below stays valid after the
  // call.
  static const auto kernels = [] {
    struct List {
      std::array<ByteBlockKernel, 3> kernels{};
      size_t count = 0;
    } list;
    // The plain rule needs no processor check, so the list is never empty. Entries go in from
    // narrowest to widest, because BestByteBlockKernel takes the last.
    list.kernels[list.count++] = {"plain", ClassifyByteBlockPlain};
#if defined(KVN_X86_KERNELS)
    __builtin_cpu_init();
    // A kernel is listed only after this check at run time; calling one on a processor without its
    // instructions would end the program.
    if (__builtin_cpu_supports("sse2"))
      list.kernels[list.count++] = {"sse2", ClassifyByteBlockSse2};
    if (__builtin_cpu_supports("avx2"))
      list.kernels[list.count++] = {"avx2", ClassifyByteBlockAvx2};
#endif
    return list;
  }();
  // The span stops at `count`, as the slots after it hold null function pointers.
  return {kernels.kernels.data(), kernels.count};
}

ClassifyByteBlock BestByteBlockKernel() {
  static const ClassifyByteBlock best = ByteBlockKernels().back().classify;
  return best;
}

}  // namespace kvn
