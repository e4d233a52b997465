// Page text rendering. Runs of ordinary characters go through the encoding table straight into
// the sink's buffer; only the few special ASCII characters and refused units leave the run.
#include "core/html_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "core/collection.h"
#include "core/conversion.h"
#include "core/cp932.h"
#include "core/html_text.h"
#include "core/layout_marks.h"
#include "core/runtime_encoding.h"
#include "core/templates.h"
#include "core/utf16.h"
#include "core/worker_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvn {
namespace {

// Units that may begin something other than their plain encoding.
constexpr std::array<bool, 128> kSpecial = [] {
  std::array<bool, 128> special{};
  for (char c : std::string_view("\0\n\r<>hHtT", 9)) special[static_cast<unsigned char>(c)] = true;
  return special;
}();

constexpr bool IsSpecial(char16_t unit) {
  return unit < 128 && kSpecial[unit];
}
constexpr bool IsDigit(char16_t unit) {
  return unit >= u'0' && unit <= u'9';
}
constexpr bool IsAddressEnd(char16_t unit) {
  return unit == 0 || unit == u' ' || (unit >= 0x09 && unit <= 0x0D);
}

constexpr size_t kChunk = 4096;

// The plain rule of a run: encodes units from `position` until one is special or refused; returns
// the position reached.
uint64_t WriteOrdinaryRunPlain(Sink& sink, const uint16_t* table, const uint16_t* /*stores*/,
                               const char16_t* text, uint64_t position, uint64_t length,
                               uint64_t& added) {
  while (position < length) {
    char* const start = sink.Reserve(kChunk);
    char* out = start;
    char* const limit = start + kChunk - 1;  // room for a double-byte code
    bool stopped = false;
    while (position < length && out < limit) {
      const char16_t unit = text[position];
      const uint16_t code = table[unit];
      if (IsSpecial(unit) || code == kRefusedCode) {
        stopped = true;
        break;
      }
      if (code >= 0x100) *out++ = static_cast<char>(code >> 8);
      *out++ = static_cast<char>(code & 0xFF);
      ++position;
    }
    const size_t written = static_cast<size_t>(out - start);
    sink.Commit(written);
    added += written;
    if (stopped) break;
  }
  return position;
}

// The same run without a branch per character: each unit's code is stored as its bytes in one
// 16-bit store and the pointer steps by 1 or 2. A single byte sits in the low half of the store;
// a double-byte code never stores below 0x100, since its trail byte is 0x40 or above.
constexpr uint16_t kLeavesRun = 0xFFFF;  // no code stores this way: no trail byte is 0xFF
static_assert(std::endian::native == std::endian::little, "stores are laid out little-endian");

struct RunStores {
  uint16_t stores[0x10000];
  explicit RunStores(const uint16_t* table) {
    for (uint32_t unit = 0; unit < 0x10000; ++unit) {
      const uint16_t code = table[unit];
      if (IsSpecial(static_cast<char16_t>(unit)) || code == kRefusedCode) {
        stores[unit] = kLeavesRun;
      } else {
        stores[unit] = code < 0x100 ? code : static_cast<uint16_t>(code >> 8 | code << 8);
      }
    }
  }
};

// The run table of the runtime encoding's table; there are two, each built on first use.
const uint16_t* RunStoresOf(const uint16_t* table) {
  static const RunStores codePage932(cp932::EncodeTable());
  if (table == cp932::EncodeTable()) return codePage932.stores;
  static const RunStores cLocale(table);
  return cLocale.stores;
}

// A unit the encoding cannot hold, outside a surrogate pair, as its reference: "&#x" and four
// lowercase hexadecimal digits and ";", the form WriteCodePointReference gives every such unit.
char* PutUnitReference(char* out, char16_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out[0] = '&';
  out[1] = '#';
  out[2] = 'x';
  out[3] = kHex[unit >> 12];
  out[4] = kHex[(unit >> 8) & 0xF];
  out[5] = kHex[(unit >> 4) & 0xF];
  out[6] = kHex[unit & 0xF];
  out[7] = ';';
  return out + 8;
}

constexpr bool IsSchemeLetter(char16_t unit) {
  return unit == u'h' || unit == u'H' || unit == u't' || unit == u'T';
}

// Whether the colon of "http://" (from an "h") or "ttp://" (from a "t") stands where an address
// beginning at `position` would have it.
inline bool ColonWhereSchemeEnds(const char16_t* text, uint64_t position, uint64_t length) {
  const uint64_t colon = position + ((text[position] | 0x20) == u'h' ? 4 : 3);
  return colon < length && text[colon] == u':';
}

uint64_t WriteOrdinaryRun(Sink& sink, const uint16_t* /*table*/, const uint16_t* stores,
                          const char16_t* text, uint64_t position, uint64_t length,
                          uint64_t& added) {
  while (position < length) {
    // Each unit writes at most eight bytes (a reference), so a chunk never overflows and the loop
    // needs no limit check; the last store may write one byte past the run, inside the chunk.
    char* const start = sink.Reserve(kChunk);
    char* out = start;
    const uint64_t end = position + std::min<uint64_t>(length - position, kChunk / 8 - 1);
    uint64_t references = 0;
    bool stopped = false;
    for (; position < end; ++position) {
      const char16_t unit = text[position];
      const uint16_t store = stores[unit];
      if (store == kLeavesRun) {
        // "h" and "t" begin an address only with its colon three or four units on; art is full
        // of them, so the others stay in the run as themselves.
        if (IsSchemeLetter(unit) && !ColonWhereSchemeEnds(text, position, length)) {
          *out++ = static_cast<char>(unit);
          continue;
        }
        // References stay in the run, most characters become one in the "C" locale; the special
        // characters and the surrogates (a pair is one reference) leave it.
        if (IsSpecial(unit) || IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
          stopped = true;
          break;
        }
        out = PutUnitReference(out, unit);
        ++references;
        continue;
      }
      std::memcpy(out, &store, sizeof store);
      out += 1 + (store > 0xFF);
    }
    const size_t written = static_cast<size_t>(out - start);
    sink.Commit(written);
    added += written - references;  // a reference counts 7 for its 8 bytes
    if (stopped) break;
  }
  return position;
}

// ">>" and `digitCount` digits: the link shows and targets the number without leading zeros.
template <typename Unit>
void WriteReplyLink(Sink& sink, const Unit* digits, uint64_t digitCount) {
  uint64_t first = 0;
  while (first + 1 < digitCount && digits[first] == u'0') ++first;
  auto writeNumber = [&] {
    for (uint64_t k = first; k < digitCount; ++k) sink.Put(static_cast<char>(digits[k]));
  };
  sink.PutRaw("<a href=\"#");
  writeNumber();
  sink.PutRaw("\">&gt;&gt;");
  writeNumber();
  sink.PutRaw("</a>");
}

// One copy of an address: HTML-escaped, and "?" for what the encoding cannot hold. Written in
// chunks straight into the sink's buffer, as ordinary runs are.
void WriteAddressCopy(Sink& sink, const uint16_t* table, const char16_t* address, uint64_t length) {
  static constexpr size_t kLongestEscape = 6;  // "&quot;"
  uint64_t k = 0;
  while (k < length) {
    char* const start = sink.Reserve(kChunk);
    char* out = start;
    char* const limit = start + kChunk - kLongestEscape;
    for (; k < length && out <= limit; ++k) {
      const char16_t unit = address[k];
      std::string_view escape;
      switch (unit) {
        case u'&':
          escape = "&amp;";
          break;
        case u'<':
          escape = "&lt;";
          break;
        case u'>':
          escape = "&gt;";
          break;
        case u'"':
          escape = "&quot;";
          break;
        default: {
          const uint16_t code = table[unit];
          if (code == kRefusedCode) {
            *out++ = '?';
          } else {
            if (code >= 0x100) *out++ = static_cast<char>(code >> 8);
            *out++ = static_cast<char>(code & 0xFF);
          }
          continue;
        }
      }
      out = std::copy(escape.begin(), escape.end(), out);
    }
    sink.Commit(static_cast<size_t>(out - start));
  }
}

// The length of the address that begins at `position`, or 0 when none begins there. An address
// starts "http://" or "ttp://" in any ASCII case and runs to white space, U+0000 or the end. Over
// code page 932 bytes `position` must begin a character; the end is found the same way, since no
// byte that ends an address is ever part of a pair.
template <typename Unit>
uint64_t AddressLength(const Unit* text, uint64_t position, uint64_t length) {
  static constexpr std::u16string_view kScheme = u"ttp://";
  const char16_t first = text[position];
  const uint64_t schemeStart = (first == u'h' || first == u'H') ? position + 1 : position;
  if (!MarkAt(text, length, schemeStart, kScheme)) return 0;
  uint64_t end = schemeStart + kScheme.size();
  while (end < length && !IsAddressEnd(text[end])) ++end;
  return end - position;
}

// The characters that mean something in page text and are ASCII in both forms of text: line
// breaks, "<", ">" with reply links, and U+0000. Writes the one at `position` and returns the
// position after it, or returns `position` when the unit there is none of them.
// Inlined: it runs once per line of art.
template <typename Unit>
[[gnu::always_inline]] inline uint64_t WriteMarkupCharacter(Sink& sink, const Unit* text,
                                                            uint64_t position, uint64_t length,
                                                            uint64_t& added) {
  switch (text[position]) {
    case u'\r':
      if (position + 1 < length && text[position + 1] == u'\n') ++position;
      [[fallthrough]];
    case u'\n':
      sink.PutRaw("<br>");
      added += 2;
      return position + 1;
    case u'<':
      sink.PutRaw("&lt;");
      added += 4;
      return position + 1;
    case u'>':
      if (position + 2 < length && text[position + 1] == u'>' && IsDigit(text[position + 2])) {
        uint64_t end = position + 2;
        while (end < length && IsDigit(text[end])) ++end;
        WriteReplyLink(sink, text + position + 2, end - position - 2);
        added += end - position;
        return end;
      }
      sink.PutRaw("&gt;");
      added += 4;
      return position + 1;
    case 0:
      added += 1;  // converts to the zero byte, which writes nothing
      return position + 1;
    default:
      return position;
  }
}

// An address as a link, "<a href=" and the address, with the "h" that "ttp://" leaves out, then
// the address as the link's text; `writeCopy` writes one copy of it.
template <typename WriteCopy>
void WriteAddressLink(Sink& sink, char16_t first, WriteCopy writeCopy) {
  sink.PutRaw("<a href=\"");
  if (first == u't' || first == u'T') sink.Put('h');
  writeCopy();
  sink.PutRaw("\">");
  writeCopy();
  sink.PutRaw("</a>");
}

// Page text with either run writer; everything but the runs is shared.
template <auto WriteRun>
uint64_t WritePageTextWith(Sink& sink, const char16_t* text, uint64_t length) {
  const uint16_t* const table = RuntimeEncodeTable();
  const uint16_t* const stores = RunStoresOf(table);
  uint64_t added = 0;
  uint64_t position = 0;
  while (position < length) {
    position = WriteRun(sink, table, stores, text, position, length, added);
    if (position >= length) break;
    if (const uint64_t next = WriteMarkupCharacter(sink, text, position, length, added);
        next != position) {
      position = next;
      continue;
    }
    const char16_t unit = text[position];
    switch (unit) {
      case u'h':
      case u'H':
      case u't':
      case u'T':
        if (const uint64_t n = AddressLength(text, position, length); n > 0) {
          WriteAddressLink(sink, unit, [&] { WriteAddressCopy(sink, table, text + position, n); });
          added += n;
          position += n;
        } else {
          sink.Put(static_cast<char>(unit));
          added += 1;
          ++position;
        }
        continue;
      default:
        // The encoding cannot hold it. A surrogate pair is one character, one reference; each of
        // its units still counts 7.
        if (IsHighSurrogate(unit) && position + 1 < length && IsLowSurrogate(text[position + 1])) {
          WriteCodePointReference(sink, CombineSurrogates(unit, text[position + 1]));
          added += 14;
          position += 2;
          continue;
        }
        WriteCodePointReference(sink, unit);
        added += 7;
        ++position;
        continue;
    }
  }
  return added;
}

// ---- Code page 932 bytes, rendered without decoding them ----
//
// Where the output is code page 932 too, a character whose bytes are what encoding its unit gives
// back is its own output: a run of such characters is copied as it stands, and counts one per
// byte, as its codes would. Only the characters that mean something here (CR, LF, "<", ">", ":"
// and the zero byte, every one a byte below 0x40, which is never part of a pair) and the few
// codes that do not come back as themselves leave the run and take the rule of their unit.
// Addresses are found at their "://", whose "ttp" or "http" the run has passed over.

// A character's place in a run, by its first byte and the byte after it: its width while it stays
// in the run, 0 where it leaves it. For the block scan the pairs are also kept by the two bytes as
// they lie, one little-endian word: 1 where the pair leaves the run.
struct ByteSteps {
  uint8_t steps[256][256];
  uint8_t pairLeaves[256 * 256];

