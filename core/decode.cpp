// Decoding a source's bytes, by its encoding.
#include "core/decode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>
#include <vector>

#include "core/cp932.h"
#include "core/utf8.h"
#include "core/worker_pool.h"

namespace kvn {

static_assert(std::endian::native == std::endian::little,
              "UTF-16LE sources are used where they were read");

std::span<char16_t> Utf16LeUnits(char16_t* storage, uint64_t size, size_t markLength) {
  if (size < markLength + 2) return {};
  return {storage + markLength / 2, static_cast<size_t>((size - markLength) / 2)};
}

namespace {

// Below this a text is decoded on one thread: the pieces would cost more than they save.
constexpr size_t kPiecesFrom = 4 << 20;

// UTF-8 decoded in pieces side by side. Each piece starts at a byte that is no continuation byte,
// where no sequence is open, and a sequence left unfinished at a piece's end meets that end as it
// would meet the next piece's first byte: the pieces decode as the whole does. Each is decoded
// where its units would start if every byte were one unit, then moved together in order.
size_t DecodeUtf8InPieces(const unsigned char* bytes, size_t size, char16_t* out,
                          WorkerPool& pool) {
  const size_t shares = 2 * size_t{pool.threads()};
  std::vector<size_t> cuts(shares + 1, size);
  cuts[0] = 0;
  for (size_t k = 1; k < shares; ++k) {
    size_t cut = std::max(size / shares * k, cuts[k - 1]);
    while (cut < size && (bytes[cut] & 0xC0) == 0x80) ++cut;
    cuts[k] = cut;
  }
  std::vector<size_t> units(shares);
  std::vector<std::future<void>> done;
  done.reserve(shares);
  const WaitForTasks waitForAll(done);
  for (size_t k = 0; k < shares; ++k) {
    done.push_back(pool.Submit(
        [&, k] { units[k] = DecodeUtf8(bytes + cuts[k], cuts[k + 1] - cuts[k], out + cuts[k]); }));
  }
  for (std::future<void>& piece : done) piece.get();
  size_t length = 0;
  for (size_t k = 0; k < shares; ++k) {
    if (cuts[k] != length) std::memmove(out + length, out + cuts[k], units[k] * sizeof(char16_t));
    length += units[k];
  }
  return length;
}

}  // namespace

std::span<char16_t> DecodeUtf8Source(std::span<const unsigned char> bytes, size_t markLength,
                                     char16_t* out, WorkerPool* pool) {
  const std::span<const unsigned char> text = bytes.subspan(markLength);
  if (pool == nullptr || text.size() < kPiecesFrom) {
    return {out, DecodeUtf8(text.data(), text.size(), out)};
  }
  return {out, DecodeUtf8InPieces(text.data(), text.size(), out, *pool)};
}

std::span<char16_t> DecodeCodePage932Source(std::span<const unsigned char> bytes, char16_t* out) {
  return {out, cp932::Decode(bytes.data(), bytes.size(), out)};
}

}  // namespace kvn
