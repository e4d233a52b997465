// The one header over the operating system. Everything else in the project is portable C++ and
// reaches files, folders and the clock only through these functions. Paths are zero-terminated
// byte strings: used as given on POSIX, in the system's ANSI code page on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvn::platform {

// ---- The process ----

// For the program only, before it opens anything: standard input, output and error that the
// process was started without (`2>&-`) are opened on the null device, so that no file opened
// later takes their numbers and receives what is written to the standard streams. False when one
// stays closed for want of a null device.
bool OpenMissingStandardStreams();

// For the program only: its arguments after its name. On POSIX, argv as given. On Windows, the
// wide command line split by the C runtime's rules, each argument in the ANSI code page without
// look-alikes (no "e" for "é"), and one with "*" or "?" in its last component replaced by the
// names in that folder that it matches, in any case, in the bytewise order of their names; one
// that matches nothing stays as given. An argument, or a match, with no exact form in the code
// page is not `exact`: its text then shows "?" for each character that has none.
struct ProgramArgument {
  std::string text;
  bool exact = true;
};
std::vector<ProgramArgument> ProgramArguments(int argc, char** argv);

// ---- Why a call failed ----

// The system's reason for a failure, in kinds that read alike on every system; `code` keeps the
// system's own number (errno on POSIX, GetLastError on Windows), which an Other is told by.
enum class FailureKind {
  None,
  NoPermission,   // EACCES, EPERM
  NoSpace,        // ENOSPC, EDQUOT
  ReadOnly,       // EROFS
  NameTooLong,    // ENAMETOOLONG
  IsFolder,       // EISDIR, or a folder where a file was to be read
  MissingFolder,  // ENOENT: a folder on the path does not exist
  NotFolder,      // ENOTDIR: a part of the path is no folder
  LinkLoop,       // ELOOP
  FileTooLarge,   // EFBIG
  TooManyOpen,    // EMFILE, ENFILE
  NoMemory,       // ENOMEM, or a source too large for memory
  InputOutput,    // EIO
  ClosedPipe,     // EPIPE: the reader of a pipe has gone
  NotRegular,     // a pipe, socket or device where a regular file was to be read or replaced
  Changed,        // the file changed size while it was read
  Closed,         // EBADF: a standard stream the process was started without
  InUse,          // Windows: another program holds the file open or locked
  Other,
};

struct Failure {
  FailureKind kind = FailureKind::None;
  long code = 0;
};

// The kind of a system error number: errno on POSIX, GetLastError on Windows.
Failure FailureOfSystemError(long code);

// The reason of the last failure of a call of this layer on this thread, as errno is for the C
// library; calls that succeed leave it alone. NoteFailure is for the layer itself and for callers
// that fail on their own account (running out of memory, a source that changed).
Failure LastFailure();
void NoteFailure(Failure failure);
inline void NoteFailure(FailureKind kind) {
  NoteFailure(Failure{kind, 0});
}

// ---- Reading a source whole ----

enum class ReadStatus {
  Ok,
  NotFound,    // nothing exists at the path
  CannotOpen,  // it exists but cannot be opened for reading (a folder, no permission, ...)
  TooLarge,    // its size does not fit in memory
  ReadFailed,  // opened, but the read itself failed
};

class SourceFile;
struct FileIdentity;

// Memory that holds a source: fresh memory, or a copy-on-write mapping of the file where the
// program guards its mappings (see GuardMappedSources). A moved-from storage holds nothing.
class SourceStorage {
 public:
  SourceStorage() = default;
  SourceStorage(SourceStorage&& other) noexcept { Take(other); }
  SourceStorage& operator=(SourceStorage&& other) noexcept {
    if (this != &other) {
      reset();
      Take(other);
    }
    return *this;
  }
  ~SourceStorage() { reset(); }