  ByteSteps() {
    const uint16_t* const table = cp932::EncodeTable();
    for (int first = 0; first < 256; ++first) {
      // Only a lead byte's character depends on the byte after it.
      const unsigned char probe[2] = {static_cast<unsigned char>(first), 0x80};
      const bool lead = cp932::CharacterWidth(probe, 2, 0) == 2;
      for (int next = 0; next < (lead ? 256 : 1); ++next) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(first),
                                        static_cast<unsigned char>(next)};
        const size_t width = cp932::CharacterWidth(bytes, 2, 0);
        char16_t unit = 0;
        cp932::DecodePlain(bytes, width, &unit);
        const uint16_t code = table[unit];
        const uint16_t own = width == 2 ? static_cast<uint16_t>(first << 8 | next) : bytes[0];
        // "h" and "t" stay: an address is found at its colon.
        const bool letter = unit == u'h' || unit == u'H' || unit == u't' || unit == u'T';
        const bool stays = code == own && (letter || !IsSpecial(unit)) && unit != u':';
        steps[first][next] = stays ? static_cast<uint8_t>(width) : 0;
        pairLeaves[first | next << 8] = !(stays && width == 2);
      }
      if (!lead) {
        std::memset(steps[first] + 1, steps[first][0], 255);
        for (int next = 0; next < 256; ++next) pairLeaves[first | next << 8] = 1;
      }
    }
  }

  // 1 when the pair at `bytes` leaves a run, else 0.
  uint8_t PairLeaves(const unsigned char* bytes) const {
    uint16_t word;
    std::memcpy(&word, bytes, sizeof word);
    return pairLeaves[word];
  }
};

