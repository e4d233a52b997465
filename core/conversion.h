// One conversion, start to end: read and decode the source, cut it into pages, write the HTML.
// Every conversion has its own state, so conversions on different threads share nothing but the
// templates they read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/output_encoding.h"
#include "core/platform.h"
#include "core/sniff.h"

namespace kvn {

template <typename Unit>
struct BasicPage;
template <typename Unit>
struct BasicCollection;
template <typename Unit>
class PartPages;
struct TemplateSet;
class Sink;
class WorkerPool;

// The values the template variables read, and the encoding they are written in; one per
// conversion, reset at its start, in the form of text of the collection it writes.
template <typename Unit>
struct BasicConversionState {
  std::string_view fileName;  // FILE_NAME, raw bytes; points into the conversion's own storage
  uint64_t fileSize = 0;      // FILE_SIZE: the running size count of the page text
  uint64_t pageCount = 0;     // PAGE_COUNT
  uint64_t pageNum = 0;       // PAGE_NUM: the 1-based number of the page being written
  // PAGE_TITLE: the page being written, the last one in the footer.
  const BasicPage<Unit>* page = nullptr;
  const BasicCollection<Unit>* collection = nullptr;  // PAGE_INDEX walks its pages
  PartPages<Unit>* partPages = nullptr;  // where set, PAGE_LABELS takes a part's pages from it
  OutputEncoding encoding = OutputEncoding::CLocale;
  WorkerPool* pool = nullptr;  // where a long PAGE_LABELS is made side by side
};
using ConversionState = BasicConversionState<char16_t>;
using ByteConversionState = BasicConversionState<unsigned char>;

// What became of one conversion. The skips are quiet by design; the failures are worth telling.
enum class ConversionResult {
  Converted,
  SkippedNoSource,   // nothing exists at the source path
  SkippedBigEndian,  // the source begins FE FF
  SkippedEmpty,      // nothing to convert
  SourceUnreadable,  // it exists but could not be opened or read, or does not fit in memory
  OutputNotWritable,
  WriteFailed,     // the output could not be written in full, or not renamed into place
  OutputIsSource,  // the output path names the source file itself
};

// What a conversion holds of a batch's memory, from Admission::Enter to Admission::Leave.
struct AdmissionTicket {
  unsigned threads = 1;  // the conversion may use this many threads
  bool alone = false;    // no other conversion runs meanwhile
  // For the admission alone: the conversion's share of what it shares out, whether it was counted
  // in it, and whether it held back others meanwhile.
  uint64_t share = 0;
  bool counted = false;
  bool heavy = false;
};

// Lets conversions side by side share memory: ConvertFile enters with the size its source has
// when its turn comes, before it opens it (one waiting holds no descriptor), and again where the
// opened source grew past it, before it allocates for it; it leaves once everything it allocated
// is freed.
// A conversion that ran out of memory beside others, or on threads of its own, enters once more
// with EnterAlone and is tried again on one thread: a source fails for memory only where it does
// not fit on its own.
class Admission {
 public:
  // May wait until a source of `sourceSize` bytes fits beside the conversions in flight.
  virtual AdmissionTicket Enter(uint64_t sourceSize) = 0;
  // Waits until no other conversion is in flight, and holds the others back until Leave.
  virtual AdmissionTicket EnterAlone(uint64_t sourceSize) = 0;
  virtual void Leave(const AdmissionTicket& ticket) = 0;

 protected:
  ~Admission() = default;
};

// The choices of one run, made by each deliverable at its edge.
struct ConversionOptions {
  OutputEncoding encoding = OutputEncoding::CLocale;
  // Above 1, a large source is decoded and rendered on that many threads; the output is byte for
  // byte what one thread writes.
  unsigned threads = 1;
  // The encoding of every source file: sniffed, or the one given (a run's "--from").
  SourceEncodingChoice from = SourceEncodingChoice::Detect;
  // From 1: a collection of more pictures is written as parts of this many each (core/parts.h),
  // committed together once all are written. 0: one page, whatever the count.
  uint64_t split = 0;
};

// What a conversion tells its caller beyond the result; each field is filled where its conversion
// got that far.
struct ConversionDetails {
  // Set by the caller that lists the page (an index): only then are its titles gathered, which
  // for a collection of many titled pictures take memory of their own.
  bool wantTitles = false;
  // Of a page that was written: its picture count, and the number and title of each picture that
  // has one, as HTML text in the output encoding (as PAGE_TITLE writes it); the titles only where
  // asked for.
  // The titles are kept one after another in one text, each marked by its end: a run may list
  // millions of them.
  struct Title {
    uint64_t picture = 0;
    uint64_t end = 0;  // in titleText
  };
  uint64_t pictureCount = 0;
  std::vector<Title> titles;
  std::string titleText;
  std::string_view TitleHtml(size_t i) const {
    const uint64_t begin = i == 0 ? 0 : titles[i - 1].end;
    return std::string_view(titleText).substr(begin, titles[i].end - begin);
  }
  uint64_t parts = 0;  // the pages written: 1 for one page, the part count for parts
  // Pictures per part, where there are parts.
  uint64_t partSize = 0;
  // Why a conversion failed (SourceUnreadable, OutputNotWritable, WriteFailed), as the system
  // said it of the failing call; None where nothing failed or the system gave no reason.
  platform::Failure reason;
  // A part from 2 on that the failure is about (the result tells what became of it); empty where
  // it is about the output itself.
  std::string failedPart;
};

// No exception leaves a conversion: running out of memory is SourceUnreadable, and its temporary
// output is removed.
ConversionResult ConvertFile(const TemplateSet& templates, const char* sourcePath,
                             const char* outputPath, const ConversionOptions& options,
                             ConversionDetails* details = nullptr);
// The same with as many threads as `admission` gives, once it lets the conversion in, in place of
// `options.threads`. `sourceSize`: the source's size as the caller's look found it, which it
// enters with; 0 where unknown, and the source's path is looked at for it.
ConversionResult ConvertFile(const TemplateSet& templates, const char* sourcePath,
                             const char* outputPath, const ConversionOptions& options,
                             Admission& admission, uint64_t sourceSize,
                             ConversionDetails* details = nullptr);

// Converts a source whose bytes are all in `content` (read from a stream, say), detected and
// decoded as a file of these bytes is, into `sink`; FILE_NAME is `fileName`. A sink that fails
// is WriteFailed; what it took so far stays there. As ConvertFile, it throws nothing.
ConversionResult ConvertBytes(const TemplateSet& templates, platform::FileContent content,
                              std::string_view fileName, Sink& sink,
                              const ConversionOptions& options,
                              ConversionDetails* details = nullptr);

// For tests only: called with each part's path (--split) once every part is written, just before
// they are put in place, so that a test can make a part's commit fail. Null unless a test sets it.
void SetPartCommitHook(void (*hook)(const char* partPath));

// Converts a multibyte text in `options.encoding`: at most `maxLength` bytes of it, fewer when a
// zero byte comes first; no byte beyond them is read. FILE_NAME is "from String". In the "C"
// locale form the text's bytes reach the page as they are (OutputEncoding::CLocaleBytes). As
// ConvertFile, it throws nothing.
ConversionResult ConvertText(const TemplateSet& templates, const char* outputPath, const char* text,
                             uint32_t maxLength, const ConversionOptions& options);

}  // namespace kvn