  // Fresh memory of `units` units, not zeroed; an empty storage where it cannot be had.
  static SourceStorage Allocate(size_t units) {
    SourceStorage storage;
    storage.memory_.reset(new (std::nothrow) char16_t[units]);
    storage.units_ = storage.memory_.get();
    return storage;
  }

  char16_t* get() const { return units_; }
  explicit operator bool() const { return units_ != nullptr; }
  // Gives the memory back, or unmaps the mapping.
  void reset();

  // False once the file behind a mapping is shorter than when it was mapped, or was found so (or
  // its pages could not be read) while mapped: from the first page found missing on, the storage
  // reads zeros. Always true for fresh memory. Asked where the storage went: a storage moved away
  // takes the answer with it.
  bool StillWhole() const;
  // A mapping of the file rather than fresh memory.
  bool IsMapped() const { return mappedBytes_ != 0; }

 private:
  friend class SourceFile;  // which maps a file into one

  // A mapping of `bytes` bytes, with its entry in the table of the shrink guard.
  SourceStorage(char16_t* mapping, size_t bytes, int guardSlot)
      : units_(mapping), mappedBytes_(bytes), guardSlot_(guardSlot) {}
  void Take(SourceStorage& other) {
    memory_ = std::move(other.memory_);
    units_ = std::exchange(other.units_, nullptr);
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
    guardSlot_ = std::exchange(other.guardSlot_, -1);
  }

  std::unique_ptr<char16_t[]> memory_;  // fresh memory, or null for a mapping
  char16_t* units_ = nullptr;
  size_t mappedBytes_ = 0;
  int guardSlot_ = -1;
};

// The bytes of a file. The storage is an array of 16-bit units so that a UTF-16LE text can be used
// where it was read; `size` counts bytes, and an odd last byte sits in the low half of the last
// unit on a little-endian machine.
struct FileContent {
  SourceStorage storage;
  uint64_t size = 0;

  const unsigned char* bytes() const {
    return reinterpret_cast<const unsigned char*>(storage.get());
  }
  unsigned char* writableBytes() { return reinterpret_cast<unsigned char*>(storage.get()); }
  // See SourceStorage::StillWhole; always true for bytes that were read.
  bool StillWhole() const { return storage.StillWhole(); }

  // Room for `byteCount` bytes; false when they do not fit in memory.
  bool Allocate(uint64_t byteCount) {
    if (byteCount > SIZE_MAX - 2) return false;
    const size_t units = (static_cast<size_t>(byteCount) + 1) / 2;
    storage = SourceStorage::Allocate(units == 0 ? 1 : units);
    return static_cast<bool>(storage);
  }
};

// Where the bytes go in the storage.
enum class ReadPlacement {
  AtStart,
  // At the start, in a copy-on-write mapping of the file where the process guards its mappings
  // (GuardMappedSources) and the file is large enough for a mapping to pay; read otherwise. The
  // bytes are writable either way, and no write reaches the file. Check FileContent::StillWhole
  // after the last use of the bytes.
  MayMap,
};

// One open, one size query, one read (repeated only where the system returns less), one close;
// or, with ReadPlacement::MayMap, one mapping instead of the read. A file that ends before the
// size taken at its open shrank while read: ReadFailed, never the bytes that were left.
ReadStatus ReadWholeFile(const char* path, FileContent& content,
                         ReadPlacement placement = ReadPlacement::AtStart);
// The same from a source already open, whose size was taken at its open.
ReadStatus ReadWholeFile(const SourceFile& file, FileContent& content,
                         ReadPlacement placement = ReadPlacement::AtStart);
// A source open with size 0, read to its end into fresh memory: some files make their bytes as
// they are read and tell no size (/proc, sysfs, some FUSE files). Nothing is read on Windows.
ReadStatus ReadUnsizedFile(const SourceFile& file, FileContent& content);

