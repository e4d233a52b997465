// Reading a source: the sniff over its first bytes, then one way of reading for each encoding.
#include "core/read_source.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "core/cp932.h"
#include "core/decode.h"
#include "core/sniff.h"
#include "core/worker_pool.h"

namespace kvn {

namespace {

using Status = SourceRead::Status;

// Below this a source is decoded on one thread: the pieces would cost more than they save.
constexpr uint64_t kPiecesFrom = 4 << 20;

// The buffer that the sniff, and each piece of a code page 932 source, reads through.
constexpr size_t kReadBytes = 256 * 1024;

SourceRead Failed(Status status) {
  SourceRead read;
  read.status = status;
  return read;
}

// Room for the units of `count` bytes, which no encoding decodes to more than a unit each; empty
// where they do not fit in memory.
platform::SourceStorage UnitsFor(uint64_t count) {
  if (count > SIZE_MAX / sizeof(char16_t)) return {};
  return platform::SourceStorage::Allocate(static_cast<size_t>(count));
}

// Reads `count` bytes, which the size taken at the open says the file holds there; false when a
// read failed or the file ended before them (it shrank).
bool ReadFull(const platform::SourceFile& file, uint64_t offset, unsigned char* buffer,
              size_t count) {
  size_t got = 0;
  while (got < count) {
    size_t part = 0;
    if (!file.ReadAt(offset + got, buffer + got, count - got, part)) return false;
    if (part == 0) {
      platform::NoteFailure(platform::FailureKind::Changed);
      return false;
    }
    got += part;
  }
  return true;
}

// A buffer for reading, and how many of the file's first bytes it holds already.
struct ReadBuffer {
  unsigned char* bytes = nullptr;
  size_t capacity = 0;
  size_t held = 0;
};

// What the sniff found, and the buffer it read through: units, so that a source it holds whole
// can keep it as its storage.
struct Sniffed {
  SourceEncoding encoding = SourceEncoding::CodePage932;
  platform::SourceStorage storage;
  ReadBuffer buffer;
};

// Feeds the sniff a buffer at a time until it decides. One buffer, no larger than the file: a
// small source costs one small allocation, and its bytes are read once. An encoding the run chose
// needs only the first buffer, for its mark.
Status Sniff(const platform::SourceFile& file, SourceEncodingChoice choice, Sniffed& sniffed) {
  const uint64_t size = file.size();
  const auto capacity = static_cast<size_t>(std::clamp<uint64_t>(size, 1, uint64_t{kReadBytes}));
  sniffed.storage = platform::SourceStorage::Allocate((capacity + 1) / 2);
  if (!sniffed.storage) return Status::TooLarge;
  ReadBuffer& buffer = sniffed.buffer;
  buffer = ReadBuffer{reinterpret_cast<unsigned char*>(sniffed.storage.get()), capacity, 0};
  if (choice != SourceEncodingChoice::Detect) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(capacity, size));
    if (!ReadFull(file, 0, buffer.bytes, want)) return Status::ReadFailed;
    buffer.held = want;
    sniffed.encoding = ChosenEncoding(choice, {buffer.bytes, want});
    return Status::Read;
  }
  EncodingSniff sniff;
  bool more = true;
  for (uint64_t offset = 0; more && offset < size;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(capacity, size - offset));
    if (!ReadFull(file, offset, buffer.bytes, want)) return Status::ReadFailed;
    buffer.held = offset == 0 ? want : 0;
    offset += want;
    more = sniff.Feed({buffer.bytes, want});
  }
  sniffed.encoding = sniff.Finish();
  return Status::Read;
}

// ---- Sources read whole ----

