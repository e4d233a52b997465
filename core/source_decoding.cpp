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

// ---- Reading piece by piece ----

constexpr size_t kReadBytes = 256 * 1024;

// Reads `count` bytes, which the size taken at the open says the file holds there; false when a
// read failed or the file ended before them (it shrank).
bool ReadFull(const platform::SourceFile& file, uint64_t offset, unsigned char* buffer,
              size_t count) {
  size_t got = 0;
  while (got < count) {
    size_t part = 0;
    if (!file.ReadAt(offset + got, buffer + got, count - got, part) || part == 0) return false;
    got += part;
  }
  return true;
}

enum class Unmarked { Utf8, CodePage932, ReadFailed };

// The unmarked-UTF-8 rule of DetectSourceEncoding over the file, a buffer at a time: each buffer
// is cut before its last byte that is no continuation byte (0x80-0xBF), where a well-formed text
// never has a sequence open, so the pieces are well-formed exactly when the whole is. A code page
// 932 text fails within its first few characters. `held` tells how many bytes from the file's
// start the buffer still holds at the end, so that they need not be read again.
Unmarked CheckUnmarked(const platform::SourceFile& file, unsigned char* buffer, size_t capacity,
                       size_t& held) {
  bool nonAscii = false;
  uint64_t offset = 0;
  size_t carry = 0;
  held = 0;
  for (;;) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(capacity - carry, file.size() - offset));
    if (!ReadFull(file, offset, buffer + carry, want)) return Unmarked::ReadFailed;
    if (offset == 0) held = want;
    offset += want;
    const size_t filled = carry + want;
    const bool atEnd = offset == file.size();
    size_t cut = filled;
    if (!atEnd) {
      while (cut > 0 && (buffer[cut - 1] & 0xC0) == 0x80) --cut;
      if (cut > 0) --cut;  // before the sequence start
      // No sequence runs longer than four bytes.
      if (cut == 0 || filled - cut > 4) return Unmarked::CodePage932;
    }
    const bool ascii = std::all_of(buffer, buffer + cut, [](unsigned char b) { return b < 0x80; });
    if (!ascii) {
      if (!IsNonAsciiUtf8(buffer, cut)) return Unmarked::CodePage932;
      nonAscii = true;
    }
    if (atEnd) return nonAscii ? Unmarked::Utf8 : Unmarked::CodePage932;
    carry = filled - cut;
    std::memmove(buffer, buffer + cut, carry);
    held = 0;
  }
}

// A byte below 0x40 is never a trail byte, so a character of code page 932 always begins at one,
// whatever came before: the pieces of a source are cut there.
constexpr bool StartsCharacterAlways(unsigned char byte) {
  return byte < 0x40;
}

struct Piece {
  uint64_t from = 0;  // where its bytes start: 0, or the first cut at or after its share's start
  size_t units = 0;
  bool failed = false;
};

// A buffer for reading, and how many of the file's first bytes it holds already (for the piece
// that starts at 0).
struct ReadBuffer {
  unsigned char* bytes = nullptr;
  size_t capacity = 0;
  size_t held = 0;
};

