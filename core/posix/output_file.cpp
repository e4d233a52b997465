// The output file on POSIX systems: a temporary file beside the target, put in its place when
// complete.
//
// On Linux the temporary file is made unnamed (O_TMPFILE) and gains a name only when complete, so
// that no ending of the process, not even SIGKILL, leaves a part of a page behind. Where it
// replaces a file, it is linked to a temporary name just before the exchange, so a SIGKILL between
// the two can leave that complete page under its `.kv*.tmp` name. Elsewhere, and where the file
// system refuses unnamed files, it is a named file beside the target; a table in static storage
// lets the signal handler remove it.
//
// Some file systems make outputs faster another way, chosen by the folder's file system type:
// xfs makes a named file faster than an unnamed one where several threads make files, as its
// unnamed ones go through a list that they all share, and replaces an output faster from a named
// one; btrfs replaces an earlier output faster by a rename over it than by an exchange and a
// removal, each of which is a change of its trees, and so does tmpfs, where each change of a
// folder waits for the others. A named temporary is left behind by SIGKILL, as where unnamed
// files are refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform.h"
#include "core/posix/posix_support.h"
#include "core/static_tls.h"

namespace kvn::platform {

using posix::ArmCleanupEntry;
using posix::NamingSection;
using posix::NoteErrno;
using posix::ReleaseCleanupEntry;
using posix::ReserveCleanupEntry;
using posix::Retry;

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A path kept by a thread between outputs, as its length and a hash, so that a thread's own
// storage stays small enough for its static block (core/static_tls.h). Two paths of one length
// and hash would pass for one; what each use then costs is said there, and none writes amiss.
struct ThreadPathMark {
  uint64_t hash = 0;
  size_t length = 0;

