// The bytes of a name in a link.
#include "core/link_bytes.h"

#include <cstring>

#include "core/platform.h"

namespace kvn {

// Percent-encodes a file name for a link: AppendLinkName walks the bytes and AppendLinkByte writes
// each as KeptInLink decides, except Windows trail bytes, which skip that test.
bool KeptInLink(unsigned char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
    return true;
  if (platform::kWindowsPathRules && byte >= 0x80) return true;
  // strchr also matches the terminator, so without the second test a zero byte would stay raw.
  return std::strchr("-._~/!$&'()*+,;=:@", byte) != nullptr && byte != '\0';
}

void AppendLinkByte(std::string& link, unsigned char byte) {
  if (KeptInLink(byte)) {
    link += static_cast<char>(byte);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  link += '%';
  // High half first: a space, 0x20, gives %20.
  link += kHex[byte >> 4];
  link += kHex[byte & 0xF];
}

void AppendLinkName(std::string& link, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    AppendLinkByte(link, byte);
    // A lead byte ending the name has no trail to copy.
    if (platform::kWindowsPathRules && platform::IsLeadByte(byte) && i + 1 < name.size())
      link += name[++i];
  }
}

}  // namespace kvn
