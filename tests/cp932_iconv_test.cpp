// Compares the codec with the system's iconv "CP932" on every single byte, every pair and every
// unit. The tables were generated from that converter, so this catches a table or decoder that
// drifted from it; where the codec's rules differ on purpose, the test says how.
#include "core/cp932.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#if __has_include(<iconv.h>)
#include <iconv.h>
#define KVN_HAVE_ICONV 1
#endif

namespace kvn::cp932 {
namespace {

#ifdef KVN_HAVE_ICONV

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The output when the whole input converts; nullopt when the converter refuses any of it.
  std::optional<std::string> Convert(const std::string& input) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string in = input;
    char out[16];
    char* inPtr = in.data();
    char* outPtr = out;
    size_t inLeft = in.size();
    size_t outLeft = sizeof(out);
    if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
      return std::nullopt;
    }
    return std::string(out, outPtr);
  }

 private:
  iconv_t cd_;
};

std::u16string Units(const std::string& utf16le) {
  std::u16string units;
  for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16le[i]) |
                                          static_cast<unsigned char>(utf16le[i + 1]) << 8));
  }
  return units;
}

std::u16string OurDecode(const std::string& bytes) {
  std::u16string out(bytes.size(), u'\0');
  out.resize(
      Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data()));
  return out;
}

std::string Hex(const std::u16string& units) {
  std::string text;
  char buffer[8];
  for (char16_t unit : units) {
    std::snprintf(buffer, sizeof(buffer), " U+%04X", static_cast<unsigned>(unit));
    text += buffer;
  }
  return text.empty() ? " (none)" : text;
}

bool IsLead(int b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Fails with the first mismatches only: one broken row must not flood the log.
void ExpectNone(const std::vector<std::string>& mismatches) {
  std::string shown;
  for (size_t i = 0; i < mismatches.size() && i < 20; ++i) shown += "\n  " + mismatches[i];
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches:" << shown;
}

// The single bytes that the codec maps although the system converter refuses them.
std::optional<char16_t> PassThroughUnit(int b) {
  switch (b) {
    case 0x80:
      return u'\u0080';
    case 0xA0:
      return u'\uf8f0';
    case 0xFD:
      return u'\uf8f1';
    case 0xFE:
      return u'\uf8f2';
    case 0xFF:
      return u'\uf8f3';
    default:
      return std::nullopt;
  }
}

#define KVN_REQUIRE_ICONV(converter) \
  if (!(converter).ok()) GTEST_SKIP() << "the system iconv has no \"CP932\" converter"

TEST(Cp932Iconv, DecodesEverySingleByteAsTheSystemDoes) {
  Iconv system("UTF-16LE", "CP932");
  KVN_REQUIRE_ICONV(system);
  std::vector<std::string> mismatches;
  for (int b = 0; b < 256; ++b) {
    const std::string bytes(1, static_cast<char>(b));
    const std::u16string ours = OurDecode(bytes);
    std::u16string expected;
    if (const auto converted = system.Convert(bytes)) {
      expected = Units(*converted);
    } else if (IsLead(b)) {
      expected = u"\u30fb";
    } else if (const auto unit = PassThroughUnit(b)) {
      expected = std::u16string(1, *unit);
    } else {
      mismatches.push_back("byte " + std::to_string(b) + ": refused by the system converter");
      continue;
    }
    if (ours != expected) {
      mismatches.push_back("byte " + std::to_string(b) + ": ours" + Hex(ours) + ", expected" +
                           Hex(expected));
    }
  }
  ExpectNone(mismatches);
}

// Every lead with every second byte: a pair the system decodes must decode alike, any other gives
// the codec's invalid-pair rule. The user area follows its linear layout whatever the system does.
TEST(Cp932Iconv, DecodesEveryPairAsTheSystemDoes) {
  Iconv system("UTF-16LE", "CP932");
  KVN_REQUIRE_ICONV(system);
  std::vector<std::string> mismatches;
  for (int lead = 0; lead < 256; ++lead) {
    if (!IsLead(lead)) continue;
    for (int second = 0; second < 256; ++second) {
      const std::string bytes = {static_cast<char>(lead), static_cast<char>(second)};
      const bool isTrail = (second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFC);
      std::u16string expected;
      if (lead >= 0xF0 && lead <= 0xF9 && isTrail) {
        const int column = second < 0x7F ? second - 0x40 : second - 0x80 + 63;
        expected = std::u16string(1, static_cast<char16_t>(0xE000 + (lead - 0xF0) * 188 + column));
      } else if (const auto converted = system.Convert(bytes)) {
        expected = Units(*converted);
      } else if (second >= 0x80 && second <= 0xFC) {
        expected = u"\u30fb";
      } else {
        expected = u"\u30fb" + OurDecode(std::string(1, static_cast<char>(second)));
      }
      const std::u16string ours = OurDecode(bytes);
      if (ours != expected) {
        char code[8];
        std::snprintf(code, sizeof(code), "%02X%02X", lead, second);
        mismatches.push_back(std::string(code) + ": ours" + Hex(ours) + ", expected" +
                             Hex(expected));
      }
    }
  }
  ExpectNone(mismatches);
}

// The codec encodes what the system encodes, except that it refuses the system's one-way best-fit
// characters (the code the system writes decodes to another character) and maps the pass-through
// units the system refuses.
TEST(Cp932Iconv, EncodesEveryUnitAsTheSystemDoes) {
  Iconv encoder("CP932", "UTF-16LE");
  Iconv decoder("UTF-16LE", "CP932");
  KVN_REQUIRE_ICONV(encoder);
  KVN_REQUIRE_ICONV(decoder);
  std::vector<std::string> mismatches;
  int bestFit = 0;
  for (int u = 0; u < 0x10000; ++u) {
    const char16_t unit = static_cast<char16_t>(u);
    const std::string utf16 = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    const std::optional<std::string> system = encoder.Convert(utf16);
    const uint16_t ours = Encode(unit);
    char label[40];
    std::snprintf(label, sizeof(label), "U+%04X: ours %04X, system ", static_cast<unsigned>(u),
                  static_cast<unsigned>(ours));
    std::string systemCode;
    if (system) {
      for (char c : *system) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned char>(c));
        systemCode += hex;
      }
    } else {
      systemCode = "refused";
    }

    if (ours == kRefused) {
      if (!system) continue;
      const auto back = decoder.Convert(*system);
      if (back && Units(*back) != std::u16string(1, unit)) {
        ++bestFit;
        continue;
      }
      mismatches.push_back(label + systemCode + " (round-trips there)");
      continue;
    }
    const bool passThrough = u == 0x80 || (u >= 0xF8F0 && u <= 0xF8F3);
    if (passThrough && !system) continue;
    const std::string ourBytes =
        ours < 0x100 ? std::string(1, static_cast<char>(ours))
                     : std::string{static_cast<char>(ours >> 8), static_cast<char>(ours & 0xFF)};
    if (!system || *system != ourBytes) mismatches.push_back(label + systemCode);
  }
  ExpectNone(mismatches);
  RecordProperty("best_fit_refused", bestFit);
}

#else  // no iconv

TEST(Cp932Iconv, ComparesWithTheSystemConverter) {
  GTEST_SKIP() << "no <iconv.h> on this platform: the comparison with the system's CP932 "
                  "converter runs only where iconv exists";
}

#endif

}  // namespace
}  // namespace kvn::cp932