// For the program only: standard input read to its end, in binary (no text-mode translation),
// into fresh memory. TooLarge where it does not fit in memory; ReadFailed where a read failed, or
// where the process was started without standard input (OpenMissingStandardStreams put the null
// device there, which is no input the user gave).
ReadStatus ReadStandardInput(FileContent& content);
// For the program only: every byte to standard output, in binary; false when a write failed (a
// pipe whose reader has gone, a full disk) or the process was started without standard output.
bool WriteStandardOutput(const void* data, size_t size);
// For the program only: the streams of its help and messages, standard output and error. On
// POSIX each write goes straight to the stream and, like WriteStandardOutput, waits where the
// stream is non-blocking (another process set that on a description it shares); on Windows
// std::cout and std::cerr as they are.
std::ostream& StandardOutputStream();
std::ostream& StandardErrorStream();
// For the program only: whether the process was started without standard output, which a write
// to it would then reach no reader.
bool StartedWithoutStandardOutput();
// For the program only: the identity of the regular file that standard output writes to, so that
// no page of the run takes that file's place; false where it is no regular file (a terminal, a
// pipe) or cannot be told.
bool GetStandardOutputIdentity(FileIdentity& identity);

// For the program only, never a library (its host owns the signals): sources may be mapped from
// now on, and a SIGBUS on a mapped source whose file shrank maps zero pages over the rest of the
// mapping and marks it, so that the conversion ends with the read failure instead of the process.
// A SIGBUS anywhere else takes its default action (or a handler that was there before). Does
// nothing on Windows, where sources are read.
void GuardMappedSources();

// For tests only: called right after a source was mapped, so that a test can shrink the file at
// that moment. Null unless a test sets it.
void SetMappedSourceHook(void (*hook)());

// ---- Reading a source piece by piece ----

// The file behind a path or a handle: its volume and its number there.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// An open source whose bytes are read where the caller wants them, from any offset and from
// several threads at once, so that no whole-file buffer is needed for them.
class SourceFile {
 public:
  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  // Opens a regular file and takes its size; the statuses are those of ReadWholeFile.
  ReadStatus Open(const char* path);
  uint64_t size() const { return size_; }
  // Reads up to `count` bytes at `offset` into `buffer`; `got` is 0 at the end of the file (which
  // may come before size() when the file shrank). False when the read itself failed.
  bool ReadAt(uint64_t offset, void* buffer, size_t count, size_t& got) const;
  // Whether the open file still has the size taken at its open, asked of the file itself rather
  // than of its path: false once it shrank or grew, or when its size cannot be told. Asked right
  // before an output made from it is committed, so that no page shows a source that changed.
  bool StillWhole() const;
  // Maps the whole file copy-on-write into `content` where the process guards its mappings and
  // the size pays (ReadPlacement::MayMap); false when it is to be read instead.
  bool MapInto(FileContent& content) const;
  // The identity of the open file, where its open told it; else null.
  const FileIdentity* identity() const { return hasIdentity_ ? &identity_ : nullptr; }

 private:
  intptr_t handle_ = -1;
  uint64_t size_ = 0;
  FileIdentity identity_;
  bool hasIdentity_ = false;
};

// A hint that a large buffer is about to be written from end to end (fewer, larger pages where
// the system has them); the buffer works the same without it.
void AdviseLargeBuffer(void* start, size_t size);

// Hands memory that the allocator still keeps after it was freed back to the system, after a
// large conversion: an allocator that keeps freed memory per thread would otherwise hold what
// each thread of a batch last freed. Only a hint; nothing where the allocator needs none.
void ReturnFreedMemory();

// For the program only, never a library (its host owns the allocator): blocks of a megabyte and
// more go back to the system as soon as they are freed, on every thread, however large the blocks
// freed before. Without it glibc raises that size up to 32 MiB after large frees, and each thread
// keeps that much of its freed memory. Nothing where the allocator needs none.
void ReturnLargeBlocksWhenFreed();