// Decodes the bytes from the first cut at or after `shareStart` (0 for the first piece) up to the
// first cut at or after `shareEnd`, or the end of the file, into `out` at the unit of the same
// offset. The neighbour pieces find the same cuts, so each byte is decoded by one piece. Without
// a buffer given, the piece takes its own.
Piece DecodePiece(const platform::SourceFile& file, uint64_t shareStart, uint64_t shareEnd,
                  char16_t* out, ReadBuffer given = {}) {
  // Never past the size taken at the start, which the units were counted for, even if the file
  // grew since.
  const uint64_t size = file.size();
  Piece piece;
  std::unique_ptr<unsigned char[]> own;
  if (given.bytes == nullptr) {
    own.reset(new unsigned char[kReadBytes]);
    given = ReadBuffer{own.get(), kReadBytes, 0};
  }
  unsigned char* const buffer = given.bytes;
  uint64_t offset = shareStart;  // of buffer[0]
  size_t filled = shareStart == 0 ? given.held : 0;
  size_t at = 0;  // the first byte of the buffer not yet decoded
  bool started = shareStart == 0;
  for (;;) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(given.capacity - filled, size - (offset + filled)));
    if (!ReadFull(file, offset + filled, buffer + filled, want)) {
      piece.failed = true;
      return piece;
    }
    filled += want;
    const bool atEnd = offset + filled == size;
    if (!started) {
      while (at < filled && !StartsCharacterAlways(buffer[at])) ++at;
      if (at < filled) {
        started = true;
        piece.from = offset + at;
      } else if (atEnd) {
        piece.from = offset + filled;
        return piece;  // no cut left: the piece before takes the rest
      }
    }
    if (started) {
      // Where the share ends, the piece ends at the next cut.
      size_t end = filled;
      bool last = atEnd;
      if (offset + filled > shareEnd) {
        size_t k = static_cast<size_t>(std::max(shareEnd, offset + at) - offset);
        while (k < filled && !StartsCharacterAlways(buffer[k])) ++k;
        if (k < filled) {
          end = k;
          last = true;
        }
      }
      char16_t* const to = out + piece.from + piece.units;
      size_t used = end - at;
      piece.units += last ? cp932::Decode(buffer + at, end - at, to)
                          : cp932::DecodePrefix(buffer + at, end - at, to, used);
      at += used;
      if (last) return piece;
    }
    // What is left (at most a lead byte) moves to the front before the next read.
    std::memmove(buffer, buffer + at, filled - at);
    offset += at;
    filled -= at;
    at = 0;
  }
}

}  // namespace

DecodedSource ReadSource(const char* path, WorkerPool* pool, platform::ReadStatus& status,
                         bool keepCodePage932) {
  platform::SourceFile file;
  status = file.Open(path);
  if (status != platform::ReadStatus::Ok) return DecodedSource{};
  return ReadSource(file, pool, status, keepCodePage932);
}