const ByteSteps& ByteStepTable() {
  static const ByteSteps table;
  return table;
}

// The plain rule of a run of bytes: from `position`, which begins a character, to the first
// character that leaves it, or `length`.
uint64_t ByteRunEndPlain(const ByteSteps& table, const unsigned char* text, uint64_t position,
                         uint64_t length) {
  const auto& steps = table.steps;
  while (position < length) {
    const uint8_t step = steps[text[position]][position + 1 < length ? text[position + 1] : 0];
    if (step == 0) break;
    position += step;
  }
  return position;
}

#if defined(__SSE2__)
// Bytes of a 16-byte block from `low` to `high`, as a mask.
inline uint32_t InRange(__m128i v, unsigned char low, unsigned char high) {
  const __m128i above = _mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(high)));
  const __m128i below = _mm_subs_epu8(_mm_set1_epi8(static_cast<char>(low)), v);
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(above, below), _mm_setzero_si128())));
}

// The bytes that leave a run whatever stands around them.
inline uint32_t SpecialBytes(__m128i v) {
  const __m128i a =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  const __m128i b =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  const __m128i c =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), c)));
}
#endif

// The same, 64 bytes at a time where the machine allows. A block's lead bytes (0x81-0x9F,
// 0xE0-0xFC) are paired by their runs: in a run of them that begins a character, every second
// byte is a trail, and so is the byte after a run of odd length. That gives every character's
// start without a step per character; only each pair's code is then looked up. A block is
// classified once for all the runs in it: every character that leaves a run ends on a byte that
// no pair can take for its trail, so the starts found for the block still hold after it.
class ByteRunEnds {
 public:
  ByteRunEnds(const unsigned char* text, uint64_t length)
      : table_(ByteStepTable()), text_(text), length_(length) {}