  void Keep(std::string_view path) {
    length = path.size();
    hash = std::hash<std::string_view>()(path);
  }
  bool Marks(std::string_view path) const {
    return length != 0 && path.size() == length && std::hash<std::string_view>()(path) == hash;
  }
  void Clear() { length = 0; }
};

// The temporary name that this thread's last output gave up, and the folder it was in. Taken again
// for the next output in the same folder, it is found at once among the names the system has just
// seen there, where a new name is first searched for in the folder's blocks, while other threads
// wait for the folder. A folder taken for another only makes that name be found taken, or missing.
struct FreedTemporary {
  ThreadPathMark folder;
  size_t length = 0;
  char name[32] = {};
};
KVN_STATIC_THREAD_LOCAL FreedTemporary tFreedTemporary;

std::string NextTemporaryPath(const std::string& folder) {
  if (const size_t length = tFreedTemporary.length; length != 0) {
    tFreedTemporary.length = 0;
    if (tFreedTemporary.folder.Marks(folder))
      return folder + "/" + std::string(tFreedTemporary.name, length);
  }
  static std::atomic<unsigned> counter{0};
  static const auto seed =
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  return folder + "/" +
         TemporaryFileName(seed, static_cast<unsigned>(::getpid()), counter.fetch_add(1));
}

// The output path at which the caller saw nothing (SawNothingAt), for this thread's next output.
// Another path taken for it skips only the first look at an unnamed file, whose link then fails
// over whatever stands there and looks.
KVN_STATIC_THREAD_LOCAL ThreadPathMark tSawNothing;

std::atomic<OutputWay> gChosenWay{OutputWay::ByFileSystem};
std::atomic<unsigned> gOutputThreads{1};

// The way outputs are made in `folder`: by its file system, looked up once for each folder a
// thread writes in, unless one was chosen for all.
OutputWay WayIn(const std::string& folder) {
  const OutputWay chosen = gChosenWay.load(std::memory_order_relaxed);
  if (chosen != OutputWay::ByFileSystem) return chosen;
#ifdef __linux__
  // Another folder taken for this one is only given a slower way that works there too.
  static KVN_STATIC_THREAD_LOCAL ThreadPathMark tFolder;
  static KVN_STATIC_THREAD_LOCAL OutputWay tWay = OutputWay::Unnamed;
  if (tFolder.Marks(folder)) return tWay;
  struct statfs info;
  tWay = OutputWay::Unnamed;
  if (::statfs(folder.c_str(), &info) == 0) {
    // One thread makes unnamed files faster there; several wait for one another's.
    if (info.f_type == XFS_SUPER_MAGIC)
      tWay = gOutputThreads.load(std::memory_order_relaxed) > 1 ? OutputWay::Named
                                                                : OutputWay::UnnamedOrNamedOver;
    // tmpfs: two changes of the folder, which its threads take in turn, rather than three.
    if (info.f_type == BTRFS_SUPER_MAGIC || info.f_type == TMPFS_MAGIC)
      tWay = OutputWay::UnnamedOrRenamedOver;
  }
  tFolder.Keep(folder);
  return tWay;
#else
  (void)folder;
  return OutputWay::Unnamed;
#endif
}

// Whether what stands at a path, or behind the link there, is a pipe, a socket or a device: no
// page takes its place.
bool IsSpecial(const struct stat& info) {
  return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// False for a special file at the target (IsSpecial), and, with `isSource`, when the target is the
// source itself, whose `sourceIdentity`, where known, stands for a look at its path. `replaced`
// tells of the file that stands there, if any, for TakeOver, which refuses one the user may not
// write. A folder is left to the rename, which fails over it.
// A link at the target is looked through for the source, a folder and a special file, but what
// the rename replaces is the link: `replaced` is then the link's own, which TakeOver leaves alone.
bool MayReplace(const char* target, const char* source, const FileIdentity* sourceIdentity,
                bool& isSource, std::optional<struct stat>& replaced) {
  struct stat info;
  if (::lstat(target, &info) != 0) {
    if (errno == ENOENT) return true;
    NoteErrno();
    return false;
  }
  std::optional<struct stat> link;
  if (S_ISLNK(info.st_mode)) {
    link = info;
    if (::stat(target, &info) != 0) {
      if (errno != ENOENT) {
        NoteErrno();
        return false;
      }
      replaced = link;  // a link that leads nowhere: replaced like a file
      return true;
    }
  }
  const FileIdentity there{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  struct stat sourceInfo;
  if (sourceIdentity != nullptr
          ? *sourceIdentity == there
          : source != nullptr && ::stat(source, &sourceInfo) == 0 &&
                sourceInfo.st_dev == info.st_dev && sourceInfo.st_ino == info.st_ino) {
    isSource = true;
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    if (!link) return true;
    // The rename would replace the link rather than fail as over the folder itself.
    NoteFailure(FailureOfSystemError(EISDIR));
    return false;
  }
  if (IsSpecial(info)) {
    NoteFailure(FailureKind::NotRegular);
    return false;
  }
  replaced = link ? *link : info;
  return true;
}

// The replacing file takes over the owner and group as far as the user may change them (only
// root gives a file away; a group must be one of the user's), then the permission bits. Owner
// and group come first because changing them may clear permission bits. Each is set only where
// the new file differs, as it mostly does not: every change is another journalled write.
// Refused first, as MayReplace would, where the user may not write the replaced file at `target`.
bool TakeOver(int fd, const struct stat& replaced, const char* target) {
  // A link is replaced itself: the page is made as a new file, whatever the link leads to.
  if (S_ISLNK(replaced.st_mode)) return true;
  struct stat made;
  if (::fstat(fd, &made) != 0) {
    NoteErrno();
    return false;
  }
  // The owner's own write bit answers for the owner, whose class no other bit or list of rights
  // changes; what else refuses a write (a read-only or immutable file) refuses the rename too.
  // Anyone else is asked of the system, with the effective ids, as the open would judge.
  const bool ownWritable = made.st_uid == replaced.st_uid && (replaced.st_mode & S_IWUSR) != 0;
  if (!ownWritable && ::faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) {
    NoteErrno();
    return false;
  }
  const mode_t bits = replaced.st_mode & 0777;
  if (made.st_uid == replaced.st_uid && made.st_gid == replaced.st_gid) {
    if ((made.st_mode & 07777) == bits || ::fchmod(fd, bits) == 0) return true;
    NoteErrno();
    return false;
  }
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
    // The file stays the user's: still readable by whoever the bits below let in.
  }
  if (::fchmod(fd, bits) == 0) return true;
  NoteErrno();
  return false;
}

enum class Unnamed { Opened, Refused, Failed };

// How an unnamed file gets its name: by its handle (linkat with AT_EMPTY_PATH, which newer
// kernels allow the file's opener) or through its /proc link. Learnt from the first naming; each
// way is a path lookup less per output than asking again.
enum LinkWay : int { kLinkWayUnknown, kLinkByHandle, kLinkThroughProc };
std::atomic<int> gLinkWay{kLinkWayUnknown};

// The /proc link of a handle, made without allocating: it is used inside a NamingSection.
struct ProcLink {
  explicit ProcLink(int fd) {
    static constexpr char kPrefix[] = "/proc/self/fd/";
    char digits[12];
    int count = 0;
    auto value = static_cast<unsigned>(fd);
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    std::memcpy(path, kPrefix, sizeof kPrefix - 1);
    char* end = path + sizeof kPrefix - 1;
    while (count > 0) *end++ = digits[--count];
    *end = '\0';
  }
  const char* c_str() const { return path; }
  char path[32];
};

// An unnamed file in `folder`, where the system and its file system make one and it can be named
// later.
Unnamed OpenUnnamed(const std::string& folder, int& fd) {
#ifdef O_TMPFILE
  fd = Retry([&] { return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
  if (fd < 0) {
    // EISDIR: a kernel that does not know the flag; the others: a file system without it.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Unnamed::Refused;
    NoteErrno();
    return Unnamed::Failed;
  }
  if (gLinkWay.load(std::memory_order_relaxed) != kLinkWayUnknown) return Unnamed::Opened;
  if (::access(ProcLink(fd).c_str(), F_OK) == 0) return Unnamed::Opened;
  ::close(fd);
  fd = -1;
  return Unnamed::Refused;
#else
  (void)folder;
  fd = -1;
  return Unnamed::Refused;
#endif
}

// Removes the earlier output that an exchange swapped out to the temporary name. A failure other
// than a folder's (EISDIR, or EPERM where the system says so) may pass, as an interrupted or busy
// removal does: it is tried once more.
bool RemoveSwappedOut(const std::string& temporary) {
  if (::unlink(temporary.c_str()) == 0) return true;
  if (errno == EISDIR || errno == EPERM) return false;
  return ::unlink(temporary.c_str()) == 0;
}

// Moves the complete temporary file over the target. Over a file, the two names are exchanged and
// the old file is then removed: ext4 writes a file renamed over another out at once (its guard for
// programs that skip fsync), which made re-running a batch over its outputs several times slower,
// while an exchange is just as atomic for readers and leaves the write-back to the system.
// `replacing`: a file stood at the target a moment ago. Where nothing did, the rename replaces
// nothing, and what has come there since is exchanged like a file. What comes back is looked at,
// as it may have been put there after Create looked.
// With `renameOver`, what stands at the target is looked at first, and the rename replaces it
// only where an exchange would have kept it: between the look and the rename, a folder or a
// special file put there would be replaced.
// With `keep`, the earlier file is left under the temporary name rather than removed; `moved`
// tells how the target was taken, so that the caller can undo it.
enum class Moved { Replaced, IntoNothing, Exchanged };
bool ReplaceTarget(const std::string& temporary, const std::string& target, bool replacing,
                   bool renameOver, bool keep, Moved& moved) {
  moved = Moved::Replaced;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (replacing && renameOver && !keep) {
    struct stat there;
    if (::stat(target.c_str(), &there) != 0) {
      if (errno != ENOENT) return false;
      replacing = false;  // gone since: nothing is replaced
    } else if (S_ISDIR(there.st_mode) || IsSpecial(there)) {
      errno = S_ISDIR(there.st_mode) ? EISDIR : ENXIO;  // the reason, as the open would give it
      return false;
    } else {
      return ::rename(temporary.c_str(), target.c_str()) == 0;
    }
  }
  if (!replacing) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      moved = Moved::IntoNothing;
      return true;
    }
    replacing = errno == EEXIST;
  }
  if (replacing &&
      ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    // Removing what came back ends where a rename over it ends, whatever it is, but for a
    // folder, which a rename does not replace, and a special file: those go back. So does a
    // file that cannot be removed: the page stands in its place only where nothing of the
    // earlier output is left behind under the temporary name. A link goes back where it leads
    // to a folder or a special file, as MayReplace refuses it; else it is removed itself.
    struct stat back;
    const bool looked = ::lstat(temporary.c_str(), &back) == 0;
    bool special = looked && IsSpecial(back);
    struct stat led;
    if (looked && S_ISLNK(back.st_mode)) {
      special = ::stat(temporary.c_str(), &led) == 0 && !S_ISREG(led.st_mode);
      if (special) errno = S_ISDIR(led.st_mode) ? EISDIR : ENXIO;
    } else if (special) {
      errno = ENXIO;  // a pipe, a socket or a device: the reason, as the open would give it
    }
    // Kept aside, a folder would not fail its removal and go back as it does without `keep`.
    if (keep && !special && looked && S_ISDIR(back.st_mode)) {
      special = true;
      errno = EISDIR;
    }
    if (!special && keep) {
      moved = Moved::Exchanged;
      return true;
    }
    if (!special &&
        ((looked && posix::RemoveApart(temporary.c_str(), back)) || RemoveSwappedOut(temporary)))
      return true;
    const int error = errno;
    ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    errno = error;
    return false;
  }
#else
  (void)replacing;
  (void)renameOver;
  (void)keep;
#endif
  return ::rename(temporary.c_str(), target.c_str()) == 0;
}

bool LinkUnnamed(int fd, const std::string& path) {
#ifdef AT_EMPTY_PATH
  if (gLinkWay.load(std::memory_order_relaxed) != kLinkThroughProc) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
      gLinkWay.store(kLinkByHandle, std::memory_order_relaxed);
      return true;
    }
    // Older kernels let only the privileged link by handle, and say ENOENT to the others.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
  }
#endif
  const bool linked =
      ::linkat(AT_FDCWD, ProcLink(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  // A name that is taken shows this way works as well.
  if (linked || errno == EEXIST) gLinkWay.store(kLinkThroughProc, std::memory_order_relaxed);
  return linked;
}

}  // namespace

void ChooseOutputWay(OutputWay way) {
  gChosenWay.store(way, std::memory_order_relaxed);
}

void ExpectOutputThreads(unsigned threads) {
  gOutputThreads.store(threads, std::memory_order_relaxed);
}

void SawNothingAt(std::string_view path) {
  tSawNothing.Keep(path);
}

OutputFile::~OutputFile() {
  Settle();
  Discard();
}

bool OutputFile::Create(const char* targetPath) {
  bool targetIsSource = false;
  return Create(targetPath, nullptr, targetIsSource);
}

bool OutputFile::Create(const char* targetPath, const char* sourcePath, bool& targetIsSource) {
  return Create(targetPath, sourcePath, nullptr, targetIsSource);
}

bool OutputFile::Create(const char* targetPath, const char* sourcePath,
                        const FileIdentity* sourceIdentity, bool& targetIsSource) {
  Settle();
  Discard();
  targetIsSource = false;
  targetPath_ = targetPath;
  sourcePath_ = sourcePath;
  sourceIdentity_ = sourceIdentity;
  const std::string folder = FolderOf(targetPath_);
  const OutputWay way = WayIn(folder);
  // The caller's look is taken only for an unnamed file: the link at the target tells whether
  // something has come there since, while the file is still open for TakeOver.
  bool seen = tSawNothing.Marks(targetPath_) && way != OutputWay::Named;
  tSawNothing.Clear();
  std::optional<struct stat> replaced;
  if (!seen && !MayReplace(targetPath, sourcePath, sourceIdentity, targetIsSource, replaced))
    return false;
  replacing_ = replaced.has_value();

  const bool named = way == OutputWay::Named || (way != OutputWay::Unnamed && replacing_);
  int fd = -1;
  switch (named ? Unnamed::Refused : OpenUnnamed(folder, fd)) {
    case Unnamed::Opened:
      break;
    case Unnamed::Failed:
      return false;
    case Unnamed::Refused:
      if (seen) {
        if (!MayReplace(targetPath, sourcePath, sourceIdentity, targetIsSource, replaced))
          return false;
        replacing_ = replaced.has_value();
      }
      for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::string candidate = NextTemporaryPath(folder);
        int entry = -1;
        if (!ReserveCleanupEntry(candidate, entry)) {
          NoteFailure(FailureKind::TooManyOpen);
          return false;
        }
        int error = 0;
        {
          const NamingSection section;
          // 0666 under the umask: the permissions a plain creation of the output would get.
          fd = Retry([&] {
            return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          });
          if (fd >= 0) {
            ArmCleanupEntry(entry);
          } else {
            error = errno;
            ReleaseCleanupEntry(entry);
          }
        }
        if (fd >= 0) {
          cleanupSlot_ = entry;
          temporaryPath_ = std::move(candidate);
        } else if (error != EEXIST) {
          NoteFailure(FailureOfSystemError(error));
          return false;
        }
      }
      if (fd < 0) {
        NoteFailure(FailureOfSystemError(EEXIST));
        return false;
      }
      break;
  }
  handle_ = fd;
  if (replaced && !TakeOver(fd, *replaced, targetPath)) {
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (handle_ < 0) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t put = Retry([&] { return ::write(static_cast<int>(handle_), bytes, size); });
    if (put <= 0) {
      // A write that took nothing without an error: the device has no room.
      NoteFailure(put < 0 ? FailureOfSystemError(errno) : Failure{FailureKind::NoSpace, 0});
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// An unnamed file takes the target's name directly where nothing stands there (the link fails
// rather than replace anything); otherwise a temporary name, and the rename replaces the target
// in one step. `atTarget`: it took the target's name. False, with the file discarded, when it
// got neither.
bool OutputFile::NameUnnamed(bool& atTarget) {
  const int fd = static_cast<int>(handle_);
  atTarget = !replacing_ && LinkUnnamed(fd, targetPath_);
  int error = atTarget ? 0 : replacing_ ? EEXIST : errno;
  if (error == EEXIST && !replacing_ && !LookAtNewcomer()) {
    Discard();
    return false;
  }
  for (int attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
    std::string candidate = NextTemporaryPath(FolderOf(targetPath_));
    int entry = -1;
    if (!ReserveCleanupEntry(candidate, entry)) break;
    {
      const NamingSection section;
      if (LinkUnnamed(fd, candidate)) {
        ArmCleanupEntry(entry);
        error = 0;
      } else {
        error = errno;
        ReleaseCleanupEntry(entry);
      }
    }
    if (error == 0) {
      cleanupSlot_ = entry;
      temporaryPath_ = std::move(candidate);
    }
  }
  if (atTarget || !temporaryPath_.empty()) return true;
  NoteFailure(FailureOfSystemError(error));
  Discard();
  return false;
}

// Something has come to the target since Create, or the caller, saw nothing there: the look
// again, and the owner and permissions of a file there taken over, as Create would have.
bool OutputFile::LookAtNewcomer() {
  bool isSource = false;
  std::optional<struct stat> replaced;
  if (!MayReplace(targetPath_.c_str(), sourcePath_, sourceIdentity_, isSource, replaced)) {
    if (isSource) NoteFailure(FailureOfSystemError(EEXIST));
    return false;
  }
  replacing_ = replaced.has_value();
  return !replaced || TakeOver(static_cast<int>(handle_), *replaced, targetPath_.c_str());
}

// Puts the closed temporary file in the target's place (ReplaceTarget); on failure it is
// removed and the target is left as it was.
bool OutputFile::MoveIntoPlace() {
  bool moved = true;
  int error = 0;
  // Chosen outside the section below, which must not allocate.
  const bool renameOver = WayIn(FolderOf(targetPath_)) == OutputWay::UnnamedOrRenamedOver;
  {
    // The exchange and the removal of what came back, or the exchange back, happen as one for
    // the handler: it never removes the earlier output under the temporary name alone, nor a
    // folder swapped out of the target's place.
    const NamingSection section;
    Moved how = Moved::Replaced;
    if (!ReplaceTarget(temporaryPath_, targetPath_, replacing_, renameOver, keepEarlier_, how)) {
      moved = false;
      error = errno;
      ::unlink(temporaryPath_.c_str());
    } else if (how == Moved::IntoNothing) {
      kept_ = Kept::NothingBefore;
    } else if (how == Moved::Exchanged) {
      // The earlier file keeps the temporary name and its entry until Settle or Undo.
      kept_ = Kept::Earlier;
      keptSlot_ = std::exchange(cleanupSlot_, -1);
    }
    ReleaseCleanupEntry(cleanupSlot_);
  }
  if (!moved) {
    temporaryPath_.clear();
    NoteFailure(FailureOfSystemError(error));
    return false;
  }
  if (kept_ == Kept::Earlier) {
    keptPath_ = std::move(temporaryPath_);
    temporaryPath_.clear();
    return true;
  }
  const size_t slash = temporaryPath_.rfind('/');
  const std::string_view name = std::string_view(temporaryPath_).substr(slash + 1);
  if (slash != std::string::npos && name.size() <= sizeof tFreedTemporary.name) {
    tFreedTemporary.folder.Keep(FolderOf(temporaryPath_));
    std::memcpy(tFreedTemporary.name, name.data(), name.size());
    tFreedTemporary.length = name.size();
  }
  temporaryPath_.clear();
  return true;
}

bool OutputFile::Commit() {
  if (handle_ < 0) return false;
  bool atTarget = false;
  if (temporaryPath_.empty() && !NameUnnamed(atTarget)) return false;
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0) {
    NoteErrno();
    if (atTarget) ::unlink(targetPath_.c_str());  // nothing stood there before
    Discard();
    return false;
  }
  if (atTarget) kept_ = Kept::NothingBefore;
  return atTarget || MoveIntoPlace();
}

bool OutputFile::CommitKeepingEarlier() {
  keepEarlier_ = true;
  kept_ = Kept::CannotUndo;
  const bool committed = Commit();
  keepEarlier_ = false;
  return committed;
}

bool OutputFile::Undo() {
  const Kept kept = std::exchange(kept_, Kept::CannotUndo);
  if (kept == Kept::NothingBefore) return ::unlink(targetPath_.c_str()) == 0;
  if (kept != Kept::Earlier) return false;
  bool back = false;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  {
    // The page and the earlier file trade places again, and the page goes with the entry.
    const NamingSection section;
    back = ::renameat2(AT_FDCWD, keptPath_.c_str(), AT_FDCWD, targetPath_.c_str(),
                       RENAME_EXCHANGE) == 0;
    if (back) {
      ::unlink(keptPath_.c_str());
      ReleaseCleanupEntry(keptSlot_);
    }
  }
#endif
  if (back) {
    keptPath_.clear();
    return true;
  }
  kept_ = Kept::Earlier;
  Settle();
  return false;
}

void OutputFile::Settle() {
  const Kept kept = std::exchange(kept_, Kept::CannotUndo);
  if (kept != Kept::Earlier) return;
  struct stat back;
  const bool looked = ::lstat(keptPath_.c_str(), &back) == 0;
  {
    const NamingSection section;
    if (!(looked && posix::RemoveApart(keptPath_.c_str(), back))) RemoveSwappedOut(keptPath_);
    ReleaseCleanupEntry(keptSlot_);
  }
  keptPath_.clear();
}

void OutputFile::Discard() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  if (temporaryPath_.empty()) return;  // an unnamed file is gone with its handle
  {
    const NamingSection section;
    ::unlink(temporaryPath_.c_str());
    ReleaseCleanupEntry(cleanupSlot_);
  }
  temporaryPath_.clear();
}

}  // namespace kvn::platform