DecodedSource ReadSource(const platform::SourceFile& file, WorkerPool* pool,
                         platform::ReadStatus& status, bool keepCodePage932) {
  DecodedSource result;
  status = platform::ReadStatus::Ok;
  unsigned char head[3];
  const auto headSize = static_cast<size_t>(std::min<uint64_t>(sizeof head, file.size()));
  if (!ReadFull(file, 0, head, headSize)) {
    status = platform::ReadStatus::ReadFailed;
    return result;
  }
  const SourceEncoding marked = DetectSourceEncoding(head, headSize);
  const bool unmarked =
      marked == SourceEncoding::CodePage932 || marked == SourceEncoding::Utf8Unmarked;

  // One buffer for the check and the decoding, no larger than the file: a small source costs one
  // small allocation, and its bytes are read once. Units, so that a source kept as bytes can keep
  // it as its storage.
  const size_t capacity =
      static_cast<size_t>(std::clamp<uint64_t>(file.size(), 1, uint64_t{kReadBytes}));
  platform::SourceStorage storage;
  ReadBuffer buffer;
  bool codePage932 = false;
  if (unmarked) {
    storage = platform::SourceStorage::Allocate((capacity + 1) / 2);
    if (!storage) {
      status = platform::ReadStatus::TooLarge;
      return result;
    }
    buffer = ReadBuffer{reinterpret_cast<unsigned char*>(storage.get()), capacity, 0};
    const Unmarked checked = CheckUnmarked(file, buffer.bytes, buffer.capacity, buffer.held);
    if (checked == Unmarked::ReadFailed) {
      status = platform::ReadStatus::ReadFailed;
      return result;
    }
    codePage932 = checked == Unmarked::CodePage932;
  }

  if (!codePage932) {
    // A marked source or an unmarked UTF-8 one: whole, as DecodeSource wants it.
    storage.reset();
    platform::FileContent content;
    status = platform::ReadWholeFile(file, content, platform::ReadPlacement::MayMap);
    if (status != platform::ReadStatus::Ok) return result;
    result = DecodeSource(std::move(content));
    if (!result.Intact()) {
      status = platform::ReadStatus::ReadFailed;
      return DecodedSource{};
    }
    return result;
  }

  const uint64_t size = file.size();
  if (keepCodePage932) {
    if (buffer.held == size) {
      if (size == 0) return result;
      result.bytes = buffer.bytes;
      result.byteCount = size;
      result.buffer = std::move(storage);
      return result;
    }
    storage.reset();
    platform::FileContent content;
    status = platform::ReadWholeFile(file, content, platform::ReadPlacement::MayMap);
    if (status != platform::ReadStatus::Ok || content.size == 0) return result;
    result.bytes = content.writableBytes();
    result.byteCount = content.size;
    result.buffer = std::move(content.storage);
    return result;
  }

  if (size == 0) return result;
  if (size > SIZE_MAX / sizeof(char16_t)) {
    status = platform::ReadStatus::TooLarge;
    return result;
  }
  result.buffer = platform::SourceStorage::Allocate(size);
  if (!result.buffer) {
    status = platform::ReadStatus::TooLarge;
    return result;
  }
  result.text = result.buffer.get();
  platform::AdviseLargeBuffer(result.text, size * sizeof(char16_t));

  // Shares of the size, each decoded where its units would start if every byte were one unit,
  // then moved together in order. The first share goes on from the bytes the check left.
  const size_t shares = pool != nullptr && size >= kPiecesFrom ? 2 * size_t{pool->threads()} : 1;
  std::vector<Piece> pieces(shares);
  if (shares == 1) {
    pieces[0] = DecodePiece(file, 0, size, result.text, buffer);
  } else {
    std::vector<std::future<void>> done;
    for (size_t k = 0; k < shares; ++k) {
      const uint64_t start = size / shares * k;
      const uint64_t end = k + 1 == shares ? size : size / shares * (k + 1);
      done.push_back(pool->Submit([&, k, start, end] {
        pieces[k] = DecodePiece(file, start, end, result.text, k == 0 ? buffer : ReadBuffer{});
      }));
    }
    for (std::future<void>& piece : done) piece.get();
  }
  uint64_t length = 0;
  for (const Piece& piece : pieces) {
    if (piece.failed) {
      status = platform::ReadStatus::ReadFailed;
      return DecodedSource{};
    }
    if (piece.from != length) {
      std::memmove(result.text + length, result.text + piece.from, piece.units * sizeof(char16_t));
    }
    length += piece.units;
  }
  result.length = length;
  return result;
}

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

DecodedSource DecodeSource(platform::FileContent content) {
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
    result.text = result.buffer.get() + 1;
    result.length = (size - 2) / 2;  // an odd last byte is ignored
    return result;
  }

  // Both multibyte decoders write at most one unit per byte.
  const uint64_t skip = encoding == SourceEncoding::Utf8 ? 3 : 0;
  const bool utf8 = encoding == SourceEncoding::Utf8 || encoding == SourceEncoding::Utf8Unmarked;
  const uint64_t capacity = size - skip;
  if (capacity == 0) return result;
  if (capacity > SIZE_MAX / sizeof(char16_t)) {
    result.status = DecodedSource::TooLarge;
    return result;
  }
  result.buffer = platform::SourceStorage::Allocate(capacity);
  if (!result.buffer) {
    result.status = DecodedSource::TooLarge;
    return result;
  }
  result.text = result.buffer.get();
  result.length = utf8 ? DecodeUtf8(bytes + skip, capacity, result.text)
                       : cp932::Decode(bytes, capacity, result.text);
  // The mapping goes with `content`; what it was found to be goes on here.
  result.decodedFromShrunk = !content.StillWhole();
  return result;
}

}  // namespace kvn
