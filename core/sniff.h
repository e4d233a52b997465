// Which encoding a source is in: FF FE is UTF-16LE, FE FF UTF-16BE (which is skipped), EF BB BF
// UTF-8; an unmarked source is UTF-8 when it is well-formed UTF-8 throughout with at least one byte
// at or above 0x80, and code page 932 otherwise.
#pragma once

#include <cstddef>
#include <span>

namespace kvn {

// Utf16LeUnmarked only where a run says so (below): no sniff takes unmarked bytes for UTF-16LE.
enum class SourceEncoding { Utf16Le, Utf16Be, Utf8, Utf8Unmarked, CodePage932, Utf16LeUnmarked };

// The bytes of the mark a source in `encoding` begins with: 2, 3, or 0 for an unmarked one.
size_t MarkLength(SourceEncoding encoding);

// The encoding of every source of a run: sniffed, or as the user says.
enum class SourceEncodingChoice { Detect, CodePage932, Utf8, Utf16Le };

// A source in the encoding the user chose, by its first bytes (at least three where the source
// has them; every byte for Detect, as SniffEncoding): a mark at the start is skipped as a mark
// where it is that encoding's own (EF BB BF, FF FE); any other bytes, another encoding's mark among
// them, are text of that encoding.
SourceEncoding ChosenEncoding(SourceEncodingChoice choice, std::span<const unsigned char> head);

// The sniff over a source's bytes fed in order, in pieces of any size, so that a source is told
// without being held whole. It decides as soon as the bytes allow: at the mark, or, without one,
// at the first byte that is not well-formed UTF-8, which code page 932 art reaches within its
// first few characters (its full-width space, kana and symbols begin with bytes UTF-8 forbids
// there).
class EncodingSniff {
 public:
  // Takes the next bytes; false once the encoding is decided, when more bytes would not change it.
  bool Feed(std::span<const unsigned char> bytes);
  // The encoding, once every byte was fed or Feed returned false. Called once.
  SourceEncoding Finish();

 private:
  enum class Mark { Unknown, Found, None };

  void TellMark(bool atEnd);
  void FeedUtf8(std::span<const unsigned char> bytes);
  void CheckSequences(std::span<const unsigned char> bytes);

  unsigned char head_[3] = {};
  size_t headLength_ = 0;
  Mark mark_ = Mark::Unknown;
  SourceEncoding marked_ = SourceEncoding::CodePage932;
  // The last sequence fed, which the next bytes may go on with; at most four bytes long.
  unsigned char open_[4] = {};
  size_t openLength_ = 0;
  bool wellFormed_ = true;
  bool nonAscii_ = false;
};

// The encoding of a source whose bytes are all at hand.
SourceEncoding SniffEncoding(std::span<const unsigned char> bytes);

}  // namespace kvn
