// Realistic character art for the benchmarks: full-width spaces and line symbols, kana, kanji,
// half-width kana and ASCII mixed at random, with reply references, addresses and the marks of
// each layout. `Out` takes units one by one (Unit) and ASCII text (Ascii).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvn::bench {

// A small, fixed generator, so that every run of the benchmark sees the same files.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 16);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t state_;
};

// What art is made of: mostly full-width spaces and line symbols, then kana, kanji, half-width
// kana and ASCII, as in the collections users keep.
inline constexpr std::u16string_view kSymbols =
    u"　　　　　　／＼｜＿￣∧∨・´｀∀ωノヽ丶从（）⌒⊂⊃≡＝─━│┃○●◎◇□■△▽";
inline constexpr std::u16string_view kKanji =
    u"日本語漢字人物言葉山川田中心手目口足空気雨雪花鳥風月";
inline constexpr std::string_view kAscii =
    " .,:;'`-_=|/\\()[]{}!?*+ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

inline char16_t ArtUnit(Random& random) {
  const uint32_t roll = random.Below(100);
  if (roll < 45) return kSymbols[random.Below(static_cast<uint32_t>(kSymbols.size()))];
  if (roll < 60) return static_cast<char16_t>(0x3041 + random.Below(0x53));  // hiragana
  if (roll < 70) return static_cast<char16_t>(0x30A1 + random.Below(0x56));  // katakana
  if (roll < 77) return kKanji[random.Below(static_cast<uint32_t>(kKanji.size()))];
  if (roll < 82) return static_cast<char16_t>(0xFF61 + random.Below(0x3F));  // half-width kana
  return static_cast<unsigned char>(kAscii[random.Below(static_cast<uint32_t>(kAscii.size()))]);
}

template <typename Out>
void ArtLine(Out& out, Random& random) {
  const uint32_t width = 8 + random.Below(60);
  for (uint32_t k = 0; k < width; ++k) {
    const uint32_t roll = random.Below(1000);
    if (roll == 0) {
      out.Ascii(">>" + std::to_string(1 + random.Below(2000)) + " ");
    } else if (roll == 1) {
      out.Ascii(random.Below(2) ? "http://example.com/aa/" : "ttp://example.jp/");
      out.Ascii(std::to_string(random.Below(100000)) + " ");
    } else if (roll == 2) {
      out.Ascii(random.Below(2) ? "<" : ">");
    } else {
      out.Unit(ArtUnit(random));
    }
  }
  out.Ascii("\r\n");
}

template <typename Out>
void Title(Out& out, Random& random, uint64_t number) {
  out.Ascii("AA ");
  out.Ascii(std::to_string(number));
  out.Unit(u' ');
  for (uint32_t k = random.Below(6); k > 0; --k) out.Unit(kKanji[random.Below(kKanji.size())]);
}

// One picture in the given layout: its heading, its lines and its closing line.
template <typename Out>
void Picture(Out& out, Random& random, std::string_view layout, uint64_t number) {
  if (layout == "bracket") {
    out.Ascii("[AA][");
    Title(out, random, number);
    out.Ascii("]\r\n");
  } else if (layout == "mojie" || layout == "list") {
    out.Ascii(layout == "mojie" ? "[MojieName=" : "[ListName=");
    Title(out, random, number);
    out.Ascii("]\r\n");
  }
  const uint32_t lines = 4 + random.Below(24);
  for (uint32_t k = 0; k < lines; ++k) ArtLine(out, random);
  if (layout == "split") {
    out.Ascii("[SPLIT]\r\n");
  } else if (layout == "mojie" || layout == "list") {
    out.Ascii("[END]\r\n");
  } else if (layout == "control") {
    out.Ascii("\x02\x02");
    Title(out, random, number);
    out.Ascii("\r\n");
  }
}

}  // namespace kvn::bench
