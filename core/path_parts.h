// The file-name part of a path and its extension, by the folder-separator rules of each system.
#pragma once

#include <string>
#include <string_view>

namespace kvn {

// Posix: "/" alone separates folders ("\" is an ordinary byte of a name). Windows: "\" and "/",
// where a byte directly after a code page 932 lead byte belongs to that character.
enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
inline constexpr char kFolderSeparator = '/';
#endif

// What follows the last folder separator.
std::string_view FileNamePart(std::string_view path, PathStyle style = kNativePathStyle);

// The file-name part without its extension (the last "." and what follows it).
std::string_view FileNameStem(std::string_view path, PathStyle style = kNativePathStyle);

// The path with the extension of its file-name part replaced by `extension` (added when there is
// none).
std::string ReplaceExtension(std::string_view path, std::string_view extension,
                             PathStyle style = kNativePathStyle);

}  // namespace kvn
