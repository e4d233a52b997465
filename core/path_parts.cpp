// File-name parts and extensions, and the extended-length form of long Windows paths.
#include "core/path_parts.h"

#include "core/platform.h"

namespace kvn {
namespace {

constexpr bool IsSeparator(char16_t unit) {
  return unit == u'\\' || unit == u'/';
}

// "C:\..." or "C:/...".
bool IsDrivePath(std::u16string_view path) {
  return path.size() >= 3 &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
         path[1] == u':' && IsSeparator(path[2]);
}

// "\\server\...", but not "\\?\" or "\\.\", which name an extended path or a device already.
bool IsNetworkPath(std::u16string_view path) {
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1]) || IsSeparator(path[2]))
    return false;
  const bool prefixed =
      (path[2] == u'?' || path[2] == u'.') && (path.size() == 3 || IsSeparator(path[3]));
  return !prefixed;
}

// The extended form takes every unit literally, so "/" must already be "\" there.
void AppendBackslashed(std::u16string& out, std::u16string_view path) {
  for (const char16_t unit : path) out += unit == u'/' ? u'\\' : unit;
}

// The offset where the file-name part begins.
size_t FileNameStart(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
  }
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  size_t start = drive ? 2 : 0;
  for (size_t i = start; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (platform::IsLeadByte(byte)) {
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

std::string_view WithoutIgnoredEnd(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix || path.substr(0, 4) == "\\\\?\\") return path;
  const size_t start = FileNameStart(path, style);
  const std::string_view name = path.substr(start);
  if (name == "." || name == "..") return path;
  // No trail byte of a two-byte character is a dot or a space: they all lie at 0x40 and above.
  size_t end = path.size();
  while (end > start && (path[end - 1] == '.' || path[end - 1] == ' ')) --end;
  return path.substr(0, end);
}

std::string_view FileNamePart(std::string_view path, PathStyle style) {
  return path.substr(FileNameStart(path, style));
}

std::string_view FileNameStem(std::string_view whole, PathStyle style) {
  const std::string_view path = WithoutIgnoredEnd(whole, style);
  const size_t start = FileNameStart(path, style);
  return path.substr(start, ExtensionStart(path, style) - start);
}

std::string ReplaceExtension(std::string_view whole, std::string_view extension, PathStyle style) {
  const std::string_view path = WithoutIgnoredEnd(whole, style);
  std::string result(path.substr(0, ExtensionStart(path, style)));
  result.append(extension);
  return result;
}

std::u16string ExtendedLengthPath(std::u16string_view fullPath, size_t limit) {
  std::u16string result;
  if (fullPath.size() >= limit && IsDrivePath(fullPath)) {
    result = u"\\\\?\\";
    AppendBackslashed(result, fullPath);
  } else if (fullPath.size() >= limit && IsNetworkPath(fullPath)) {
    result = u"\\\\?\\UNC";
    AppendBackslashed(result, fullPath.substr(1));  // from the separator before the server
  } else {
    result = fullPath;
  }
  return result;
}

}  // namespace kvn
