// UTF-8 decoding with U+FFFD replacement by maximal subparts.
#include "core/utf8.h"

#include <cstdint>

namespace kvn {
namespace {

// Decodes UTF-8 to UTF-16, reads a single character, or checks a whole buffer, with one rule table
// behind all three. The rule for a lead byte gives the sequence's length and its second byte's
// range; that range alone shuts out surrogates and values above U+10FFFF, so no loop tests the
// finished code point. On a broken sequence DecodeUtf8 writes a replacement and goes on, while the
// other two give up at once.
constexpr char16_t kReplacement = 0xFFFD;

// The range the second byte must fall in for a given lead byte; the later bytes are 80-BF.
struct LeadRule {
  uint8_t length;  // 0 for a byte that cannot begin a sequence
  uint8_t low;
  uint8_t high;
};

// ED must be tested before the E1-EF range, which contains it. C0 and C1 fall through to length 0,
// since they could only spell values below 0x80.
constexpr LeadRule RuleFor(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

}  // namespace

size_t DecodeUtf8(const unsigned char* bytes, size_t size, char16_t* out) {
  size_t in = 0;
  size_t written = 0;
  while (in < size) {
    const unsigned char lead = bytes[in];
    if (lead < 0x80) {
      out[written++] = lead;
      ++in;
      continue;
    }
    const LeadRule rule = RuleFor(lead);
    if (rule.length == 0) {
      out[written++] = kReplacement;
      ++in;
      continue;
    }
    // Keeps the lead's payload bits: for length 3 the mask is 0x0F, so E3 gives 3.
    uint32_t code = lead & (0xFF >> (rule.length + 1));
    size_t taken = 1;
    bool complete = true;
    for (; taken < rule.length; ++taken) {
      if (in + taken >= size) {
        complete = false;
        break;
      }
      const unsigned char next = bytes[in + taken];
      const unsigned char low = taken == 1 ? rule.low : 0x80;
      const unsigned char high = taken == 1 ? rule.high : 0xBF;
      // The offending byte is not counted in `taken`, so it is read again as a lead: E3 81 41
      // gives U+FFFD, then "A".
      if (next < low || next > high) {
        complete = false;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    in += taken;  // a broken sequence's maximal subpart is dropped as one U+FFFD
    if (!complete) {
      out[written++] = kReplacement;
    } else if (code >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      code -= 0x10000;
      out[written++] = static_cast<char16_t>(0xD800 + (code >> 10));
      out[written++] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out[written++] = static_cast<char16_t>(code);
    }
  }
  return written;
}

size_t Utf8CharacterAt(const unsigned char* bytes, size_t size, char32_t& codePoint) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  const LeadRule rule = RuleFor(lead);
  // Checked before the loop, which then reads without bounds tests; `codePoint` stays untouched on
  // every return of 0.
  if (rule.length == 0 || size < rule.length) return 0;
  char32_t code = lead & (0xFF >> (rule.length + 1));
  for (size_t k = 1; k < rule.length; ++k) {
    const unsigned char low = k == 1 ? rule.low : 0x80;
    const unsigned char high = k == 1 ? rule.high : 0xBF;
    if (bytes[k] < low || bytes[k] > high) return 0;
    code = (code << 6) | (bytes[k] & 0x3F);
  }
  codePoint = code;
  return rule.length;
}

bool IsNonAsciiUtf8(const unsigned char* bytes, size_t size) {
  bool nonAscii = false;
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    nonAscii = true;
    const LeadRule rule = RuleFor(lead);
    if (rule.length == 0 || size - i < rule.length) return false;
    if (bytes[i + 1] < rule.low || bytes[i + 1] > rule.high) return false;
    for (size_t k = 2; k < rule.length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += rule.length;
  }
  // Still false for empty or pure ASCII input.
  return nonAscii;
}

}  // namespace kvn
