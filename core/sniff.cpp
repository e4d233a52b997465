// Telling a source's encoding from its bytes, as they come.
#include "core/sniff.h"

#include <algorithm>
#include <cstddef>

#include "core/utf8.h"

namespace kvn {

namespace {

constexpr bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

size_t MarkLength(SourceEncoding encoding) {
  switch (encoding) {
    case SourceEncoding::Utf16Le:
    case SourceEncoding::Utf16Be:
      return 2;
    case SourceEncoding::Utf8:
      return 3;
    case SourceEncoding::Utf8Unmarked:
    case SourceEncoding::CodePage932:
    case SourceEncoding::Utf16LeUnmarked:
      break;
  }
  return 0;
}

SourceEncoding ChosenEncoding(SourceEncodingChoice choice, std::span<const unsigned char> head) {
  const auto startsWith = [&](std::span<const unsigned char> mark) {
    return head.size() >= mark.size() && std::equal(mark.begin(), mark.end(), head.begin());
  };
  static constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
  static constexpr unsigned char kUtf16LeMark[] = {0xFF, 0xFE};
  switch (choice) {
    case SourceEncodingChoice::Utf8:
      return startsWith(kUtf8Mark) ? SourceEncoding::Utf8 : SourceEncoding::Utf8Unmarked;
    case SourceEncodingChoice::Utf16Le:
      return startsWith(kUtf16LeMark) ? SourceEncoding::Utf16Le : SourceEncoding::Utf16LeUnmarked;
    case SourceEncodingChoice::Detect:
      return SniffEncoding(head);
    case SourceEncodingChoice::CodePage932:
      break;
  }
  return SourceEncoding::CodePage932;
}

bool EncodingSniff::Feed(std::span<const unsigned char> bytes) {
  if (mark_ == Mark::Found || (mark_ == Mark::None && !wellFormed_)) return false;
  const size_t toHead = std::min(bytes.size(), sizeof head_ - headLength_);
  std::copy_n(bytes.begin(), toHead, head_ + headLength_);
  headLength_ += toHead;
  if (mark_ == Mark::Unknown) TellMark(false);
  if (mark_ == Mark::Found) return false;
  // Whatever the mark turns out to be, the bytes so far are the text if it is none.
  if (wellFormed_) FeedUtf8(bytes);
  return mark_ == Mark::Unknown || wellFormed_;
}

SourceEncoding EncodingSniff::Finish() {
  if (mark_ == Mark::Unknown) TellMark(true);
  if (mark_ == Mark::Found) return marked_;
  // A sequence still open at the end is cut short.
  if (wellFormed_ && openLength_ > 0) CheckSequences({open_, openLength_});
  return wellFormed_ && nonAscii_ ? SourceEncoding::Utf8Unmarked : SourceEncoding::CodePage932;
}

void EncodingSniff::TellMark(bool atEnd) {
  if (headLength_ >= 2 && head_[0] == 0xFF && head_[1] == 0xFE) {
    mark_ = Mark::Found;
    marked_ = SourceEncoding::Utf16Le;
  } else if (headLength_ >= 2 && head_[0] == 0xFE && head_[1] == 0xFF) {
    mark_ = Mark::Found;
    marked_ = SourceEncoding::Utf16Be;
  } else if (headLength_ == 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF) {
    mark_ = Mark::Found;
    marked_ = SourceEncoding::Utf8;
  } else if (headLength_ == 3 || atEnd) {
    mark_ = Mark::None;
  }
}

// Sequences are checked whole where they lie. The bytes are cut before their last byte that is no
// continuation byte (0x80-0xBF), where a well-formed text never has a sequence open, so the pieces
// are well-formed exactly when the whole is; the sequence from the cut on waits for the next bytes.
void EncodingSniff::FeedUtf8(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return;
  size_t from = 0;
  if (openLength_ > 0) {
    // The open sequence takes the continuation bytes that go on with it, four bytes at the most.
    while (from < bytes.size() && IsContinuation(bytes[from]) && openLength_ < sizeof open_) {
      open_[openLength_++] = bytes[from++];
    }
    if (from == bytes.size()) return;
    CheckSequences({open_, openLength_});
    openLength_ = 0;
    if (!wellFormed_) return;
  }
  size_t start = bytes.size();  // of the last sequence
  while (start > from && IsContinuation(bytes[start - 1])) --start;
  // Continuation bytes that no sequence is open for, or a last sequence too long.
  if (start == from || bytes.size() - (start - 1) > sizeof open_) {
    wellFormed_ = false;
    return;
  }
  --start;
  CheckSequences(bytes.subspan(from, start - from));
  openLength_ = bytes.size() - start;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), openLength_, open_);
}

void EncodingSniff::CheckSequences(std::span<const unsigned char> bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b < 0x80; })) return;
  nonAscii_ = true;
  wellFormed_ = wellFormed_ && IsNonAsciiUtf8(bytes.data(), bytes.size());
}

SourceEncoding SniffEncoding(std::span<const unsigned char> bytes) {
  EncodingSniff sniff;
  sniff.Feed(bytes);
  return sniff.Finish();
}

}  // namespace kvn
