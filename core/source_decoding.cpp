// Decoding a whole source read from disk.
#include "core/source_decoding.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>
#include <new>
#include <vector>

#include "core/cp932.h"
#include "core/utf8.h"
#include "core/worker_pool.h"

namespace kvn {

static_assert(std::endian::native == std::endian::little,
              "UTF-16LE sources are used where they were read");

namespace {

// Below this a source is decoded on one thread: the pieces would cost more than they save.
constexpr uint64_t kPiecesFrom = 4 << 20;

// Cuts the bytes after LF bytes, which always end a character in code page 932 (no trail byte is
// below 0x40), decodes the pieces side by side, each where it would start if every byte were one
// unit, then closes the gaps in order. Returns the units written.
size_t DecodeInPieces(const unsigned char* bytes, size_t size, char16_t* out, WorkerPool& pool) {
  const size_t pieces = 2 * size_t{pool.threads()};
  std::vector<size_t> cuts{0};
  for (size_t k = 1; k < pieces; ++k) {
    const size_t from = std::max(cuts.back(), size / pieces * k);
    const void* lineFeed = std::memchr(bytes + from, '\n', size - from);
    if (lineFeed == nullptr) break;
    cuts.push_back(static_cast<size_t>(static_cast<const unsigned char*>(lineFeed) - bytes) + 1);
  }
  cuts.push_back(size);
  std::vector<size_t> units(cuts.size() - 1);
  std::vector<std::future<void>> done;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    done.push_back(pool.Submit([&, k] {
      units[k] = cp932::Decode(bytes + cuts[k], cuts[k + 1] - cuts[k], out + cuts[k]);
    }));
  }
  for (std::future<void>& piece : done) piece.get();
  size_t written = units[0];
  for (size_t k = 1; k < units.size(); ++k) {
    std::memmove(out + written, out + cuts[k], units[k] * sizeof(char16_t));
    written += units[k];
  }
  return written;
}

}  // namespace

SourceEncoding DetectSourceEncoding(const unsigned char* bytes, uint64_t size) {
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return SourceEncoding::Utf16Le;
  if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return SourceEncoding::Utf16Be;
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return SourceEncoding::Utf8;
  }
  // Code page 932 art practically never passes: its full-width space, kana and symbols begin
  // with bytes that UTF-8 forbids there.
  if (IsNonAsciiUtf8(bytes, static_cast<size_t>(size))) return SourceEncoding::Utf8Unmarked;
  return SourceEncoding::CodePage932;
}

DecodedSource DecodeSource(platform::FileContent content, WorkerPool* pool) {
  DecodedSource result;
  const unsigned char* bytes = content.bytes();
  const uint64_t size = content.size;
  const SourceEncoding encoding = DetectSourceEncoding(bytes, size);

  if (encoding == SourceEncoding::Utf16Be) {
    result.status = DecodedSource::SkippedBigEndian;
    return result;
  }
  if (encoding == SourceEncoding::Utf16Le) {
    result.buffer = std::move(content.storage);
    result.text = result.buffer.get() + content.offset / 2 + 1;
    result.length = (size - 2) / 2;  // an odd last byte is ignored
    return result;
  }

  // Both multibyte decoders write at most one unit per byte.
  const uint64_t skip = encoding == SourceEncoding::Utf8 ? 3 : 0;
  const bool utf8 = encoding == SourceEncoding::Utf8 || encoding == SourceEncoding::Utf8Unmarked;
  const uint64_t capacity = size - skip;
  if (capacity == 0) return result;
  // Code page 932 decodes in place where the read left room below the bytes, so the source costs
  // one buffer, not two; in pieces where the bytes sit apart from that room.
  if (!utf8 && content.offset >= size) {
    result.buffer = std::move(content.storage);
    result.text = result.buffer.get();
    const bool inPieces = pool != nullptr && size >= kPiecesFrom && content.offset >= 2 * size;
    result.length = inPieces ? DecodeInPieces(bytes, capacity, result.text, *pool)
                             : cp932::Decode(bytes, capacity, result.text);
    return result;
  }
  if (capacity > SIZE_MAX / sizeof(char16_t)) {
    result.status = DecodedSource::TooLarge;
    return result;
  }
  result.buffer.reset(new (std::nothrow) char16_t[capacity]);
  if (!result.buffer) {
    result.status = DecodedSource::TooLarge;
    return result;
  }
  result.text = result.buffer.get();
  result.length = utf8 ? DecodeUtf8(bytes + skip, capacity, result.text)
                       : cp932::Decode(bytes, capacity, result.text);
  return result;
}

}  // namespace kvn
