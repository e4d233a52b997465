// Writes a generated collection for the benchmark: realistic art in any layout, or one of the
// pathological texts, in code page 932 or UTF-16LE, of about the size asked for.
//
//   kvn_make_collection <kind> <cp932|utf16> <bytes> <output> [seed]
//
// Kinds: plain split bracket control mojie list (art in that layout); long-line tiny-pages
// open-heading gt-run u0001-run line-breaks (the pathological texts); control-pages split-pages
// (the memory inputs: "\x02\x02\n" and "x\r\n[SPLIT]\r\n" repeated).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/art.h"
#include "core/cp932.h"

namespace {

using kvn::bench::ArtLine;
using kvn::bench::ArtUnit;
using kvn::bench::Picture;
using kvn::bench::Random;

// Writes units as the chosen encoding, through a buffer.
class Output {
 public:
  Output(FILE* file, bool utf16) : file_(file), utf16_(utf16) {
    if (utf16_) bytes_ += "\xFF\xFE";
  }
  ~Output() { Flush(); }
  void Unit(char16_t unit) {
    if (utf16_) {
      bytes_.push_back(static_cast<char>(unit & 0xFF));
      bytes_.push_back(static_cast<char>(unit >> 8));
    } else {
      const uint16_t code = kvn::cp932::Encode(unit);
      if (code == kvn::cp932::kRefused) {
        bytes_.push_back('?');
      } else {
        if (code >= 0x100) bytes_.push_back(static_cast<char>(code >> 8));
        bytes_.push_back(static_cast<char>(code & 0xFF));
      }
    }
    ++written_;
    if (bytes_.size() >= (1u << 20)) Flush();
  }
  void Text(std::u16string_view text) {
    for (char16_t unit : text) Unit(unit);
  }
  void Ascii(std::string_view text) {
    for (char c : text) Unit(static_cast<unsigned char>(c));
  }
  uint64_t size() const { return flushed_ + bytes_.size(); }

 private:
  void Flush() {
    std::fwrite(bytes_.data(), 1, bytes_.size(), file_);
    flushed_ += bytes_.size();
    bytes_.clear();
  }
  FILE* file_;
  bool utf16_;
  std::string bytes_;
  uint64_t flushed_ = 0;
  uint64_t written_ = 0;
};

int Usage() {
  std::fprintf(stderr, "usage: kvn_make_collection <kind> <cp932|utf16> <bytes> <output> [seed]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string_view kind = argv[1];
  const std::string_view encoding = argv[2];
  if (encoding != "cp932" && encoding != "utf16") return Usage();
  const uint64_t size = std::strtoull(argv[3], nullptr, 10);
  FILE* file = std::fopen(argv[4], "wb");
  if (file == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  Random random(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1);
  {
    Output out(file, encoding == "utf16");
    uint64_t number = 0;
    if (kind == "plain" || kind == "split" || kind == "bracket" || kind == "control" ||
        kind == "mojie" || kind == "list") {
      while (out.size() < size) Picture(out, random, kind, ++number);
    } else if (kind == "long-line") {
      while (out.size() < size) out.Unit(ArtUnit(random));
    } else if (kind == "tiny-pages") {
      while (out.size() < size) out.Ascii("[AA][t]\r\nx\r\n");
    } else if (kind == "open-heading") {
      out.Ascii("[AA][");
      while (out.size() < size) ArtLine(out, random);
    } else if (kind == "gt-run") {
      while (out.size() < size) out.Unit(u'>');
    } else if (kind == "u0001-run") {
      out.Ascii("a\x02\x02t\r\n");
      while (out.size() < size) out.Unit(u'\x01');
    } else if (kind == "line-breaks") {
      while (out.size() < size) out.Ascii("\r\n");
    } else if (kind == "control-pages") {
      while (out.size() < size) out.Ascii("\x02\x02\n");
    } else if (kind == "split-pages") {
      while (out.size() < size) out.Ascii("x\r\n[SPLIT]\r\n");
    } else {
      std::fclose(file);
      return Usage();
    }
  }
  if (std::fclose(file) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
