// The file-name part of a path and its extension, by the folder-separator rules of each system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace kvn {

// Posix: "/" alone separates folders ("\" is an ordinary byte of a name). Windows: "\" and "/",
// where a byte directly after a lead byte of the system's ANSI code page belongs to that character
// (platform::IsLeadByte; off Windows the code page 932 lead bytes), and a drive "C:" at the start
// is a folder too ("C:a.txt" is a.txt in the current folder of drive C:).
enum class PathStyle { Posix, Windows };

inline constexpr PathStyle kNativePathStyle =
    platform::kWindowsPathRules ? PathStyle::Windows : PathStyle::Posix;
using platform::kFolderSeparator;

// What follows the last folder separator (or the drive), as given.
std::string_view FileNamePart(std::string_view path, PathStyle style = kNativePathStyle);

// The path as Windows opens it, up to the end of its file-name part: the system drops the dots and
// spaces that end the last name ("a.txt. " opens a.txt, "out " is the folder out), but not those
// of "." and "..", nor anything of a path in the "\\?\" form, which it takes literally. Posix: the
// path itself.
std::string_view WithoutIgnoredEnd(std::string_view path, PathStyle style = kNativePathStyle);

// The file-name part without its extension (the last "." and what follows it), of the name as
// the system opens it (WithoutIgnoredEnd).
std::string_view FileNameStem(std::string_view path, PathStyle style = kNativePathStyle);

// The path with the extension of its file-name part replaced by `extension` (added when there is
// none), the name taken as the system opens it (WithoutIgnoredEnd).
std::string ReplaceExtension(std::string_view path, std::string_view extension,
                             PathStyle style = kNativePathStyle);

// A full Windows path of this many UTF-16 units or more fails in the plain wide calls (MAX_PATH);
// a new folder's path must leave room for an 8.3 name within that.
inline constexpr size_t kWindowsPathLimit = 260;
inline constexpr size_t kWindowsFolderPathLimit = 248;

// The extended-length form of a full Windows path (as GetFullPathNameW gives it) that holds
// `limit` units or more: "\\?\C:\..." for a drive path, "\\?\UNC\server\share\..." for a
// network path, with every "/" made "\" since that form takes names literally. A shorter path,
// one that is not absolute, and one already in a "\\?\" or "\\.\" form come back unchanged.
std::u16string ExtendedLengthPath(std::u16string_view fullPath, size_t limit = kWindowsPathLimit);

}  // namespace kvn
