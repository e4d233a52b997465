// Helpers shared by the tests.
#include "tests/test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kvn::test {
namespace {

// One table serves both directions: Parse looks a name up to get its unit, and Show looks a unit
// up to get its name.
struct Name {
  std::string_view name;
  char16_t unit;
};
constexpr Name kNames[] = {{"CR", 0x0D}, {"LF", 0x0A}, {"1", 0x01},   {"2", 0x02},
                           {"Q", 0x22},  {"SP", 0x20}, {"NUL", 0x00}, {"TAB", 0x09}};

// Hands put one unit at a time, left to right. A group with an unknown name or no closing brace is
// no error: its opening brace goes out as itself and the scan goes on at the next character, so
// "{x}" gives three units.
template <typename Out>
void Parse(std::string_view notation, Out put) {
  for (size_t i = 0; i < notation.size();) {
    if (notation[i] == '{') {
      const size_t close = notation.find('}', i);
      if (close != std::string_view::npos) {
        const std::string_view name = notation.substr(i + 1, close - i - 1);
        bool known = false;
        if (name.substr(0, 2) == "U+") {
          // Throws when no hex digit follows the prefix. The cast keeps 16 bits, so a character
          // above U+FFFF has to be written as two surrogate groups.
          put(static_cast<char16_t>(std::stoul(std::string(name.substr(2)), nullptr, 16)));
          known = true;
        }
        for (const Name& n : kNames) {
          if (!known && n.name == name) {
            put(n.unit);
            known = true;
          }
        }
        if (known) {
          i = close + 1;
          continue;
        }
      }
    }
    // Going through unsigned char keeps byte 0xE9 as unit 0x00E9; a signed char would be extended
    // to 0xFFE9.
    put(static_cast<unsigned char>(notation[i]));
    ++i;
  }
}

}  // namespace

std::u16string Units(std::string_view notation) {
  std::u16string units;
  Parse(notation, [&](char16_t unit) { units.push_back(unit); });
  return units;
}

std::string Bytes(std::string_view notation) {
  std::string bytes;
  // Only the low byte of a unit is kept: {U+E9} gives 0xE9, and {U+0141} would give 0x41.
  Parse(notation, [&](char16_t unit) { bytes.push_back(static_cast<char>(unit)); });
  return bytes;
}

std::string Show(std::u16string_view units) {
  std::string shown;
  for (char16_t unit : units) {
    bool named = false;
    for (const Name& n : kNames) {
      // Quotation marks and spaces are passed over here, so the printable branch below shows them
      // as themselves.
      if (n.unit == unit && n.name != "Q" && n.name != "SP") {
        shown += "{" + std::string(n.name) + "}";
        named = true;
        break;
      }
    }
    if (named) continue;
    if (unit >= 0x20 && unit < 0x7F) {
      shown.push_back(static_cast<char>(unit));
    } else {
      char buffer[16];
      // Unit 0xE9 becomes {U+00E9}, which Parse reads back as the same unit.
      std::snprintf(buffer, sizeof buffer, "{U+%04X}", static_cast<unsigned>(unit));
      shown += buffer;
    }
  }
  return shown;
}

ScratchFolder::ScratchFolder() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The counter keeps folders of one process apart even when two clock readings are equal.
  path_ = std::filesystem::temp_directory_path() /
          ("kvn-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, which in a destructor would
  // end the program.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::Listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting is what lets a test compare the listing
  // with a fixed string.
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const auto& name : names) listing += (listing.empty() ? "" : " ") + name;
  return listing;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also lands here, since it leaves the stream in a failed state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, just like an empty file; Exists tells
// them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

}  // namespace kvn::test
