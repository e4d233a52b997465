// Reading a source into its text: the encoding is sniffed once, as the first bytes are read, and
// the read goes on from there in the way of that encoding.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "core/platform.h"
#include "core/sniff.h"

namespace kvn {

class WorkerPool;

// What a read gave: the text, or the status that says why there is none. A status rather than an
// error channel beside the text: a failed read holds an empty text and no storage, so that nothing
// of it can be used by mistake.
struct SourceRead {
  enum class Status {
    Read,
    TooLarge,          // the source, or its decoded text, does not fit in memory
    ReadFailed,        // a read failed, or the source shrank while it was read
    SkippedBigEndian,  // the source begins FE FF: not read further
  };
  Status status = Status::Read;
  // Owns what the text points into: fresh memory, or a mapping of the file (see
  // platform::SourceStorage); for UTF-16LE the bytes as they were read.
  platform::SourceStorage storage;
  // Decoded units, or a code page 932 source's bytes where the caller keeps them undecoded.
  std::variant<std::span<char16_t>, std::span<unsigned char>> text;

  // False once the file of a mapped source shrank while the text was used (see
  // platform::SourceStorage::StillWhole): what was made from the text is then not the source's.
  // Asked after the last use of the text, before an output made from it is committed.
  bool StillWhole() const { return storage.StillWhole(); }
};

// Reads the open source, no further than the size taken at its open; every read expects the bytes
// that size promises, and a source that ends before them is ReadFailed. A code page 932 source is
// decoded as it is read, a buffer at a time, so its bytes never need a whole-file buffer; with a
// pool, a large one is read and decoded in pieces side by side. The others are read whole, or
// mapped where the program guards its mappings (see platform::GuardMappedSources). With
// `keepCodePage932`, a code page 932 source is read whole (or mapped) and left undecoded, for a
// writer that renders its bytes. The source may still change while the caller uses the text: see
// StillWhole, and platform::SourceFile::StillWhole for the file. With a `choice` other than
// Detect, the source is read in that encoding, whatever its bytes (see ChosenEncoding).
SourceRead ReadSource(const platform::SourceFile& file, WorkerPool* pool,
                      bool keepCodePage932 = false,
                      SourceEncodingChoice choice = SourceEncodingChoice::Detect);

// The same from a source whose bytes are all in `content`, always decoded: the text that reading a
// file of these bytes gives.
SourceRead ReadSource(platform::FileContent content,
                      SourceEncodingChoice choice = SourceEncodingChoice::Detect);

}  // namespace kvn