  // The end of the run from `position`, which begins a character.
  uint64_t From(uint64_t position) {
#if defined(__SSE2__)
    uint64_t trailFirst = 0;  // 1 when the block's first byte is the trail of a pair before it
    if (position >= blockStart_ && position - blockStart_ < 64) {
      const uint64_t ahead = stops_ & (~uint64_t{0} << (position - blockStart_));
      if (ahead != 0) return blockStart_ + static_cast<uint64_t>(std::countr_zero(ahead));
      position = blockStart_ + 64;
      trailFirst = carry_;
    }
    // The byte after a block is read for the pair that may end there.
    while (length_ - position > 64) {
      Classify(position, trailFirst);
      if (stops_ != 0) return blockStart_ + static_cast<uint64_t>(std::countr_zero(stops_));
      position += 64;
      trailFirst = carry_;
    }
    position += trailFirst;  // that pair was checked with its block
#endif
    return ByteRunEndPlain(table_, text_, position, length_);
  }

 private:
#if defined(__SSE2__)
  void Classify(uint64_t start, uint64_t trailFirst) {
    constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
    const ByteSteps& table = table_;
    const unsigned char* const block = text_ + start;
    uint64_t leadCapable = 0;
    uint64_t special = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
      leadCapable |= uint64_t{InRange(v, 0x81, 0x9F) | InRange(v, 0xE0, 0xFC)} << (16 * k);
      special |= uint64_t{SpecialBytes(v)} << (16 * k);
    }
    const uint64_t runs = leadCapable & ~trailFirst;
    const uint64_t runStarts = runs & ~(runs << 1);
    // Adding a run's start bit clears the run and sets the byte after it: for the runs that
    // begin on an even byte, this marks each run and the byte after it.
    const uint64_t evenRuns = (runs + (runStarts & ~kOddBits)) ^ runs;
    const uint64_t trails =
        ((runs << 1) & ((evenRuns & kOddBits) | (~evenRuns & ~kOddBits))) | trailFirst;
    const uint64_t pairs = leadCapable & ~trails;
    // Nearly every pair stays: the pairs are looked up once for any that leaves, and only then
    // one by one for where.
    uint64_t stops = special;
    unsigned leaves = 0;
    for (uint64_t left = pairs; left != 0; left &= left - 1) {
      leaves |= table.PairLeaves(block + std::countr_zero(left));
    }
    if (leaves != 0) {
      for (uint64_t left = pairs; left != 0; left &= left - 1) {
        const auto at = static_cast<uint64_t>(std::countr_zero(left));
        stops |= uint64_t{table.PairLeaves(block + at)} << at;
      }
    }
    blockStart_ = start;
    stops_ = stops;
    carry_ = pairs >> 63;  // the last byte begins a pair
  }

  uint64_t blockStart_ = ~uint64_t{0};
  uint64_t stops_ = 0;
  uint64_t carry_ = 0;
