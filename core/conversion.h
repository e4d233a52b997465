// One conversion, start to end: read and decode the source, cut it into pages, write the HTML.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvn {

// The values the template variables read; reset at the start of every conversion.
struct ConversionState {
  std::string_view fileName;  // FILE_NAME; points into the conversion's own storage
  uint64_t fileSize = 0;      // FILE_SIZE: the running size count of the page text
  uint64_t pageCount = 0;     // PAGE_COUNT
  uint64_t pageNum = 0;       // PAGE_NUM: the 1-based number of the page being written
};

// The process-wide conversion state of this deliverable.
extern ConversionState gConversionState;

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

ConversionResult ConvertFile(const char* sourcePath, const char* outputPath);

// Converts a zero-terminated multibyte text in the runtime encoding, at most `maxLength`
// characters of it; FILE_NAME is "from String".
ConversionResult ConvertText(const char* outputPath, const char* text, uint32_t maxLength);

}  // namespace kvn
