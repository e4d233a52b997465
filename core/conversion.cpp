// ConvertFile and ConvertText: the spine of one conversion.
#include "core/conversion.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/collection.h"
#include "core/document.h"
#include "core/html_text.h"
#include "core/parts.h"
#include "core/path_parts.h"
#include "core/platform.h"
#include "core/read_source.h"
#include "core/sink.h"
#include "core/worker_pool.h"

namespace kvn {

namespace {

constexpr std::string_view kTextFileName = "from String";

void (*gPartCommitHook)(const char* partPath) = nullptr;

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

// The picture count and titles of a page written, for a caller that lists it.
template <typename Unit>
void TellDetails(const BasicCollection<Unit>& collection, OutputEncoding encoding,
                 ConversionDetails& details) {
  details.pictureCount = collection.pageCount;
  details.titles.clear();
  details.titleText.clear();
  if (!details.wantTitles) return;
  // The page is in place by now: short of memory, it is listed without its titles.
  try {
    MemorySink sink;
    uint64_t number = 0;
    ForEachPage(collection, [&](const BasicPage<Unit>& page) {
      ++number;
      if (TitleIsBlank(page.title, page.titleLength)) return;
      WriteTitleText(sink, encoding, page.title, page.titleLength);
      details.titleText += sink.Take();
      details.titles.push_back({number, details.titleText.size()});
    });
  } catch (const std::bad_alloc&) {
    details.titles.clear();
    details.titles.shrink_to_fit();
    details.titleText.clear();
    details.titleText.shrink_to_fit();
  }
}

template <typename Unit>
void WriteAll(Sink& sink, const TemplateSet& templates, const BasicCollection<Unit>& collection,
              std::string_view fileName, OutputEncoding encoding, WorkerPool* pool) {
  BasicConversionState<Unit> state;
  state.fileName = fileName;
  state.pageCount = collection.pageCount;
  state.encoding = encoding;
  WriteDocument(sink, templates, collection, state, pool);
}

// The parts of one conversion: each a temporary file beside its page until every part is written,
// then all committed, so that a failure before that leaves every page of an earlier run as it
// was. The files are opened as the writing reaches them.
class PartFiles final : public PartBreaks {
 public:
  PartFiles(const PartLinks& links, const char* outputPath, const char* sourcePath,
            const platform::FileIdentity* sourceIdentity)
      : links_(links),
        outputPath_(outputPath),
        sourcePath_(sourcePath),
        sourceIdentity_(sourceIdentity) {}

  // Opens the file of the next part; false, with the result, when it cannot be made. A folder at
  // a part's path is refused here, before anything is written, rather than by the last rename.
  bool OpenNext() {
    const uint64_t part = files_.size();
    const std::string path = PartPath(outputPath_, part + 1, links_.count());
    files_.push_back(std::make_unique<platform::OutputFile>());
    bool isSource = false;
    if (platform::IsFolder(path.c_str())) {
      Fail(ConversionResult::OutputNotWritable);
    } else if (!files_.back()->Create(path.c_str(), sourcePath_, sourceIdentity_, isSource)) {
      Fail(isSource ? ConversionResult::OutputIsSource : ConversionResult::OutputNotWritable);
    }
    return failure_ == ConversionResult::Converted;
  }

  void Next(Sink& sink) override {
    sink.Flush();
    if (failure_ == ConversionResult::Converted) OpenNext();
    sink.SetPart(&links_, files_.size() - 1);
  }

  // Where the sink writes: the part being written, or nothing once a part failed.
  bool Write(const char* data, size_t size) {
    if (failure_ != ConversionResult::Converted) return false;
    if (files_.back()->Write(data, size)) return true;
    Fail(ConversionResult::WriteFailed);
    return false;
  }

  // Once every part is written: each put in its place, in order, with the file it replaces kept
  // aside, and those put back where a later part fails, so that a failed commit leaves the pages
  // of an earlier run as they were. Where the system cannot keep them, a folder that came to a
  // part's path since its open is still found before the first part moves.
  bool CommitAll() {
    for (size_t part = 0; gPartCommitHook != nullptr && part < files_.size(); ++part)
      gPartCommitHook(PartPath(outputPath_, part + 1, links_.count()).c_str());
    for (size_t part = 0; part < files_.size(); ++part) {
      if (platform::IsFolder(PartPath(outputPath_, part + 1, links_.count()).c_str())) {
        platform::NoteFailure(platform::FailureKind::IsFolder);
        return FailCommit(part, 0);
      }
    }
    for (size_t part = 0; part < files_.size(); ++part) {
      if (!files_[part]->CommitKeepingEarlier()) return FailCommit(part, part);
    }
    for (std::unique_ptr<platform::OutputFile>& file : files_) file->Settle();
    return true;
  }