#endif
  const ByteSteps& table_;
  const unsigned char* text_;
  uint64_t length_;
};

// Where an address whose "://" begins at `colon` starts, or `colon` when none does. The run that
// reached the colon began at `runStart`; the scheme's letters lie in it, since none of them leaves
// a run, and the first character that begins one is where the writer of units finds it.
uint64_t AddressStartAt(const unsigned char* text, uint64_t runStart, uint64_t colon,
                        uint64_t length) {
  for (const uint64_t back : {4, 3}) {
    if (colon < runStart + back) continue;
    const uint64_t start = colon - back;
    if (AddressLength(text, start, length) > 0 && cp932::StartsCharacter(text, runStart, start)) {
      return start;
    }
  }
  return colon;
}

// One copy of an address of bytes, decoded a piece at a time; returns its units.
uint64_t WriteAddressBytes(Sink& sink, const uint16_t* table, const unsigned char* address,
                           uint64_t length) {
  return cp932::DecodeInPieces(address, length, [&](const char16_t* units, size_t count) {
    WriteAddressCopy(sink, table, units, count);
  });
}

// The plain rule's runs, for the same loop as the block scan.
class PlainByteRunEnds {
 public:
  PlainByteRunEnds(const unsigned char* text, uint64_t length)
      : table_(ByteStepTable()), text_(text), length_(length) {}
  uint64_t From(uint64_t position) const {
    return ByteRunEndPlain(table_, text_, position, length_);
  }

 private:
  const ByteSteps& table_;
  const unsigned char* text_;
  uint64_t length_;
};

// Copies the bytes from `from` to `to` into the sink. A short run, as most are, is copied as one
// fixed block where the text goes on that far: the bytes past `to` land in room that is not
// committed.
inline void CopyRun(Sink& sink, const unsigned char* text, uint64_t from, uint64_t to,
                    uint64_t length) {
  constexpr size_t kBlock = 64;
  const auto* const bytes = reinterpret_cast<const char*>(text + from);
  const auto count = static_cast<size_t>(to - from);
  if (count <= kBlock && length - from >= kBlock) {
    std::memcpy(sink.Reserve(kBlock), bytes, kBlock);
    sink.Commit(count);
    return;
  }
  sink.PutRaw(std::string_view(bytes, count));
}