// A large source that is not mapped, read in shares on the pool: each thread's reads fill fresh
// memory, which the system clears page by page before the copy, on that thread.
Status ReadInShares(const platform::SourceFile& file, platform::FileContent& content,
                    WorkerPool& pool) {
  const uint64_t size = file.size();
  if (!content.Allocate(size)) return Status::TooLarge;
  platform::AdviseLargeBuffer(content.storage.get(), static_cast<size_t>(size));
  unsigned char* const bytes = content.writableBytes();
  const size_t shares = 2 * size_t{pool.threads()};
  std::vector<std::future<void>> done;
  done.reserve(shares);
  std::vector<char> failed(shares, 0);
  {
    const WaitForTasks waitForAll(done);
    for (size_t k = 0; k < shares; ++k) {
      const uint64_t start = size / shares * k;
      const uint64_t end = k + 1 == shares ? size : size / shares * (k + 1);
      done.push_back(pool.Submit([&, k, start, end] {
        failed[k] = !ReadFull(file, start, bytes + start, static_cast<size_t>(end - start));
      }));
    }
    for (std::future<void>& share : done) share.get();
  }
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
    content = platform::FileContent{};
    return Status::ReadFailed;
  }
  content.size = size;
  return Status::Read;
}

// The source's bytes whole: the sniff's buffer where it holds them all, else read (or mapped)
// anew, once the buffer is given back.
Status WholeBytes(const platform::SourceFile& file, Sniffed& sniffed,
                  platform::FileContent& content, WorkerPool* pool) {
  if (sniffed.buffer.held == file.size()) {
    content.storage = std::move(sniffed.storage);
    content.size = file.size();
    return Status::Read;
  }
  sniffed.storage.reset();
  if (pool != nullptr && file.size() >= kPiecesFrom) {
    return file.MapInto(content) ? Status::Read : ReadInShares(file, content, *pool);
  }
  switch (platform::ReadWholeFile(file, content, platform::ReadPlacement::MayMap)) {
    case platform::ReadStatus::Ok:
      return Status::Read;
    case platform::ReadStatus::TooLarge:
      return Status::TooLarge;
    case platform::ReadStatus::NotFound:
    case platform::ReadStatus::CannotOpen:
    case platform::ReadStatus::ReadFailed:
      break;
  }
  return Status::ReadFailed;
}

std::span<const unsigned char> BytesOf(const platform::FileContent& content) {
  return {content.bytes(), static_cast<size_t>(content.size)};
}

// UTF-16LE is used where it was read.
SourceRead Utf16LeText(platform::FileContent content, size_t markLength) {
  SourceRead read;
  read.text = Utf16LeUnits(content.storage.get(), content.size, markLength);
  read.storage = std::move(content.storage);
  return read;
}

SourceRead Utf8Text(platform::FileContent content, size_t markLength, WorkerPool* pool) {
  if (content.size == markLength) return {};
  SourceRead read;
  read.storage = UnitsFor(content.size - markLength);
  if (!read.storage) return Failed(Status::TooLarge);
  read.text = DecodeUtf8Source(BytesOf(content), markLength, read.storage.get(), pool);
  // The mapping, if any, goes with `content`: a cut it met while decoding is a failed read.
  if (!content.StillWhole()) {
    platform::NoteFailure(platform::FailureKind::Changed);
    return Failed(Status::ReadFailed);
  }
  return read;
}

SourceRead CodePage932Text(platform::FileContent content, bool keep) {
  if (content.size == 0) return {};
  SourceRead read;
  if (keep) {
    read.text = std::span<unsigned char>(content.writableBytes(), content.size);
    read.storage = std::move(content.storage);
    return read;
  }
  read.storage = UnitsFor(content.size);
  if (!read.storage) return Failed(Status::TooLarge);
  read.text = DecodeCodePage932Source(BytesOf(content), read.storage.get());
  return read;
}

SourceRead TextOf(platform::FileContent content, SourceEncoding encoding, bool keepCodePage932,
                  WorkerPool* pool) {
  switch (encoding) {
    case SourceEncoding::Utf16Le:
    case SourceEncoding::Utf16LeUnmarked:
      return Utf16LeText(std::move(content), MarkLength(encoding));
    case SourceEncoding::Utf16Be:
      break;
    case SourceEncoding::Utf8:
    case SourceEncoding::Utf8Unmarked:
      return Utf8Text(std::move(content), MarkLength(encoding), pool);
    case SourceEncoding::CodePage932:
      return CodePage932Text(std::move(content), keepCodePage932);
  }
  return Failed(Status::SkippedBigEndian);
}

