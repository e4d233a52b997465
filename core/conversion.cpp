// ConvertFile and ConvertText: the spine of one conversion.
#include "core/conversion.h"

#include <algorithm>
#include <new>
#include <string>

#include "core/collection.h"
#include "core/html_writer.h"
#include "core/path_parts.h"
#include "core/platform.h"
#include "core/runtime_encoding.h"
#include "core/sink.h"
#include "core/source_decoding.h"

namespace kvn {

ConversionState gConversionState;

namespace {

constexpr std::string_view kTextFileName = "from String";

// Writes the document to a temporary file beside the output and renames it into place only when
// every byte was written, so an earlier output survives any failure.
ConversionResult WriteOutput(const char* outputPath, const Collection& collection) {
  platform::OutputFile file;
  if (!file.Create(outputPath)) return ConversionResult::OutputNotWritable;
  FileSink sink(file);
  WriteDocument(sink, collection);
  if (!sink.Flush() || !file.Commit()) return ConversionResult::WriteFailed;
  return ConversionResult::Converted;
}

bool IsSameFile(const char* first, const char* second) {
  platform::FileIdentity a, b;
  return platform::GetFileIdentity(first, a) && platform::GetFileIdentity(second, b) && a == b;
}

}  // namespace

ConversionResult ConvertFile(const char* sourcePath, const char* outputPath) {
  gConversionState = ConversionState{};
  if (sourcePath == nullptr) return ConversionResult::SkippedNoSource;
  if (outputPath == nullptr) return ConversionResult::OutputNotWritable;

  platform::FileContent content;
  switch (platform::ReadWholeFile(sourcePath, content)) {
    case platform::ReadStatus::Ok:
      break;
    case platform::ReadStatus::NotFound:
      return ConversionResult::SkippedNoSource;
    case platform::ReadStatus::CannotOpen:
    case platform::ReadStatus::TooLarge:
    case platform::ReadStatus::ReadFailed:
      return ConversionResult::SourceUnreadable;
  }

  DecodedSource decoded = DecodeSource(std::move(content));
  if (decoded.status == DecodedSource::SkippedBigEndian) return ConversionResult::SkippedBigEndian;
  if (decoded.status == DecodedSource::TooLarge) return ConversionResult::SourceUnreadable;

  std::unique_ptr<Collection> collection = ReadCollection(decoded.text, decoded.length);
  if (!collection) return ConversionResult::SkippedEmpty;
  collection->text = std::move(decoded.buffer);

  if (IsSameFile(sourcePath, outputPath)) return ConversionResult::OutputIsSource;

  const std::string fileName(FileNameStem(sourcePath));
  gConversionState.fileName = fileName;
  gConversionState.pageCount = collection->pageCount;
  const ConversionResult result = WriteOutput(outputPath, *collection);
  gConversionState.fileName = {};  // its storage ends with this call
  return result;
}

ConversionResult ConvertText(const char* outputPath, const char* text, uint32_t maxLength) {
  gConversionState = ConversionState{};
  if (outputPath == nullptr || text == nullptr) return ConversionResult::SkippedEmpty;

  // A character takes one or two bytes and yields one unit, so the bytes worth looking at end at
  // the terminator or at twice maxLength.
  const size_t byteLimit = 2 * size_t{maxLength};
  size_t bytes = 0;
  while (bytes < byteLimit && text[bytes] != '\0') ++bytes;
  const size_t capacity = std::min<size_t>(bytes, maxLength);
  if (capacity == 0) return ConversionResult::SkippedEmpty;
  std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[capacity]);
  if (!buffer) return ConversionResult::SourceUnreadable;
  const size_t length = DecodeRuntimeText(text, capacity, buffer.get());

  std::unique_ptr<Collection> collection = ReadCollection(buffer.get(), length);
  if (!collection) return ConversionResult::SkippedEmpty;

  gConversionState.fileName = kTextFileName;
  gConversionState.pageCount = collection->pageCount;
  return WriteOutput(outputPath, *collection);
}

}  // namespace kvn
