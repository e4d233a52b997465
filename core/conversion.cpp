// ConvertFile and ConvertText: the spine of one conversion.
#include "core/conversion.h"

#include <new>
#include <optional>
#include <string>
#include <variant>

#include "core/collection.h"
#include "core/document.h"
#include "core/path_parts.h"
#include "core/platform.h"
#include "core/read_source.h"
#include "core/runtime_encoding.h"
#include "core/sink.h"
#include "core/worker_pool.h"

namespace kvn {

namespace {

constexpr std::string_view kTextFileName = "from String";

// Threads pay off from a few megabytes of text on; a smaller source, like every file of a batch of
// small ones, is converted on the caller's thread alone.
constexpr uint64_t kThreadsFrom = 4 << 20;

// The source of a file conversion, held until its output is committed: the open file and the
// storage its text is in (the collection only points into it).
struct HeldSource {
  const char* path;
  const platform::SourceFile& file;
  const SourceRead& read;

  // The file still has the size it was read at, and no mapped page of it was cut off meanwhile
  // (from a cut on, a mapping reads zeros, and a write straight from its pages may have failed).
  bool StillWhole() const { return read.StillWhole() && file.StillWhole(); }
};

// Writes the document to a temporary file beside the output and renames it into place only when
// every byte was written, so an earlier output survives any failure; nor does a source that
// changed by then give one. An output that is the source itself is refused, in the same look at
// the output as the rest of its checks.
ConversionResult WriteOutput(const TemplateSet& templates, const char* outputPath,
                             const Collection& collection, ConversionState& state,
                             WorkerPool* pool = nullptr, const HeldSource* source = nullptr) {
  platform::OutputFile file;
  bool isSource = false;
  if (!file.Create(outputPath, source != nullptr ? source->path : nullptr, isSource)) {
    return isSource ? ConversionResult::OutputIsSource : ConversionResult::OutputNotWritable;
  }
  FileSink sink(file);
  WriteDocument(sink, templates, collection, state, pool);
  const bool written = sink.Flush();
  if (source != nullptr && !source->StillWhole()) return ConversionResult::SourceUnreadable;
  if (!written || !file.Commit()) return ConversionResult::WriteFailed;
  return ConversionResult::Converted;
}

}  // namespace

ConversionResult ConvertFile(const TemplateSet& templates, const char* sourcePath,
                             const char* outputPath, unsigned threads) {
  if (sourcePath == nullptr) return ConversionResult::SkippedNoSource;
  if (outputPath == nullptr) return ConversionResult::OutputNotWritable;

  std::optional<WorkerPool> pool;
  if (threads > 1) pool.emplace(threads);
  WorkerPool* const workers = pool ? &*pool : nullptr;

  // Open until the output is committed, so that its size can be asked again right before.
  platform::SourceFile file;
  switch (file.Open(sourcePath)) {
    case platform::ReadStatus::Ok:
      break;
    case platform::ReadStatus::NotFound:
      return ConversionResult::SkippedNoSource;
    case platform::ReadStatus::CannotOpen:
    case platform::ReadStatus::TooLarge:
    case platform::ReadStatus::ReadFailed:
      return ConversionResult::SourceUnreadable;
  }
  // Where the output is code page 932, a code page 932 source is written from its own bytes.
  const bool keepBytes = CurrentRuntimeEncoding() == RuntimeEncoding::CodePage932;
  const SourceRead read = ReadSource(file, workers, keepBytes);
  if (read.status == SourceRead::Status::SkippedBigEndian) {
    return ConversionResult::SkippedBigEndian;
  }
  if (read.status != SourceRead::Status::Read) return ConversionResult::SourceUnreadable;

  std::unique_ptr<Collection> collection =
      std::visit([](auto text) { return ReadCollection(text.data(), text.size()); }, read.text);
  if (!collection) return ConversionResult::SkippedEmpty;

  const std::string fileName(FileNameStem(sourcePath));
  ConversionState state;
  state.fileName = fileName;
  state.pageCount = collection->pageCount;
  const bool large =
      collection->length * (collection->bytes != nullptr ? 1 : sizeof(char16_t)) >= kThreadsFrom;
  const HeldSource source{sourcePath, file, read};
  return WriteOutput(templates, outputPath, *collection, state, large ? workers : nullptr, &source);
}

ConversionResult ConvertText(const TemplateSet& templates, const char* outputPath, const char* text,
                             uint32_t maxLength) {
  if (outputPath == nullptr || text == nullptr) return ConversionResult::SkippedEmpty;

  // The host's buffer may end right after maxLength bytes, with no terminator.
  size_t bytes = 0;
  while (bytes < maxLength && text[bytes] != '\0') ++bytes;
  if (bytes == 0) return ConversionResult::SkippedEmpty;
  std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[bytes]);
  if (!buffer) return ConversionResult::SourceUnreadable;
  const size_t length = DecodeRuntimeText(text, bytes, buffer.get());

  std::unique_ptr<Collection> collection = ReadCollection(buffer.get(), length);
  if (!collection) return ConversionResult::SkippedEmpty;

  ConversionState state;
  state.fileName = kTextFileName;
  state.pageCount = collection->pageCount;
  return WriteOutput(templates, outputPath, *collection, state);
}

}  // namespace kvn