// ---- Code page 932 decoded as it is read ----

struct Piece {
  uint64_t from = 0;  // where its bytes start: 0, or the first cut at or after its share's start
  size_t units = 0;
  bool failed = false;
  platform::Failure failure;  // why, from the thread that read it
};

// A piece's view of the file through its buffer: buffer[0] is the byte at `offset`, and the bytes
// from `at` to `filled` were read but not yet decoded.
struct Window {
  const platform::SourceFile& file;
  ReadBuffer buffer;
  uint64_t offset = 0;
  size_t filled = 0;
  size_t at = 0;

  uint64_t end() const { return offset + filled; }
  // Never past the size taken at the open, which the units were counted for, even if the file
  // grew since.
  bool AtEnd() const { return end() == file.size(); }
  bool Fill() {
    const auto want = static_cast<size_t>(
        std::min<uint64_t>(buffer.capacity - filled, file.size() - (offset + filled)));
    if (!ReadFull(file, end(), buffer.bytes + filled, want)) return false;
    filled += want;
    return true;
  }
  // The first cut at or after `from` in the buffer, or `filled` where there is none.
  size_t CutFrom(size_t from) const {
    while (from < filled && !MayCutCodePage932Before(buffer.bytes[from])) ++from;
    return from;
  }
  // What is left (at most a lead byte) moves to the front before the next read.
  void Advance() {
    std::memmove(buffer.bytes, buffer.bytes + at, filled - at);
    offset += at;
    filled -= at;
    at = 0;
  }
};

// Decodes what the window holds of the piece, up to the first cut at or after `shareEnd`; true
// once the piece is whole.
bool DecodeWindow(Window& window, uint64_t shareEnd, char16_t* out, Piece& piece) {
  size_t end = window.filled;
  bool last = window.AtEnd();
  if (window.end() > shareEnd) {
    const size_t cut = window.CutFrom(
        static_cast<size_t>(std::max(shareEnd, window.offset + window.at) - window.offset));
    if (cut < window.filled) {
      end = cut;
      last = true;
    }
  }
  const unsigned char* const bytes = window.buffer.bytes + window.at;
  char16_t* const to = out + piece.from + piece.units;
  size_t used = end - window.at;
  piece.units += last ? cp932::Decode(bytes, end - window.at, to)
                      : cp932::DecodePrefix(bytes, end - window.at, to, used);
  window.at += used;
  return last;
}

// Decodes the bytes from the first cut at or after `shareStart` (0 for the first piece) up to the
// first cut at or after `shareEnd`, or the end of the file, into `out` at the unit of the same
// offset. The neighbour pieces find the same cuts, so each byte is decoded by one piece. Without
// a buffer given, the piece takes its own.
Piece DecodePiece(const platform::SourceFile& file, uint64_t shareStart, uint64_t shareEnd,
                  char16_t* out, ReadBuffer given = {}) {
  std::unique_ptr<unsigned char[]> own;
  if (given.bytes == nullptr) {
    own = std::make_unique_for_overwrite<unsigned char[]>(kReadBytes);
    given = ReadBuffer{own.get(), kReadBytes, 0};
  }
  Window window{file, given, shareStart, shareStart == 0 ? given.held : 0};
  Piece piece;
  bool started = shareStart == 0;
  for (;;) {
    if (!window.Fill()) {
      piece.failed = true;
      piece.failure = platform::LastFailure();
      return piece;
    }
    if (!started) {
      window.at = window.CutFrom(0);
      started = window.at < window.filled;
      piece.from = window.offset + window.at;
      if (!started && window.AtEnd()) return piece;  // no cut left: the piece before takes the rest
    }
    if (started && DecodeWindow(window, shareEnd, out, piece)) return piece;
    window.Advance();
  }
}

