// Page text of units. Runs of ordinary characters go through the encoding table straight into the
// sink's buffer; only the few special ASCII characters and refused units leave the run.
#include "core/page_text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "core/cp932.h"
#include "core/html_escape.h"
#include "core/output_encoding.h"
#include "core/page_markup.h"
#include "core/utf16.h"
#include "core/utf8.h"

namespace kvn {
namespace {

// The plain rule of a run: encodes units from `position` until one is special or refused; returns
// the position reached.
uint64_t WriteOrdinaryRunPlain(Sink& sink, const uint16_t* table, const uint16_t* /*stores*/,
                               const char16_t* text, uint64_t position, uint64_t length,
                               uint64_t& added) {
  while (position < length) {
    char* const start = sink.Reserve(kPageChunk);
    char* out = start;
    char* const limit = start + kPageChunk - 1;  // room for a double-byte code
    bool stopped = false;
    while (position < length && out < limit) {
      const char16_t unit = text[position];
      const uint16_t code = table[unit];
      if (IsSpecial(unit) || code == kRefusedCode) {
        stopped = true;
        break;
      }
      out = PutCode(out, code);
      ++position;
    }
    const size_t written = static_cast<size_t>(out - start);
    sink.Commit(written);
    added += written;  // a code counts its bytes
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

// The run table of an encoding table, each built on first use.
const uint16_t* RunStoresOf(const uint16_t* table) {
  static const RunStores codePage932(cp932::EncodeTable());
  if (table == cp932::EncodeTable()) return codePage932.stores;
  if (table == EncodeTableOf(OutputEncoding::CLocaleBytes)) {
    static const RunStores cLocaleBytes(table);
    return cLocaleBytes.stores;
  }
  static const RunStores cLocale(EncodeTableOf(OutputEncoding::CLocale));
  return cLocale.stores;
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
    // Each unit writes at most one reference, so a chunk never overflows and the loop needs no
    // limit check; the last store may write one byte past the run, inside the chunk.
    char* const start = sink.Reserve(kPageChunk);
    char* out = start;
    const uint64_t end =
        position + std::min<uint64_t>(length - position, kPageChunk / kUnitReferenceLength - 1);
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
    // A code counts its bytes, a reference its fixed count.
    added += written - references * (kUnitReferenceLength - kReferenceCount);
    if (stopped) break;
  }
  return position;
}

// A unit that left the run and is none of the markup characters: an address, a scheme letter
// that begins none, or a unit the encoding cannot hold (a surrogate pair is one character, one
// reference, and each of its units still counts). Returns the position after what it wrote.
uint64_t WriteOtherUnit(Sink& sink, const uint16_t* table, const char16_t* text, uint64_t position,
                        uint64_t length, uint64_t& added) {
  const char16_t unit = text[position];
  if (IsSchemeLetter(unit)) {
    const uint64_t n = AddressLength(text, position, length);
    if (n == 0) {
      sink.Put(static_cast<char>(unit));
      added += 1;
      return position + 1;
    }
    WriteAddressLink(sink, unit, [&] { WriteAddressCopy(sink, table, text + position, n); });
    added += n;
    return position + n;
  }
  if (IsHighSurrogate(unit) && position + 1 < length && IsLowSurrogate(text[position + 1])) {
    WriteReference(sink, CombineSurrogates(unit, text[position + 1]));
    added += 2 * kReferenceCount;
    return position + 2;
  }
  WriteReference(sink, unit);
  added += kReferenceCount;
  return position + 1;
}

// A UTF-8 page: each unit as its UTF-8 bytes, counted as in code page 932 (`table`). The markup
// characters and the surrogates leave the run; a line of art needs no other branch.
uint64_t WriteUtf8Run(Sink& sink, const uint16_t* table, const uint16_t* /*stores*/,
                      const char16_t* text, uint64_t position, uint64_t length, uint64_t& added) {
  while (position < length) {
    char* const start = sink.Reserve(kPageChunk);
    char* out = start;
    // A unit outside a pair is at most three bytes.
    const uint64_t end = position + std::min<uint64_t>(length - position, kPageChunk / 3);
    bool stopped = false;
    for (; position < end; ++position) {
      const char16_t unit = text[position];
      if (IsSpecial(unit)) {
        if (IsSchemeLetter(unit) && !ColonWhereSchemeEnds(text, position, length)) {
          *out++ = static_cast<char>(unit);
          added += 1;
          continue;
        }
        stopped = true;
        break;
      }
      if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
        stopped = true;
        break;
      }
      out = PutUtf8(out, unit);
      added += CountOfCode(table[unit]);
    }
    sink.Commit(static_cast<size_t>(out - start));
    if (stopped) break;
  }
  return position;
}

// What left a UTF-8 run and is no markup character: an address, a scheme letter that begins none,
// or a surrogate: a pair is its character, a lone one U+FFFD, each counted as its references would
// be in code page 932.
uint64_t WriteOtherUnitUtf8(Sink& sink, const uint16_t* /*table*/, const char16_t* text,
                            uint64_t position, uint64_t length, uint64_t& added) {
  const char16_t unit = text[position];
  if (IsSchemeLetter(unit)) {
    const uint64_t n = AddressLength(text, position, length);
    if (n == 0) {
      sink.Put(static_cast<char>(unit));
      added += 1;
      return position + 1;
    }
    WriteAddressLink(sink, unit, [&] { WriteAddressCopyUtf8(sink, text + position, n); });
    added += n;
    return position + n;
  }
  char* const out = sink.Reserve(kLongestUtf8);
  if (IsHighSurrogate(unit) && position + 1 < length && IsLowSurrogate(text[position + 1])) {
    sink.Commit(
        static_cast<size_t>(PutUtf8(out, CombineSurrogates(unit, text[position + 1])) - out));
    added += 2 * kReferenceCount;
    return position + 2;
  }
  sink.Commit(static_cast<size_t>(PutUtf8(out, kReplacementCharacter) - out));
  added += kReferenceCount;
  return position + 1;
}

// Page text with either run writer; everything but the runs is shared.
template <auto WriteRun, auto WriteOther = WriteOtherUnit>
uint64_t WritePageTextWith(Sink& sink, const uint16_t* table, const char16_t* text,
                           uint64_t length) {
  const uint16_t* const stores = RunStoresOf(table);
  uint64_t added = 0;
  uint64_t position = 0;
  while (position < length) {
    position = WriteRun(sink, table, stores, text, position, length, added);
    if (position >= length) break;
    position = WriteLeftCharacter(sink, text, position, length, added, [&](uint64_t at) {
      return WriteOther(sink, table, text, at, length, added);
    });
  }
  return added;
}

}  // namespace

uint64_t WritePageText(Sink& sink, const uint16_t* table, const char16_t* text, uint64_t length) {
  return WritePageTextWith<WriteOrdinaryRun>(sink, table, text, length);
}

uint64_t WritePageTextPlain(Sink& sink, const uint16_t* table, const char16_t* text,
                            uint64_t length) {
  return WritePageTextWith<WriteOrdinaryRunPlain>(sink, table, text, length);
}

}  // namespace kvn

namespace kvn {

uint64_t WritePageTextUtf8(Sink& sink, const char16_t* text, uint64_t length) {
  return WritePageTextWith<WriteUtf8Run, WriteOtherUnitUtf8>(sink, cp932::EncodeTable(), text,
                                                             length);
}

uint64_t WritePageTextUtf8(Sink& sink, const unsigned char* text, uint64_t length) {
  // Whole: an address or a reply link may run across any cut.
  std::u16string units(static_cast<size_t>(length), u'\0');
  units.resize(cp932::Decode(text, static_cast<size_t>(length), units.data()));
  return WritePageTextUtf8(sink, units.data(), units.size());
}

}  // namespace kvn