template <typename RunEnds>
uint64_t WritePageBytesWith(Sink& sink, const unsigned char* text, uint64_t length) {
  const uint16_t* const table = cp932::EncodeTable();
  RunEnds runEnds(text, length);
  uint64_t added = 0;
  uint64_t position = 0;
  while (position < length) {
    const uint64_t end = runEnds.From(position);
    const uint64_t copyEnd =
        end < length && text[end] == ':' ? AddressStartAt(text, position, end, length) : end;
    CopyRun(sink, text, position, copyEnd, length);
    added += copyEnd - position;
    position = copyEnd;
    if (position >= length) break;

    if (position < end) {
      const uint64_t n = AddressLength(text, position, length);
      uint64_t units = 0;
      WriteAddressLink(sink, text[position],
                       [&] { units = WriteAddressBytes(sink, table, text + position, n); });
      added += units;
      position += n;
      continue;
    }
    if (const uint64_t next = WriteMarkupCharacter(sink, text, position, length, added);
        next != position) {
      position = next;
      continue;
    }
    switch (text[position]) {
      case ':':
        sink.Put(':');
        added += 1;
        ++position;
        continue;
      default: {
        // A code that does not come back as itself: its unit's code, or a reference.
        const size_t width = cp932::CharacterWidth(text, length, position);
        char16_t unit = 0;
        cp932::Decode(text + position, width, &unit);
        const uint16_t code = table[unit];
        if (code == kRefusedCode) {
          WriteCodePointReference(sink, unit);
          added += 7;
        } else {
          if (code >= 0x100) sink.Put(static_cast<char>(code >> 8));
          sink.Put(static_cast<char>(code & 0xFF));
          added += code >= 0x100 ? 2 : 1;
        }
        position += width;
        continue;
      }
    }
  }
  return added;
}

}  // namespace

uint64_t WritePageText(Sink& sink, const char16_t* text, uint64_t length) {
  return WritePageTextWith<WriteOrdinaryRun>(sink, text, length);
}

uint64_t WritePageTextPlain(Sink& sink, const char16_t* text, uint64_t length) {
  return WritePageTextWith<WriteOrdinaryRunPlain>(sink, text, length);
}

uint64_t WritePageText(Sink& sink, const unsigned char* text, uint64_t length) {
  if (RuntimeEncodeTable() != cp932::EncodeTable()) return WritePageTextDecoded(sink, text, length);
  return WritePageBytesWith<ByteRunEnds>(sink, text, length);
}

uint64_t WritePageTextByteRunsPlain(Sink& sink, const unsigned char* text, uint64_t length) {
  return WritePageBytesWith<PlainByteRunEnds>(sink, text, length);
}

uint64_t WritePageTextDecoded(Sink& sink, const unsigned char* text, uint64_t length) {
  std::u16string units(static_cast<size_t>(length), u'\0');
  units.resize(cp932::Decode(text, static_cast<size_t>(length), units.data()));
  return WritePageTextPlain(sink, units.data(), units.size());
}

namespace {

// The pages and the footer, which shows the last page's title.
template <typename Unit>
void WritePages(Sink& sink, const TemplateSet& templates, const Collection& collection,
                ConversionState& state) {
  // The page must outlive the footer, which shows the last page's title.
  BasicPage<Unit> last;
  ForEachPageOf<Unit>(collection, [&](const BasicPage<Unit>& page) {
    last = page;
    ++state.pageNum;
    SetPage(state, &last);
    WriteSegments(sink, templates.pageHeader, state);
    state.fileSize += WritePageText(sink, page.text, page.textLength);
    WriteSegments(sink, templates.pageFooter, state);
  });
  WriteSegments(sink, templates.footer, state);
}

}  // namespace

void WriteDocument(Sink& sink, const TemplateSet& templates, const Collection& collection,
                   ConversionState& state) {
  state.pageNum = 0;
  SetPage(state, static_cast<const Page*>(nullptr));
  state.collection = &collection;
  WriteSegments(sink, templates.header, state);
  if (collection.bytes != nullptr) {
    WritePages<unsigned char>(sink, templates, collection, state);
  } else {
    WritePages<char16_t>(sink, templates, collection, state);
  }
  SetPage(state, static_cast<const Page*>(nullptr));
  state.collection = nullptr;
}