// How many threads may be alive at once with their stacks within a quarter of the address space
// the process may have, so that the rest stays for the memory the conversions allocate and free:
// each stack holds its address space as long as its thread lives, idle or not. SIZE_MAX where the
// system sets no such limit.
size_t ThreadsWithinAddressSpace();

// ---- File identity ----

// False when nothing can be found at the path.
bool GetFileIdentity(const char* path, FileIdentity& identity);

// The size in bytes of what stands at the path; false when it cannot be told.
bool GetFileSize(const char* path, uint64_t& size);

// ---- Writing the output: a temporary file beside it, renamed over it when complete ----

// The file name of a temporary output: short, so that an output path near the system's limit
// still has room for it; the caller retries with the next `sequence` when the name is taken.
inline std::string TemporaryFileName(unsigned seed, unsigned processId, unsigned sequence) {
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned tag = (seed ^ (processId * 0x9E3779B9u)) + sequence;
  std::string name = ".kv";
  for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(tag >> shift) & 0xF];
  return name + ".tmp";
}

// How outputs are made and put in place. Unnamed: an unnamed temporary file where the system
// makes them, which an exchange puts in place of an earlier output. Named: a named temporary file,
// the same way. UnnamedOrNamedOver: a named one only where an output stands. UnnamedOrRenamedOver:
// the same, and the named one is renamed over the earlier output. ByFileSystem: the fastest for
// the folder's file system.
enum class OutputWay { ByFileSystem, Unnamed, Named, UnnamedOrNamedOver, UnnamedOrRenamedOver };
// For every output from now on; ByFileSystem unless a test chooses. Windows has one way only.
void ChooseOutputWay(OutputWay way);
// How many threads will make outputs side by side, which the way by file system depends on.
void ExpectOutputThreads(unsigned threads);
// For a batch that looked at its outputs before making them: nothing stood at `path` then. The
// next output this thread creates, if at that very path, takes the look as its own rather than
// looking again; what has come there since is looked at as the page takes its name. An empty path
// forgets it. Nothing on Windows.
void SawNothingAt(std::string_view path);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();

  // Creates a new temporary file in the folder of `targetPath`. A new output gets the permissions
  // a plain creation would give it; a replaced one keeps those of the file it replaces (POSIX: a
  // link at the target is replaced itself, so the page is made as a new one). False
  // when the temporary file cannot be made, or when a file that the user may not write (a
  // read-only one) stands at the target, so that the rename does not replace it behind the
  // user's back.
  bool Create(const char* targetPath);
  // The same, and a target that is the very file at `sourcePath` is refused too, before
  // anything else is asked of it; `targetIsSource` tells so. `sourcePath` must last until Commit,
  // which may look at the target then (SawNothingAt).
  bool Create(const char* targetPath, const char* sourcePath, bool& targetIsSource);
  // The same, with the identity of the open source where known (SourceFile::identity), which
  // spares a look at its path; it must last until Commit, as `sourcePath` does.
  bool Create(const char* targetPath, const char* sourcePath, const FileIdentity* sourceIdentity,
              bool& targetIsSource);
  bool Write(const void* data, size_t size);
  // Closes the temporary file and renames it over the target; on failure the temporary file is
  // removed and whatever stood at the target stays as it was. A file that has come to the target
  // since Create looked, or the caller did (SawNothingAt), is refused where Create would have
  // refused it, unless the temporary file had a name from the start.
  bool Commit();
  // For outputs put in place together (the parts of a page): Commit, but where the system can
  // exchange the two, what stood at the target is kept aside until Settle, so that Undo can put
  // it back (or take the output away again where nothing stood there).
  bool CommitKeepingEarlier();
  // After CommitKeepingEarlier: the target as it was before; false where that cannot be done
  // (the system could not exchange), and the output then stays.
  bool Undo();
  // After CommitKeepingEarlier: the earlier file kept aside is removed. The destructor settles.
  void Settle();

 private:
  void Discard();
  // POSIX: the steps of Commit.
  bool NameUnnamed(bool& atTarget);
  bool LookAtNewcomer();
  bool MoveIntoPlace();

  intptr_t handle_ = -1;
  // Empty while the file has no name yet (an unnamed temporary file on Linux).
  std::string temporaryPath_;
  std::string targetPath_;
  // A file stood at the target when the temporary file was made: it gets a temporary name at
  // once rather than first trying the target's.
  bool replacing_ = false;
  // POSIX: for a look at the target when something has come there since Create.
  const char* sourcePath_ = nullptr;
  const FileIdentity* sourceIdentity_ = nullptr;
  // The entry of the temporary file in the table that the signal (Windows: console) handler cleans.
  int cleanupSlot_ = -1;
  // After CommitKeepingEarlier: what Undo puts back. Earlier: the file that stood at the target,
  // under keptPath_, whose entry in the table is keptSlot_.
  enum class Kept { CannotUndo, NothingBefore, Earlier };
  Kept kept_ = Kept::CannotUndo;
  bool keepEarlier_ = false;
  std::string keptPath_;
  int keptSlot_ = -1;
};

