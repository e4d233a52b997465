// The entries of a folder on POSIX systems: readdir's type where it gives one, a look at the entry
// itself where it does not, and a look through a link to tell a linked file from a linked folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/posix/posix_support.h"

namespace kvn::platform {
namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

// A link: what it leads to, where a folder counts as a linked one. A dangling link is nothing.
EntryKind KindThroughLink(int folder, const char* name) {
  struct stat info;
  if (::fstatat(folder, name, &info, 0) != 0) return EntryKind::Other;
  const EntryKind kind = KindOfMode(info.st_mode);
  return kind == EntryKind::Folder ? EntryKind::LinkedFolder : kind;
}

EntryKind KindOfEntry(int folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Folder;
    case DT_LNK:
      return KindThroughLink(folder, entry.d_name);
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::Other;
  }
  // File systems that do not keep the type in the folder.
  struct stat info;
  if (::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
  if (S_ISLNK(info.st_mode)) return KindThroughLink(folder, entry.d_name);
  return KindOfMode(info.st_mode);
}

struct FolderCloser {
  DIR* folder;
  ~FolderCloser() { ::closedir(folder); }
};

}  // namespace

bool ListFolder(const char* path, std::vector<FolderEntry>& entries) {
  entries.clear();
  DIR* const folder = ::opendir(path);
  if (folder == nullptr) {
    posix::NoteErrno();
    return false;
  }
  const FolderCloser closer{folder};
  const int descriptor = ::dirfd(folder);
  for (;;) {
    // readdir tells its end from its failure only by errno.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      if (errno == 0) return true;
      posix::NoteErrno();
      return false;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), KindOfEntry(descriptor, *entry), name.front() == '.'});
  }
}

}  // namespace kvn::platform
