// Reading to its end what tells no size in advance (a pipe, a file that tells size 0), into fresh
// memory grown by doubling: the one loop of both systems' readers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/platform.h"

namespace kvn::platform {

// `read(buffer, room)` returns the bytes it got, 0 at the end, or a negative count once it has
// noted its failure (NoteFailure).
template <typename Read>
ReadStatus ReadGrowing(FileContent& content, Read read) {
  uint64_t capacity = 64 * 1024;
  uint64_t size = 0;
  FileContent grown;
  if (!grown.Allocate(capacity)) {
    NoteFailure(FailureKind::NoMemory);
    return ReadStatus::TooLarge;
  }
  for (;;) {
    if (size == capacity) {
      FileContent larger;
      if (capacity > UINT64_MAX / 2 || !larger.Allocate(capacity * 2)) {
        NoteFailure(FailureKind::NoMemory);
        return ReadStatus::TooLarge;
      }
      std::memcpy(larger.writableBytes(), grown.bytes(), static_cast<size_t>(size));
      grown = std::move(larger);
      capacity *= 2;
    }
    const size_t room = static_cast<size_t>(std::min<uint64_t>(capacity - size, 1u << 30));
    const int64_t got = read(grown.writableBytes() + size, room);
    if (got < 0) return ReadStatus::ReadFailed;
    if (got == 0) break;
    size += static_cast<uint64_t>(got);
  }
  grown.size = size;
  content = std::move(grown);
  return ReadStatus::Ok;
}

}  // namespace kvn::platform