  ConversionResult failure() const { return failure_; }
  // The path of the part that failed, for a part from 2 on.
  std::string FailedPart() const {
    return failedPart_ == 0 ? std::string()
                            : PartPath(outputPath_, failedPart_ + 1, links_.count());
  }

 private:
  void Fail(ConversionResult failure) {
    failure_ = failure;
    failedPart_ = files_.size() - 1;
  }

  // The commit of `part` failed: the `committed` parts before it are put back, last first, and the
  // reason stays that of the failure.
  bool FailCommit(size_t part, size_t committed) {
    const platform::Failure reason = platform::LastFailure();
    while (committed > 0) files_[--committed]->Undo();
    platform::NoteFailure(reason);
    failedPart_ = part;
    failure_ = ConversionResult::WriteFailed;
    return false;
  }

  const PartLinks& links_;
  const char* outputPath_;
  const char* sourcePath_;
  const platform::FileIdentity* sourceIdentity_;
  std::vector<std::unique_ptr<platform::OutputFile>> files_;
  ConversionResult failure_ = ConversionResult::Converted;
  uint64_t failedPart_ = 0;
};

class PartSink final : public Sink {
 public:
  explicit PartSink(PartFiles& files) : files_(files) {}

 private:
  bool Accept(const char* data, size_t size) override { return files_.Write(data, size); }
  PartFiles& files_;
};

// The document as parts of `split` pictures each (PartFiles).
template <typename Unit>
ConversionResult WriteParts(const TemplateSet& templates, const char* outputPath,
                            const BasicCollection<Unit>& collection,
                            BasicConversionState<Unit>& state, uint64_t split, WorkerPool* pool,
                            const HeldSource* source, ConversionDetails* details) {
  const PartLinks links = MakePartLinks(outputPath, split, collection.pageCount, state.encoding);
  PartFiles files(links, outputPath, source != nullptr ? source->path : nullptr,
                  source != nullptr ? source->file.identity() : nullptr);
  const auto failed = [&] {
    if (details != nullptr) details->failedPart = files.FailedPart();
    return files.failure();
  };
  if (!files.OpenNext()) return failed();
  PartSink sink(files);
  sink.SetPart(&links, 0);
  WriteDocument(sink, templates, collection, state, pool, &files);
  const bool written = sink.Flush();
  if (source != nullptr && !source->StillWhole()) {
    platform::NoteFailure(platform::FailureKind::Changed);
    return ConversionResult::SourceUnreadable;
  }
  if (!written || !files.CommitAll()) return failed();
  if (details != nullptr) {
    details->parts = links.count();
    details->partSize = split;
    TellDetails(collection, state.encoding, *details);
  }
  return ConversionResult::Converted;
}

// Writes the document to a temporary file beside the output and renames it into place only when
// every byte was written, so an earlier output survives any failure; nor does a source that
// changed by then give one. An output that is the source itself is refused, in the same look at
// the output as the rest of its checks.
template <typename Unit>
ConversionResult WriteOutput(const TemplateSet& templates, const char* outputPath,
                             const BasicCollection<Unit>& collection, std::string_view fileName,
                             OutputEncoding encoding, WorkerPool* pool = nullptr,
                             const HeldSource* source = nullptr, uint64_t split = 0,
                             ConversionDetails* details = nullptr) {
  if (split != 0 && collection.pageCount > split) {
    BasicConversionState<Unit> state;
    state.fileName = fileName;
    state.pageCount = collection.pageCount;
    state.encoding = encoding;
    return WriteParts(templates, outputPath, collection, state, split, pool, source, details);
  }
  platform::OutputFile file;
  bool isSource = false;
  if (!file.Create(outputPath, source != nullptr ? source->path : nullptr,
                   source != nullptr ? source->file.identity() : nullptr, isSource)) {
    return isSource ? ConversionResult::OutputIsSource : ConversionResult::OutputNotWritable;
  }
  FileSink sink(file);
  WriteAll(sink, templates, collection, fileName, encoding, pool);
  const bool written = sink.Flush();
  if (source != nullptr && !source->StillWhole()) {
    platform::NoteFailure(platform::FailureKind::Changed);
    return ConversionResult::SourceUnreadable;
  }
  if (!written || !file.Commit()) return ConversionResult::WriteFailed;
  if (details != nullptr) details->parts = 1;
  if (details != nullptr) TellDetails(collection, encoding, *details);
  return ConversionResult::Converted;
}

// The collection in the form its source was read in: the one place where the two forms part.
using AnyCollection = std::variant<std::unique_ptr<Collection>, std::unique_ptr<ByteCollection>>;

AnyCollection ReadAnyCollection(const SourceRead& read, WorkerPool* pool) {
  return std::visit(
      [pool](auto text) -> AnyCollection { return ReadCollection(text.data(), text.size(), pool); },
      read.text);
}

// Converts a source that is open; `tooLarge` tells a source that did not fit in memory from the
// other read failures.
ConversionResult ConvertOpened(const TemplateSet& templates, const platform::SourceFile& file,
                               const char* sourcePath, const char* outputPath,
                               const ConversionOptions& options, bool& tooLarge,
                               ConversionDetails* details) {
  // The threads start only for a source that will use them: one of half the bytes that make a
  // text large is the least that can decode to one (two bytes a unit).
  std::optional<WorkerPool> pool;
  if (options.threads > 1 && file.size() >= kThreadsFrom / 2) pool.emplace(options.threads);
  WorkerPool* const workers = pool ? &*pool : nullptr;

  // A code page 932 source keeps its bytes, but for UTF-8 pages: where the output is code page
  // 932 they are written as they stand, and in the "C" locale form each page is decoded as it is
  // written, so the units of the whole source never take memory of their own (twice its bytes,
  // all of it fresh pages).
  const bool keepBytes = options.encoding != OutputEncoding::Utf8;
  const SourceRead read = ReadSource(file, workers, keepBytes, options.from);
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
                           large ? workers : nullptr, &source, options.split, details);
      },
      ReadAnyCollection(read, workers));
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