namespace {

// Pages rendered apart: their texts one after another, where each ends, and each size count. Or
// one piece of a long page, which may open or close it (then its page header or footer goes with
// it) or neither.
template <typename Unit>
struct RenderedBatch {
  std::vector<BasicPage<Unit>> pages;
  std::vector<size_t> ends;
  std::vector<uint64_t> counts;
  std::string bytes;
  uint64_t units = 0;
  bool opens = true;
  bool closes = true;
  std::future<void> done;

  void Clear() {
    pages.clear();
    ends.clear();
    counts.clear();
    bytes.clear();  // the capacities stay, so batches reuse their memory
    units = 0;
    opens = closes = true;
  }
};

// Collects what a worker renders.
class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& bytes) : bytes_(bytes) {}

 private:
  bool Accept(const char* data, size_t size) override {
    bytes_.append(data, size);
    return true;
  }
  std::string& bytes_;
};

// Renders the batch's page texts; with `templates`, their page headers and footers too, for the
// pages numbered from `state.pageNum` + 1 on (for a piece that does not open its page, the number
// of its page).
template <typename Unit>
void RenderBatch(RenderedBatch<Unit>& batch, const TemplateSet* templates, ConversionState state) {
  StringSink sink(batch.bytes);
  for (const BasicPage<Unit>& page : batch.pages) {
    if (templates != nullptr) {
      SetPage(state, &page);
      if (batch.opens) {
        ++state.pageNum;
        WriteSegments(sink, templates->pageHeader, state);
      }
    }
    batch.counts.push_back(WritePageText(sink, page.text, page.textLength));
    if (templates != nullptr && batch.closes) WriteSegments(sink, templates->pageFooter, state);
    sink.Flush();
    batch.ends.push_back(batch.bytes.size());
  }
}

// Whether a page template writes the same bytes wherever it is written: it reads neither the
// running size count nor the clock.
bool WritesAlike(const SegmentList& segments) {
  return !segments.Uses(FILE_SIZE) && !segments.Uses(TIME);
}

// A batch goes to a worker once it holds this many units or pages; small enough that the batches
// in flight stay within a few megabytes per thread.
constexpr uint64_t kBatchUnits = 256 * 1024;
constexpr size_t kBatchPages = 4096;

// A page longer than a batch is cut after a line end into pieces of about a batch each, so that it
// is rendered side by side too and never held whole in memory: no rendering crosses a line end, so
// the pieces write what the page writes. A piece that cannot be cut within this many units (one
// long line) is written on the caller's thread, straight into the sink.
constexpr uint64_t kLongestPiece = 4 * kBatchUnits;

// Where the piece of `text` from `start` ends: after the first line end at or past a batch's
// length from it, or at the end of the text.
template <typename Unit>
uint64_t PieceEnd(const Unit* text, uint64_t start, uint64_t length) {
  if (length - start <= kBatchUnits) return length;
  const Unit* const from = text + start + kBatchUnits;
  const Unit* const lineFeed = std::find(from, text + length, static_cast<Unit>('\n'));
  return lineFeed == text + length ? length : static_cast<uint64_t>(lineFeed - text) + 1;
}

