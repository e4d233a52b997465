// A source's bytes to UTF-16 units: FF FE is UTF-16LE used in place, FE FF is skipped, EF BB BF
// is UTF-8, and so is an unmarked text that is well-formed UTF-8 with at least one byte at or
// above 0x80; anything else is code page 932.
#pragma once

#include <cstdint>
#include <memory>

#include "core/platform.h"

namespace kvn {

enum class SourceEncoding { Utf16Le, Utf16Be, Utf8, Utf8Unmarked, CodePage932 };

SourceEncoding DetectSourceEncoding(const unsigned char* bytes, uint64_t size);

struct DecodedSource {
  enum Status { Decoded, SkippedBigEndian, TooLarge } status = Decoded;
  platform::SourceStorage buffer;  // owns the units; for UTF-16LE the read buffer itself
  char16_t* text = nullptr;        // first unit after any byte-order mark
  uint64_t length = 0;
  // A code page 932 source read for its bytes (ReadSource's `keepCodePage932`) is not decoded:
  // `buffer` holds its bytes, writable, and `text` stays null.
  unsigned char* bytes = nullptr;
  uint64_t byteCount = 0;
  // Set where the source was decoded from a mapping that was cut short meanwhile.
  bool decodedFromShrunk = false;

  // False when the file of a mapped source shrank while its bytes were used (see
  // platform::SourceStorage::StillWhole): what was made from `text` or `bytes` is then not the
  // source's. Asked after the last use of them, before an output is committed; where `buffer`
  // was moved on, ask it there.
  bool Intact() const { return !decodedFromShrunk && buffer.StillWhole(); }
};

class WorkerPool;

// Takes over the read buffer, or mapping: a UTF-16LE source keeps it; the others release it once
// decoded.
DecodedSource DecodeSource(platform::FileContent content);

// Reads the open source and decodes it as DecodeSource would decode its bytes. A code page
// 932 source is read piece by piece into small buffers and decoded as it comes, so its bytes never
// need a whole-file buffer; with a pool, a large one is read and decoded in pieces side by side.
// The others are read whole, or mapped where the program guards its mappings (see
// platform::GuardMappedSources). With `keepCodePage932`, a code page 932 source is read whole (or
// mapped) and left undecoded, for a writer that renders its bytes. Every read expects the bytes
// that the size taken at the open promises. `status` tells how the read went: ReadFailed too for
// a source that ended early, or a mapped one found shrunk while it was decoded here; the result is
// empty unless Ok. The source may still change while the caller uses it: see Intact, and
// platform::SourceFile::StillWhole for the file.
DecodedSource ReadSource(const platform::SourceFile& file, WorkerPool* pool,
                         platform::ReadStatus& status, bool keepCodePage932 = false);
// The same from the file at `path`, which is closed again on return.
DecodedSource ReadSource(const char* path, WorkerPool* pool, platform::ReadStatus& status,
                         bool keepCodePage932 = false);

}  // namespace kvn
