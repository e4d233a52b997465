// Helpers shared by the tests: the readable notation for texts, scratch folders, and a fixed
// generator of random input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kvn::test {

// Whether this build runs under AddressSanitizer, which cannot run under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// A small fixed generator, so that a failure repeats.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Below(uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 16) % n;
  }

 private:
  uint64_t state_;
};

// Turns "a{CR}{LF}b" into units. Known names: {CR} {LF} {1} {2} {Q} (quotation mark) {SP}
// {NUL} {TAB}, and {U+XXXX} for any unit; everything else stands for itself (ASCII).
std::u16string Units(std::string_view notation);

// The same notation as bytes: {U+XX} for a byte value, and the names above.
std::string Bytes(std::string_view notation);

// Shows units in the notation, for readable failure messages.
std::string Show(std::u16string_view units);

// A fresh folder, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  // Names of everything in the folder, sorted.
  std::string Listing() const;

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

}  // namespace kvn::test