bool IsFailure(ConversionResult result) {
  return result == ConversionResult::SourceUnreadable ||
         result == ConversionResult::OutputNotWritable || result == ConversionResult::WriteFailed;
}

// The reason of a failed conversion: the last failure noted on this thread since it began, or no
// memory where it ran out.
void Tell(ConversionDetails* details, ConversionResult result, bool outOfMemory) {
  if (details == nullptr) return;
  details->reason = {};
  if (!IsFailure(result)) return;
  details->reason =
      outOfMemory ? platform::Failure{platform::FailureKind::NoMemory, 0} : platform::LastFailure();
}

ConversionResult ConvertFileWith(const TemplateSet& templates, const char* sourcePath,
                                 const char* outputPath, ConversionOptions options,
                                 Admission* admission, uint64_t knownSize,
                                 ConversionDetails* details) {
  if (sourcePath == nullptr) return ConversionResult::SkippedNoSource;
  if (outputPath == nullptr) return ConversionResult::OutputNotWritable;
  platform::NoteFailure(platform::Failure{});

  AdmissionTicket ticket;
  bool outOfMemory = false;
  uint64_t size = knownSize;
  const auto attempt = [&](bool alone) {
    bool entered = false;
    bool tooLarge = false;
    const ConversionResult result = WithinMemory(
        [&] {
          // Admitted before the source is opened: a conversion waiting for its turn holds no
          // descriptor, so one that ran out of them beside others has them when it runs alone.
          // Alone, the size counts for nothing; that of the first try stands for it.
          const auto enter = [&](uint64_t sourceSize) {
            ticket = alone ? admission->EnterAlone(sourceSize) : admission->Enter(sourceSize);
            entered = true;
            options.threads = ticket.threads;
          };
          if (admission != nullptr) {
            // The caller's look spares one at the path: a batch of small files on a fast file
            // system spends its time in such calls.
            if (!alone && size == 0 && !platform::GetFileSize(sourcePath, size)) size = 0;
            enter(size);
          }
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
          // Admitted by the size that will be read: one that grew meanwhile waits for its room.
          if (entered && !alone && file.size() > size) {
            entered = false;
            admission->Leave(ticket);
            enter(file.size());
          }
          size = file.size();
          if (details != nullptr) {
            const bool wantTitles = details->wantTitles;  // the caller's, kept over the reset
            *details = ConversionDetails{};
            details->wantTitles = wantTitles;
          }
          return ConvertOpened(templates, file, sourcePath, outputPath, options, tooLarge, details);
        },
        outOfMemory);
    outOfMemory = outOfMemory || tooLarge;
    if (size >= kReturnMemoryFrom || outOfMemory) platform::ReturnFreedMemory();
    if (entered) admission->Leave(ticket);
    return result;
  };
  ConversionResult result = attempt(false);
  // Out of memory beside other conversions or on threads of its own, or out of open files beside
  // others (parts stay open until all are written): once more, alone on one thread.
  const bool outOfFiles = IsFailure(result) && !ticket.alone &&
                          platform::LastFailure().kind == platform::FailureKind::TooManyOpen;
  if (admission != nullptr &&
      ((outOfMemory && !(ticket.alone && ticket.threads == 1)) || outOfFiles)) {
    platform::NoteFailure(platform::Failure{});
    result = attempt(true);
  }
  Tell(details, result, outOfMemory);
  return result;
}

}  // namespace

