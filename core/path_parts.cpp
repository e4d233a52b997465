// File-name parts and extensions.
#include "core/path_parts.h"

namespace kvn {
namespace {

constexpr bool IsCp932Lead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The offset where the file-name part begins.
size_t FileNameStart(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
  }
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (IsCp932Lead(byte)) {
      ++i;  // its trail byte is never a separator
    } else if (byte == '\\' || byte == '/') {
      start = i + 1;
    }
  }
  return start;
}

// The offset of the extension's "." within the path, or the path's size when there is none.
size_t ExtensionStart(std::string_view path, PathStyle style) {
  const size_t nameStart = FileNameStart(path, style);
  const size_t dot = path.rfind('.');
  return (dot == std::string_view::npos || dot < nameStart) ? path.size() : dot;
}

}  // namespace

std::string_view FileNamePart(std::string_view path, PathStyle style) {
  return path.substr(FileNameStart(path, style));
}

std::string_view FileNameStem(std::string_view path, PathStyle style) {
  const size_t start = FileNameStart(path, style);
  return path.substr(start, ExtensionStart(path, style) - start);
}

std::string ReplaceExtension(std::string_view path, std::string_view extension, PathStyle style) {
  std::string result(path.substr(0, ExtensionStart(path, style)));
  result.append(extension);
  return result;
}

}  // namespace kvn