// For the program only, never a library (its host owns the signals): SIGINT, SIGTERM and SIGHUP
// remove the temporary files being written, on whatever thread they come and however many
// outputs are under way, then end the process by the same signal. A signal that the process was
// started ignoring stays ignored. On Windows the same for Ctrl+C, Ctrl+Break and the console
// closed, ending the process with STATUS_CONTROL_C_EXIT.
void RemoveTemporariesOnSignal();

// For the program only, never a library: a write to a pipe whose reader has gone, or past the
// file-size limit, fails (EPIPE, EFBIG) instead of ending the process by SIGPIPE or SIGXFSZ, so
// that the failure of that output is reported and the batch goes on. Does nothing on Windows,
// where such writes fail without a signal.
void FailWritesRatherThanSignal();

// For the program only, never a library: as many files may be open at once as the system lets the
// user have (the soft limit raised to the hard one), since the parts of a page (--split) stay open
// until all of them are written. Nothing where there is no such limit. The time zone is read
// then too, while no conversion holds descriptors.
void OpenAsManyFilesAsAllowed();

// For the program only, never a library (whose host owns its child processes): an earlier output
// of many megabytes that a commit swapped out is removed by a short-lived child process, so that
// freeing its blocks (a synchronous discard on some file systems) does not delay the exit status.
// Nothing on Windows.
void RemoveLargeReplacedOutputsApart(bool apart = true);
// Waits until every removal apart has ended; for tests.
void WaitForRemovalsApart();

// ---- Folders ----

// What stands at a path. Unusable: the system refuses the path itself (too long, a folder on the
// way that cannot be searched), so nothing can be known of it or opened through it.
enum class PathKind { Nothing, File, Folder, Unusable };
PathKind KindOfPath(const char* path);

// What KindOfPath, GetFileIdentity and GetFileSize tell of a path, from one look at it, for a
// caller that needs all three of many paths.
struct PathFacts {
  PathKind kind = PathKind::Nothing;
  bool hasIdentity = false;  // as GetFileIdentity returns
  FileIdentity identity;
  uint64_t size = 0;  // 0 where it cannot be told
};
PathFacts LookAtPath(const char* path);

inline bool PathExists(const char* path) {
  const PathKind kind = KindOfPath(path);
  return kind == PathKind::File || kind == PathKind::Folder;
}
inline bool IsFolder(const char* path) {
  return KindOfPath(path) == PathKind::Folder;
}
// One level, default permissions.
bool CreateFolder(const char* path);

// Removes the name of a file (of a link, the link); false when it is a folder or cannot go, with
// the reason noted.
bool RemoveFile(const char* path);

// How many threads that make files side by side in `folder` are worth it on its file system:
// where each new name waits for the folder, more spin on its lock. 0 where no limit is known.
unsigned FileMakersWorthIn(const char* folder);

