// Decoding a whole source read from disk.
#include "core/source_decoding.h"

#include <bit>
#include <new>

#include "core/cp932.h"
#include "core/utf8.h"

namespace kvn {

static_assert(std::endian::native == std::endian::little,
              "UTF-16LE sources are used where they were read");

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
  // one buffer, not two.
  if (!utf8 && content.offset >= size) {
    result.buffer = std::move(content.storage);
    result.text = result.buffer.get();
    result.length = cp932::Decode(bytes, capacity, result.text);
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
