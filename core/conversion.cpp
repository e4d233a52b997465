// ConvertFile and ConvertText: the spine of one conversion.
#include "core/conversion.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/collection.h"
#include "core/document.h"
#include "core/path_parts.h"
#include "core/platform.h"
#include "core/read_source.h"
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

// After a conversion of a source this large, the memory it freed goes back to the system: else
// each thread of a batch keeps what its last large conversion freed, and a long batch grows.
constexpr uint64_t kReturnMemoryFrom = 4 << 20;

// Writes the document to a temporary file beside the output and renames it into place only when
// every byte was written, so an earlier output survives any failure; nor does a source that
// changed by then give one. An output that is the source itself is refused, in the same look at
// the output as the rest of its checks.
template <typename Unit>
ConversionResult WriteOutput(const TemplateSet& templates, const char* outputPath,
                             const BasicCollection<Unit>& collection, std::string_view fileName,
                             OutputEncoding encoding, WorkerPool* pool = nullptr,
                             const HeldSource* source = nullptr) {
  platform::OutputFile file;
  bool isSource = false;
  if (!file.Create(outputPath, source != nullptr ? source->path : nullptr, isSource)) {
    return isSource ? ConversionResult::OutputIsSource : ConversionResult::OutputNotWritable;
  }
  BasicConversionState<Unit> state;
  state.fileName = fileName;
  state.pageCount = collection.pageCount;
  state.encoding = encoding;
  FileSink sink(file);
  WriteDocument(sink, templates, collection, state, pool);
  const bool written = sink.Flush();
  if (source != nullptr && !source->StillWhole()) return ConversionResult::SourceUnreadable;
  if (!written || !file.Commit()) return ConversionResult::WriteFailed;
  return ConversionResult::Converted;
}

// The collection in the form its source was read in: the one place where the two forms part.
using AnyCollection = std::variant<std::unique_ptr<Collection>, std::unique_ptr<ByteCollection>>;

AnyCollection ReadAnyCollection(const SourceRead& read) {
  return std::visit(
      [](auto text) -> AnyCollection { return ReadCollection(text.data(), text.size()); },
      read.text);
}

// Converts a source that is open; `tooLarge` tells a source that did not fit in memory from the
// other read failures.
ConversionResult ConvertOpened(const TemplateSet& templates, const platform::SourceFile& file,
                               const char* sourcePath, const char* outputPath,
                               const ConversionOptions& options, bool& tooLarge) {
  // The threads start only for a source that will use them: one of half the bytes that make a
  // text large is the least that can decode to one (two bytes a unit).
  std::optional<WorkerPool> pool;
  if (options.threads > 1 && file.size() >= kThreadsFrom / 2) pool.emplace(options.threads);
  WorkerPool* const workers = pool ? &*pool : nullptr;

  // A code page 932 source keeps its bytes: where the output is code page 932 they are written as
  // they stand, and in the "C" locale form each page is decoded as it is written, so the units of
  // the whole source never take memory of their own (twice its bytes, all of it fresh pages).
  const SourceRead read = ReadSource(file, workers, true);
  switch (read.status) {
    case SourceRead::Status::Read:
      break;
    case SourceRead::Status::SkippedBigEndian:
      return ConversionResult::SkippedBigEndian;
    case SourceRead::Status::TooLarge:
      tooLarge = true;
      return ConversionResult::SourceUnreadable;
    case SourceRead::Status::ReadFailed:
      return ConversionResult::SourceUnreadable;
  }

  const std::string fileName(FileNameStem(sourcePath));
  const HeldSource source{sourcePath, file, read};
  return std::visit(
      [&](const auto& collection) {
        if (!collection) return ConversionResult::SkippedEmpty;
        const bool large = collection->length * sizeof(*collection->text) >= kThreadsFrom;
        return WriteOutput(templates, outputPath, *collection, fileName, options.encoding,
                           large ? workers : nullptr, &source);
      },
      ReadAnyCollection(read));
}

// Runs a conversion; running out of memory anywhere in it ends it as a source that does not fit,
// and says so in `outOfMemory`. Everything it allocated is freed, and its temporary output
// removed, when this returns.
template <typename Convert>
ConversionResult WithinMemory(const Convert& convert, bool& outOfMemory) {
  outOfMemory = false;
  try {
    return convert();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  outOfMemory = true;
  return ConversionResult::SourceUnreadable;
}

ConversionResult ConvertFileWith(const TemplateSet& templates, const char* sourcePath,
                                 const char* outputPath, ConversionOptions options,
                                 Admission* admission) {
  if (sourcePath == nullptr) return ConversionResult::SkippedNoSource;
  if (outputPath == nullptr) return ConversionResult::OutputNotWritable;

  AdmissionTicket ticket;
  bool outOfMemory = false;
  const auto attempt = [&](bool alone) {
    uint64_t size = 0;
    bool entered = false;
    bool tooLarge = false;
    const ConversionResult result = WithinMemory(
        [&] {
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
          // Admitted by the size that will be read, which may have grown since a batch looked.
          size = file.size();
          if (admission != nullptr) {
            ticket = alone ? admission->EnterAlone(size) : admission->Enter(size);
            entered = true;
            options.threads = ticket.threads;
          }
          return ConvertOpened(templates, file, sourcePath, outputPath, options, tooLarge);
        },
        outOfMemory);
    outOfMemory = outOfMemory || tooLarge;
    if (size >= kReturnMemoryFrom || outOfMemory) platform::ReturnFreedMemory();
    if (entered) admission->Leave(ticket);
    return result;
  };
  const ConversionResult result = attempt(false);
  if (!outOfMemory || admission == nullptr || (ticket.alone && ticket.threads == 1)) return result;
  // Out of memory beside other conversions or on threads of its own: once more, alone on one.
  return attempt(true);
}

}  // namespace

ConversionResult ConvertFile(const TemplateSet& templates, const char* sourcePath,
                             const char* outputPath, const ConversionOptions& options) {
  return ConvertFileWith(templates, sourcePath, outputPath, options, nullptr);
}

ConversionResult ConvertFile(const TemplateSet& templates, const char* sourcePath,
                             const char* outputPath, const ConversionOptions& options,
                             Admission& admission) {
  return ConvertFileWith(templates, sourcePath, outputPath, options, &admission);
}

ConversionResult ConvertText(const TemplateSet& templates, const char* outputPath, const char* text,
                             uint32_t maxLength, const ConversionOptions& options) {
  if (outputPath == nullptr || text == nullptr) return ConversionResult::SkippedEmpty;

  // The host's buffer may end right after maxLength bytes, with no terminator.
  size_t bytes = 0;
  while (bytes < maxLength && text[bytes] != '\0') ++bytes;
  if (bytes == 0) return ConversionResult::SkippedEmpty;
  bool outOfMemory = false;
  const ConversionResult result = WithinMemory(
      [&] {
        std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[bytes]);
        if (!buffer) return ConversionResult::SourceUnreadable;
        const size_t length = DecodeMultibyteText(options.encoding, text, bytes, buffer.get());

        std::unique_ptr<Collection> collection = ReadCollection(buffer.get(), length);
        if (!collection) return ConversionResult::SkippedEmpty;
        return WriteOutput(templates, outputPath, *collection, kTextFileName, options.encoding);
      },
      outOfMemory);
  if (bytes >= kReturnMemoryFrom || outOfMemory) platform::ReturnFreedMemory();
  return result;
}

}  // namespace kvn