// The full path of the running program, or an empty string where the system cannot tell;
// `argument0` is the fallback where no better source exists.
std::string ProgramPath(const char* argument0);

// The full path of the current folder, or an empty string where the system cannot tell it (or, on
// Windows, where it has no form in the ANSI code page).
std::string CurrentFolder();
// Windows: the full path of the current folder of drive `drive` (the "C" of "C:a.txt"), which the
// system keeps for each drive; an empty string where it cannot tell, and on every other system.
std::string CurrentFolderOfDrive(char drive);

// ---- Walking folders ----

// What an entry of a folder is. A link to a file counts as the file; a link to a folder (or any
// other redirect to one) is LinkedFolder, so that a walk that follows none meets no loop.
enum class EntryKind { File, Folder, LinkedFolder, Other };

struct FolderEntry {
  std::string name;  // the name alone, in the form paths take
  EntryKind kind = EntryKind::Other;
  bool hidden = false;  // a name beginning with "."; on Windows also the hidden attribute
  // Windows: the name has no form in the ANSI code page, so no path can reach the entry; `name`
  // shows it with "?" for each character that has none.
  bool unnamed = false;
};

// Every entry of the folder but "." and "..", in the order the system gives them. False when the
// folder cannot be opened or read through; `entries` then holds what was read.
bool ListFolder(const char* path, std::vector<FolderEntry>& entries);

// ---- Clock ----

struct LocalDateTime {
  int year = 0;
  int month = 0;    // 1 to 12
  int day = 0;      // 1 to 31
  int weekday = 0;  // 0 Sunday to 6 Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

LocalDateTime CurrentLocalTime();

// ---- Conventions of paths, names and the console ----

// kWindowsPathRules: "\" and "/" both separate folders, with the lead bytes of IsLeadByte, and a
// path may begin with a drive (PathStyle::Windows of core/path_parts.h); elsewhere "/" alone does.
// kFolderSeparator joins a folder and a name; kSearchPathSeparator parts the folders of PATH.
// kNamesIgnoreCase: two names that differ only in case name one file (NameCaseKey).
// kConsoleInCodePage932: the standard streams carry code page 932 text (the Windows console the
// program is made for) rather than UTF-8.
#ifdef _WIN32
inline constexpr bool kWindowsPathRules = true;
inline constexpr char kFolderSeparator = '\\';
inline constexpr char kSearchPathSeparator = ';';
inline constexpr bool kNamesIgnoreCase = true;
inline constexpr bool kConsoleInCodePage932 = true;
#else
inline constexpr bool kWindowsPathRules = false;
inline constexpr char kFolderSeparator = '/';
inline constexpr char kSearchPathSeparator = ':';
inline constexpr bool kNamesIgnoreCase = false;
inline constexpr bool kConsoleInCodePage932 = false;
#endif

// ---- Names as the file system compares them ----

// A key under which two names that the system takes for one file are equal: on Windows each
// letter upper-cased over the whole of Unicode, as the file system compares names (so "ａ" and
// "Ａ" meet, as "a" and "A" do); elsewhere the name as it is.
std::string NameCaseKey(std::string_view name);

// Whether two paths spell one name in one folder, where a name has another spelling (on Windows
// a short 8.3 name for the long one, anywhere on the path): their full paths with every short
// name made long, compared as the file system compares names. False where names have no other
// spelling (kNamesHaveAliases).
bool SpellOneName(const char* a, const char* b);
#ifdef _WIN32
inline constexpr bool kNamesHaveAliases = true;
#else
inline constexpr bool kNamesHaveAliases = false;
#endif

// ---- Text of paths ----

// Whether `byte` begins a two-byte character in the code page of paths: the system's ANSI code
// page on Windows; elsewhere, where paths have no code page, that of code page 932.
bool IsLeadByte(unsigned char byte);

}  // namespace kvn::platform