// Shares of the size, each decoded where its units would start if every byte were one unit. The
// first share goes on from the bytes the sniff left.
std::vector<Piece> DecodePieces(const platform::SourceFile& file, WorkerPool* pool, char16_t* units,
                                ReadBuffer first) {
  const uint64_t size = file.size();
  const size_t shares = pool != nullptr && size >= kPiecesFrom ? 2 * size_t{pool->threads()} : 1;
  std::vector<Piece> pieces(shares);
  if (shares == 1) {
    pieces[0] = DecodePiece(file, 0, size, units, first);
    return pieces;
  }
  std::vector<std::future<void>> done;
  done.reserve(shares);
  const WaitForTasks waitForAll(done);
  for (size_t k = 0; k < shares; ++k) {
    const uint64_t start = size / shares * k;
    const uint64_t end = k + 1 == shares ? size : size / shares * (k + 1);
    done.push_back(pool->Submit([&, k, start, end] {
      pieces[k] = DecodePiece(file, start, end, units, k == 0 ? first : ReadBuffer{});
    }));
  }
  // A piece that failed (out of memory, say) is passed on once the others have ended.
  for (std::future<void>& piece : done) piece.get();
  return pieces;
}

SourceRead DecodeCodePage932(const platform::SourceFile& file, WorkerPool* pool,
                             const Sniffed& sniffed) {
  SourceRead read;
  read.storage = UnitsFor(file.size());
  if (!read.storage) return Failed(Status::TooLarge);
  char16_t* const units = read.storage.get();
  platform::AdviseLargeBuffer(units, static_cast<size_t>(file.size()) * sizeof(char16_t));
  // The pieces moved together in order.
  uint64_t length = 0;
  for (const Piece& piece : DecodePieces(file, pool, units, sniffed.buffer)) {
    if (piece.failed) {
      platform::NoteFailure(piece.failure);
      return Failed(Status::ReadFailed);
    }
    if (piece.from != length) {
      std::memmove(units + length, units + piece.from, piece.units * sizeof(char16_t));
    }
    length += piece.units;
  }
  read.text = std::span<char16_t>(units, static_cast<size_t>(length));
  return read;
}

}  // namespace

SourceRead ReadSource(const platform::SourceFile& file, WorkerPool* pool, bool keepCodePage932,
                      SourceEncodingChoice choice) {
  if (file.size() == 0) {
    platform::FileContent content;
    switch (platform::ReadUnsizedFile(file, content)) {
      case platform::ReadStatus::Ok:
        break;
      case platform::ReadStatus::TooLarge:
        return Failed(Status::TooLarge);
      case platform::ReadStatus::NotFound:
      case platform::ReadStatus::CannotOpen:
      case platform::ReadStatus::ReadFailed:
        return Failed(Status::ReadFailed);
    }
    // A file that is empty indeed is read as any other.
    if (content.size != 0) {
      const SourceEncoding encoding = ChosenEncoding(choice, BytesOf(content));
      return TextOf(std::move(content), encoding, keepCodePage932, pool);
    }
  }
  Sniffed sniffed;
  if (const Status status = Sniff(file, choice, sniffed); status != Status::Read) {
    return Failed(status);
  }
  if (sniffed.encoding == SourceEncoding::Utf16Be) return Failed(Status::SkippedBigEndian);
  const bool whole = sniffed.buffer.held == file.size();
  if (sniffed.encoding == SourceEncoding::CodePage932 && !keepCodePage932 && !whole) {
    return DecodeCodePage932(file, pool, sniffed);
  }
  platform::FileContent content;
  if (const Status status = WholeBytes(file, sniffed, content, pool); status != Status::Read) {
    return Failed(status);
  }
  SourceRead read = TextOf(std::move(content), sniffed.encoding, keepCodePage932, pool);
  // A mapping found cut by now gives no text.
  if (read.status == Status::Read && !read.StillWhole()) {
    platform::NoteFailure(platform::FailureKind::Changed);
    return Failed(Status::ReadFailed);
  }
  return read;
}

SourceRead ReadSource(platform::FileContent content, SourceEncodingChoice choice) {
  const SourceEncoding encoding = ChosenEncoding(choice, BytesOf(content));
  return TextOf(std::move(content), encoding, false, nullptr);
}

}  // namespace kvn