void SetPartCommitHook(void (*hook)(const char* partPath)) {
  gPartCommitHook = hook;
}

ConversionResult ConvertFile(const TemplateSet& templates, const char* sourcePath,
                             const char* outputPath, const ConversionOptions& options,
                             ConversionDetails* details) {
  return ConvertFileWith(templates, sourcePath, outputPath, options, nullptr, 0, details);
}

ConversionResult ConvertFile(const TemplateSet& templates, const char* sourcePath,
                             const char* outputPath, const ConversionOptions& options,
                             Admission& admission, uint64_t sourceSize,
                             ConversionDetails* details) {
  return ConvertFileWith(templates, sourcePath, outputPath, options, &admission, sourceSize,
                         details);
}

ConversionResult ConvertBytes(const TemplateSet& templates, platform::FileContent content,
                              std::string_view fileName, Sink& sink,
                              const ConversionOptions& options, ConversionDetails* details) {
  platform::NoteFailure(platform::Failure{});
  const uint64_t size = content.size;
  bool outOfMemory = false;
  const ConversionResult result = WithinMemory(
      [&] {
        const SourceRead read = ReadSource(std::move(content));
        switch (read.status) {
          case SourceRead::Status::Read:
            break;
          case SourceRead::Status::SkippedBigEndian:
            return ConversionResult::SkippedBigEndian;
          case SourceRead::Status::TooLarge:
            platform::NoteFailure(platform::FailureKind::NoMemory);
            return ConversionResult::SourceUnreadable;
          case SourceRead::Status::ReadFailed:
            return ConversionResult::SourceUnreadable;
        }
        std::optional<WorkerPool> pool;
        if (options.threads > 1 && size >= kThreadsFrom) pool.emplace(options.threads);
        return std::visit(
            [&](const auto& collection) {
              if (!collection) return ConversionResult::SkippedEmpty;
              WriteAll(sink, templates, *collection, fileName, options.encoding,
                       pool ? &*pool : nullptr);
              return sink.Flush() ? ConversionResult::Converted : ConversionResult::WriteFailed;
            },
            ReadAnyCollection(read, pool ? &*pool : nullptr));
      },
      outOfMemory);
  if (size >= kReturnMemoryFrom || outOfMemory) platform::ReturnFreedMemory();
  Tell(details, result, outOfMemory);
  return result;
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
        // A "C" locale text's units are its bytes, which come out as they went in.
        const OutputEncoding encoding = options.encoding == OutputEncoding::CLocale
                                            ? OutputEncoding::CLocaleBytes
                                            : options.encoding;
        return WriteOutput(templates, outputPath, *collection, kTextFileName, encoding);
      },
      outOfMemory);
  if (bytes >= kReturnMemoryFrom || outOfMemory) platform::ReturnFreedMemory();
  return result;
}

}  // namespace kvn