template <typename Unit>
void WritePages(Sink& sink, const TemplateSet& templates, const Collection& collection,
                ConversionState& state, WorkerPool& pool) {
  // A ring of batches: the oldest is stitched in before its slot takes new pages.
  std::vector<RenderedBatch<Unit>> ring(2 * size_t{pool.threads()} + 2);
  // However the writing ends (a worker out of memory, say), no worker is left using the ring.
  struct WaitForRing {
    std::vector<RenderedBatch<Unit>>& ring;
    ~WaitForRing() {
      for (RenderedBatch<Unit>& batch : ring) {
        if (batch.done.valid()) batch.done.wait();
      }
    }
  } waitForRing{ring};
  size_t filling = 0;  // the slot taking pages
  size_t oldest = 0;   // the oldest slot handed to a worker and not yet stitched
  size_t inFlight = 0;
  BasicPage<Unit> last;
  // Page templates that write alike are written by the workers beside the page texts; the others
  // are written here, in order, as the serial writer does.
  const bool templatesApart =
      WritesAlike(templates.pageHeader) && WritesAlike(templates.pageFooter);
  uint64_t pagesHandedOver = 0;
  auto stitchOldest = [&] {
    RenderedBatch<Unit>& batch = ring[oldest];
    batch.done.get();
    if (templatesApart) {
      // Already in their text-mode form: the worker's sink made each LF a CR LF.
      sink.PutBlock(batch.bytes);
      for (const uint64_t count : batch.counts) state.fileSize += count;
      if (batch.opens) state.pageNum += batch.pages.size();
      if (!batch.pages.empty()) last = batch.pages.back();
      SetPage(state, &last);
      batch.Clear();
      oldest = (oldest + 1) % ring.size();
      --inFlight;
      return;
    }
    size_t start = 0;
    for (size_t k = 0; k < batch.pages.size(); ++k) {
      last = batch.pages[k];
      SetPage(state, &last);
      if (batch.opens) {
        ++state.pageNum;
        WriteSegments(sink, templates.pageHeader, state);
      }
      sink.PutRaw(std::string_view(batch.bytes).substr(start, batch.ends[k] - start));
      state.fileSize += batch.counts[k];
      if (batch.closes) WriteSegments(sink, templates.pageFooter, state);
      start = batch.ends[k];
    }
    batch.Clear();
    oldest = (oldest + 1) % ring.size();
    --inFlight;
  };
  auto handOver = [&] {
    RenderedBatch<Unit>& batch = ring[filling];
    ConversionState pageState = state;
    pageState.pageNum = pagesHandedOver;
    if (batch.opens) pagesHandedOver += batch.pages.size();
    const TemplateSet* const pageTemplates = templatesApart ? &templates : nullptr;
    batch.done = pool.Submit(
        [&batch, pageTemplates, pageState] { RenderBatch(batch, pageTemplates, pageState); });
    ++inFlight;
    filling = (filling + 1) % ring.size();
    if (inFlight == ring.size()) stitchOldest();
  };
  auto writeLongPage = [&](const BasicPage<Unit>& page) {
    for (uint64_t start = 0; start < page.textLength;) {
      const uint64_t end = PieceEnd(page.text, start, page.textLength);
      BasicPage<Unit> piece = page;
      piece.text = page.text + start;
      piece.textLength = end - start;
      const bool opens = start == 0;
      const bool closes = end == page.textLength;
      start = end;
      if (piece.textLength <= kLongestPiece) {
        RenderedBatch<Unit>& batch = ring[filling];
        batch.pages.push_back(piece);
        batch.units = piece.textLength;
        batch.opens = opens;
        batch.closes = closes;
        handOver();
        continue;
      }
      while (inFlight > 0) stitchOldest();
      last = piece;
      SetPage(state, &last);
      if (opens) {
        ++state.pageNum;
        ++pagesHandedOver;
        WriteSegments(sink, templates.pageHeader, state);
      }
      state.fileSize += WritePageText(sink, piece.text, piece.textLength);
      if (closes) WriteSegments(sink, templates.pageFooter, state);
    }
  };
  ForEachPageOf<Unit>(collection, [&](const BasicPage<Unit>& page) {
    if (page.textLength > kBatchUnits) {
      if (!ring[filling].pages.empty()) handOver();
      writeLongPage(page);
      return;
    }
    RenderedBatch<Unit>& batch = ring[filling];
    batch.pages.push_back(page);
    batch.units += page.textLength;
    if (batch.units >= kBatchUnits || batch.pages.size() >= kBatchPages) handOver();
  });
  if (!ring[filling].pages.empty()) handOver();
  while (inFlight > 0) stitchOldest();
  WriteSegments(sink, templates.footer, state);
}

}  // namespace

void WriteDocument(Sink& sink, const TemplateSet& templates, const Collection& collection,
                   ConversionState& state, WorkerPool& pool) {
  state.pageNum = 0;
  SetPage(state, static_cast<const Page*>(nullptr));
  state.collection = &collection;
  WriteSegments(sink, templates.header, state);
  if (collection.bytes != nullptr) {
    WritePages<unsigned char>(sink, templates, collection, state, pool);
  } else {
    WritePages<char16_t>(sink, templates, collection, state, pool);
  }
  SetPage(state, static_cast<const Page*>(nullptr));
  state.collection = nullptr;
}

}  // namespace kvn
