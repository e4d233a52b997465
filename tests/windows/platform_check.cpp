// The contract of core/platform.h, checked the same way against both twins: natively against the
// POSIX layer, under wine against the Win32 layer; and the parts of a page going in together,
// which the two layers make sure of in their own ways.
//
//   kvn_platform_check <scratch-folder> [cp932]
//
// The scratch folder is made afresh and becomes the current folder; every path is relative to it.
// With "cp932" (the system code page must then be 932) the names outside ASCII are characters
// whose trail byte is a backslash; without it they are single bytes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/conversion.h"
#include "core/path_parts.h"
#include "core/platform.h"
#include "core/templates.h"

#ifdef _WIN32
#include <thread>

#include "core/win32/win32_support.h"
#else
#include <cerrno>
#endif

namespace fs = std::filesystem;
using namespace kvn;
using platform::ReadStatus;

namespace {

int gFailures = 0;

void Check(bool ok, const char* what, std::string_view context, int line) {
  if (ok) return;
  std::fprintf(stderr, "line %d: %s [%.*s]\n", line, what, static_cast<int>(context.size()),
               context.data());
  ++gFailures;
}
#define CHECK(cond, context) Check((cond), #cond, (context), __LINE__)

void Put(const char* path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Content(const char* path) {
  platform::FileContent content;
  if (platform::ReadWholeFile(path, content) != ReadStatus::Ok) return "<unreadable>";
  return std::string(reinterpret_cast<const char*>(content.bytes()), content.size);
}

size_t EntriesIn(const fs::path& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

// Writes a whole output through a temporary file.
bool Output(const char* target, std::string_view bytes) {
  platform::OutputFile file;
  return file.Create(target) && file.Write(bytes.data(), bytes.size()) && file.Commit();
}

void CheckReading() {
  struct Case {
    const char* path;
    ReadStatus status;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"odd.bin", ReadStatus::Ok, std::string_view("\xFF\xFE\0", 3)},
      {"empty.txt", ReadStatus::Ok, ""},
      {"sub/inner.txt", ReadStatus::Ok, "inner"},
#ifdef _WIN32
      {"sub\\inner.txt", ReadStatus::Ok, "inner"},
#endif
      {"missing.txt", ReadStatus::NotFound, ""},
      {"nofolder/a.txt", ReadStatus::NotFound, ""},
      {"odd.bin/a.txt", ReadStatus::NotFound, ""},
      {"sub", ReadStatus::CannotOpen, ""},
  };
  for (const Case& c : cases) {
    platform::FileContent content;
    const ReadStatus status = platform::ReadWholeFile(c.path, content);
    CHECK(status == c.status, c.path);
    if (status != ReadStatus::Ok) {
      CHECK(content.size == 0, c.path);
      continue;
    }
    CHECK(content.storage.get() != nullptr, c.path);
    CHECK(std::string_view(reinterpret_cast<const char*>(content.bytes()), content.size) == c.bytes,
          c.path);
  }
}

// The system's numbers map to the same kinds on both, and a failing call leaves its reason.
void CheckFailureReasons() {
  using platform::FailureKind;
  struct Mapped {
    long code;
    FailureKind kind;
  };
#ifdef _WIN32
  const Mapped mapped[] = {
      {ERROR_ACCESS_DENIED, FailureKind::NoPermission},
      {ERROR_DISK_FULL, FailureKind::NoSpace},
      {ERROR_HANDLE_DISK_FULL, FailureKind::NoSpace},
      {ERROR_WRITE_PROTECT, FailureKind::ReadOnly},
      {ERROR_FILENAME_EXCED_RANGE, FailureKind::NameTooLong},
      {ERROR_PATH_NOT_FOUND, FailureKind::MissingFolder},
      {ERROR_DIRECTORY, FailureKind::NotFolder},
      {ERROR_CANT_RESOLVE_FILENAME, FailureKind::LinkLoop},
      {ERROR_FILE_TOO_LARGE, FailureKind::FileTooLarge},
      {ERROR_TOO_MANY_OPEN_FILES, FailureKind::TooManyOpen},
      {ERROR_NOT_ENOUGH_MEMORY, FailureKind::NoMemory},
      {ERROR_CRC, FailureKind::InputOutput},
      {ERROR_BROKEN_PIPE, FailureKind::ClosedPipe},
      {ERROR_INVALID_HANDLE, FailureKind::Closed},
      {ERROR_SHARING_VIOLATION, FailureKind::InUse},
      {ERROR_LOCK_VIOLATION, FailureKind::InUse},
      {ERROR_BAD_DEV_TYPE, FailureKind::NotRegular},
      {ERROR_INVALID_FUNCTION, FailureKind::Other},
  };
#else
  const Mapped mapped[] = {
      {EACCES, FailureKind::NoPermission}, {EPERM, FailureKind::NoPermission},
      {ENOSPC, FailureKind::NoSpace},      {EDQUOT, FailureKind::NoSpace},
      {EROFS, FailureKind::ReadOnly},      {ENAMETOOLONG, FailureKind::NameTooLong},
      {EISDIR, FailureKind::IsFolder},     {ENOENT, FailureKind::MissingFolder},
      {ENOTDIR, FailureKind::NotFolder},   {ELOOP, FailureKind::LinkLoop},
      {EFBIG, FailureKind::FileTooLarge},  {EMFILE, FailureKind::TooManyOpen},
      {ENFILE, FailureKind::TooManyOpen},  {ENOMEM, FailureKind::NoMemory},
      {EIO, FailureKind::InputOutput},     {EPIPE, FailureKind::ClosedPipe},
      {EBADF, FailureKind::Closed},        {EXDEV, FailureKind::Other},
  };
#endif
  for (const Mapped& m : mapped) {
    const platform::Failure failure = platform::FailureOfSystemError(m.code);
    CHECK(failure.kind == m.kind && failure.code == m.code, std::to_string(m.code));
  }

  const auto reasonOf = [](bool failed) {
    return failed ? platform::LastFailure().kind : FailureKind::None;
  };
  platform::FileContent content;
  CHECK(
      reasonOf(platform::ReadWholeFile("sub", content) != ReadStatus::Ok) == FailureKind::IsFolder,
      "a folder read");
  CHECK(reasonOf(platform::ReadWholeFile("nofolder/a.txt", content) != ReadStatus::Ok) ==
            FailureKind::MissingFolder,
        "a file in a missing folder read");
  CHECK(reasonOf(!platform::CreateFolder("nofolder/new")) == FailureKind::MissingFolder,
        "a folder made in a missing folder");
  platform::OutputFile output;
  CHECK(reasonOf(!output.Create("nofolder/a.html")) == FailureKind::MissingFolder,
        "an output in a missing folder");
#ifdef _WIN32
  // A device is no regular file, whether read or written; none is the console missing.
  for (const char* device : {"CON", "CONIN$", "con.txt"}) {
    CHECK(reasonOf(platform::ReadWholeFile(device, content) != ReadStatus::Ok) ==
              FailureKind::NotRegular,
          device);
  }
  for (const char* device : {"con.html", "aux.html", "nul.html"}) {
    CHECK(reasonOf(!Output(device, "page")) == FailureKind::NotRegular, device);
  }
  // A file that another handle holds without sharing is in use, not forbidden.
  Put("held.html", "held");
  const HANDLE held = ::CreateFileW(L"held.html", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(held != INVALID_HANDLE_VALUE, "held.html");
  CHECK(reasonOf(!Output("held.html", "page")) == FailureKind::InUse, "an output held open");
  CHECK(reasonOf(!platform::RemoveFile("held.html")) == FailureKind::InUse, "a removal held open");
  ::CloseHandle(held);
  CHECK(Content("held.html") == "held", "held.html");
  // A read-only file cannot go, and says why.
  Put("locked.html", "locked");
  ::SetFileAttributesW(L"locked.html", FILE_ATTRIBUTE_READONLY);
  CHECK(reasonOf(!platform::RemoveFile("locked.html")) == FailureKind::NoPermission,
        "a read-only file removed");
  ::SetFileAttributesW(L"locked.html", FILE_ATTRIBUTE_NORMAL);
  CHECK(platform::RemoveFile("locked.html"), "locked.html");
#endif
}

// An open source answers whether it still has the size it was opened with, and a read of it that
// ends early fails. On Windows an open source cannot be resized by anyone: it stays whole.
void CheckSourceSize() {
  for (const uintmax_t to : {uintmax_t{4}, uintmax_t{20}}) {
    const std::string context = "resized to " + std::to_string(to);
    Put("sized.txt", "0123456789");
    platform::SourceFile file;
    CHECK(file.Open("sized.txt") == ReadStatus::Ok, context);
    CHECK(file.StillWhole(), context);
    std::error_code error;
    fs::resize_file("sized.txt", to, error);
    const bool resized = !error;
    CHECK(file.StillWhole() == !resized, context);
    platform::FileContent content;
    const ReadStatus status = platform::ReadWholeFile(file, content);
    CHECK(status == (resized && to < 10 ? ReadStatus::ReadFailed : ReadStatus::Ok), context);
    if (status == ReadStatus::Ok) {
      CHECK(std::string_view(reinterpret_cast<const char*>(content.bytes()), content.size) ==
                "0123456789",
            context);
    }
  }
}

void CheckFolders() {
  struct Case {
    const char* path;
    bool exists;
    bool folder;
  };
  const Case cases[] = {
      {"sub", true, true},
      {"sub/", true, true},
      {".", true, true},
      {"odd.bin", true, false},
      {"sub/inner.txt", true, false},
      {"missing", false, false},
      {"odd.bin/x", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    CHECK(platform::PathExists(c.path) == c.exists, c.path);
    CHECK(platform::IsFolder(c.path) == c.folder, c.path);
  }

  CHECK(platform::CreateFolder("made"), "made");
  CHECK(platform::IsFolder("made"), "made");
  CHECK(!platform::CreateFolder("made"), "an existing folder");
  CHECK(!platform::CreateFolder("odd.bin"), "an existing file");
  CHECK(!platform::CreateFolder("nofolder/deeper"), "one level only");
}

bool Listed(const std::vector<platform::FolderEntry>& entries, std::string_view name,
            platform::EntryKind kind, bool hidden) {
  for (const platform::FolderEntry& entry : entries)
    if (entry.name == name) return entry.kind == kind && entry.hidden == hidden;
  return false;
}

void CheckFolderWalk() {
  using platform::EntryKind;
  fs::create_directories("walk/two");
  fs::create_directories("walk/.dot");
  Put("walk/one.txt", "one");
#ifndef _WIN32
  fs::create_directory_symlink("..", "walk/up");
  fs::create_symlink("one.txt", "walk/link.txt");
  fs::create_symlink("nowhere", "walk/dangling");
#endif
  for (const char* path : {"walk", "walk/"}) {
    std::vector<platform::FolderEntry> entries;
    CHECK(platform::ListFolder(path, entries), path);
    CHECK(Listed(entries, "one.txt", EntryKind::File, false), path);
    CHECK(Listed(entries, "two", EntryKind::Folder, false), path);
    CHECK(Listed(entries, ".dot", EntryKind::Folder, true), path);
#ifndef _WIN32
    CHECK(entries.size() == 6, path);
    CHECK(Listed(entries, "up", EntryKind::LinkedFolder, false), path);
    CHECK(Listed(entries, "link.txt", EntryKind::File, false), path);
    CHECK(Listed(entries, "dangling", EntryKind::Other, false), path);
#else
    CHECK(entries.size() == 3, path);
#endif
  }
  std::vector<platform::FolderEntry> entries;
  CHECK(platform::ListFolder("walk/two", entries) && entries.empty(), "an empty folder");
  CHECK(!platform::ListFolder("missing", entries), "missing");
  CHECK(!platform::ListFolder("odd.bin", entries), "a file");
  fs::remove_all("walk");
}

void CheckOutput() {
  CHECK(Output("sub/out.html", "one"), "new target");
  CHECK(Content("sub/out.html") == "one", "new target");
  CHECK(Output("sub/out.html", "two"), "replaced target");
  CHECK(Content("sub/out.html") == "two", "replaced target");
  CHECK(Output("top.html", "top"), "target in the current folder");
  CHECK(Content("top.html") == "top", "target in the current folder");
#ifdef _WIN32
  CHECK(Output("sub\\back.html", "back"), "backslash");
  CHECK(Content("sub/back.html") == "back", "backslash");
  fs::remove("sub/back.html");
#endif
  {
    platform::OutputFile abandoned;
    CHECK(abandoned.Create("sub/out.html"), "abandoned");
    CHECK(abandoned.Write("three", 5), "abandoned");
  }
  CHECK(Content("sub/out.html") == "two", "an abandoned output leaves the target");

  platform::OutputFile onFolder;
  CHECK(onFolder.Create("sub/made"), "target is a folder");
  fs::create_directory("sub/made");
  CHECK(onFolder.Write("x", 1), "target is a folder");
  CHECK(!onFolder.Commit(), "target is a folder");
  CHECK(platform::IsFolder("sub/made"), "target is a folder");
  CHECK(!onFolder.Write("x", 1), "written after the commit");
  fs::remove("sub/made");

  platform::OutputFile nowhere;
  CHECK(!nowhere.Create("nofolder/out.html"), "missing folder");
  CHECK(!nowhere.Commit(), "missing folder");

  // A device at the target keeps its place: no page is made for it.
#ifdef _WIN32
  const char* const device = "NUL";
#else
  const char* const device = "/dev/null";
#endif
  platform::OutputFile onDevice;
  CHECK(!onDevice.Create(device), device);

  // No temporary file is left behind: sub holds inner.txt and out.html only.
  CHECK(EntriesIn("sub") == 2, "leftovers in sub");
}

void CheckIdentity() {
  platform::FileIdentity a, b;
  CHECK(platform::GetFileIdentity("odd.bin", a), "odd.bin");
  CHECK(platform::GetFileIdentity("./sub/../odd.bin", b), "odd.bin");
  CHECK(a == b, "two spellings of one file");
  CHECK(platform::GetFileIdentity("empty.txt", b), "empty.txt");
  CHECK(!(a == b), "two files");
  CHECK(platform::GetFileIdentity("sub", a), "a folder");
  CHECK(platform::GetFileIdentity("sub/.", b), "a folder");
  CHECK(a == b, "two spellings of one folder");
  CHECK(!platform::GetFileIdentity("missing.txt", a), "missing");

  // One look tells what the three questions tell.
  for (const char* path : {"odd.bin", "./sub/../odd.bin", "empty.txt", "sub", "missing.txt"}) {
    const platform::PathFacts facts = platform::LookAtPath(path);
    CHECK(facts.kind == platform::KindOfPath(path), path);
    CHECK(facts.hasIdentity == platform::GetFileIdentity(path, a), path);
    CHECK(!facts.hasIdentity || facts.identity == a, path);
    uint64_t size = 0;
    CHECK(facts.size == (platform::GetFileSize(path, size) ? size : 0), path);
  }
  CHECK(platform::LookAtPath("odd.bin").size == 3, "odd.bin");

  // An output that is its own source is refused before anything is made.
  platform::OutputFile onSource;
  bool isSource = false;
  CHECK(!onSource.Create("odd.bin", "./sub/../odd.bin", isSource) && isSource, "odd.bin");
  CHECK(onSource.Create("sub/new.html", "odd.bin", isSource) && !isSource, "sub/new.html");
  CHECK(Content("odd.bin") == std::string_view("\xFF\xFE\0", 3), "odd.bin");

  // An open source tells the identity of the file it holds, and an output is checked against
  // that file, whatever its path names by then.
  platform::SourceFile open;
  CHECK(open.Open("./sub/../odd.bin") == ReadStatus::Ok, "odd.bin");
  CHECK(platform::GetFileIdentity("odd.bin", a), "odd.bin");
  CHECK(open.identity() != nullptr && *open.identity() == a, "the identity of an open source");
  platform::OutputFile onOpenSource;
  CHECK(!onOpenSource.Create("odd.bin", "missing.txt", open.identity(), isSource) && isSource,
        "an output that is the open source");
  CHECK(Content("odd.bin") == std::string_view("\xFF\xFE\0", 3), "odd.bin");
}

void CheckProgramPath(const char* argument0) {
  const std::string path = platform::ProgramPath(argument0);
  std::string_view name = FileNameStem(path);
  CHECK(name == "kvn_platform_check", path);
  CHECK(platform::PathExists(path.c_str()) && !platform::IsFolder(path.c_str()), path);
}

void CheckClock() {
  const platform::LocalDateTime now = platform::CurrentLocalTime();
  const std::string context = std::to_string(now.year) + "-" + std::to_string(now.month) + "-" +
                              std::to_string(now.day) + " weekday " + std::to_string(now.weekday);
  CHECK(now.year >= 2024 && now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31,
        context);
  CHECK(now.hour >= 0 && now.hour < 24 && now.minute >= 0 && now.minute < 60 && now.second >= 0 &&
            now.second < 61,
        context);
  const std::chrono::year_month_day date{std::chrono::year{now.year},
                                         std::chrono::month{unsigned(now.month)},
                                         std::chrono::day{unsigned(now.day)}};
  CHECK(date.ok(), context);
  CHECK(std::chrono::weekday{std::chrono::sys_days{date}}.c_encoding() == unsigned(now.weekday),
        context);
}

// Names in the system code page, made and found through the layer alone.
void CheckNames(bool cp932) {
  // Under code page 932 the trail byte 0x5C of these characters is no separator; elsewhere the
  // byte 0xE9 is one character of its own.
  const std::string folder = cp932 ? "\x83\x5C" : "\xE9";
  const std::string file = cp932 ? "\x95\x5C.html" : "\xE9t\xE9.html";
  const std::string target = folder + kFolderSeparator + file;
  CHECK(platform::CreateFolder(folder.c_str()), folder);
  CHECK(platform::IsFolder(folder.c_str()), folder);
  {
    platform::OutputFile pending;
    const size_t before = EntriesIn(".");
    CHECK(pending.Create(target.c_str()), target);
    CHECK(EntriesIn(".") == before, "the temporary file lies in the target's folder");
  }
  CHECK(Output(target.c_str(), "named"), target);
  CHECK(platform::PathExists(target.c_str()), target);
  CHECK(Content(target.c_str()) == "named", target);
  // std::filesystem may read a narrow name in another code page, so the folder is reached by
  // listing: the one folder here besides sub and made holds the output alone.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(".")) {
    const fs::path name = entry.path().filename();
    if (entry.is_directory() && name != "sub" && name != "made") entries += EntriesIn(entry.path());
  }
  CHECK(entries == 1, "leftovers beside " + target);
  std::vector<platform::FolderEntry> listed;
  CHECK(platform::ListFolder(folder.c_str(), listed) && listed.size() == 1 &&
            listed[0].name == file && listed[0].kind == platform::EntryKind::File,
        "the name as listed: " + file);
  if (cp932) {
    // A lead byte without its trail byte is no name at all.
    platform::FileContent content;
    CHECK(platform::ReadWholeFile("\x95.txt", content) == ReadStatus::NotFound, "lone lead byte");
  }
}

// Names as the file system compares them: on Windows without case over the whole of Unicode
// (full-width and Greek letters under code page 932, Latin ones with marks under 1252), and a name
// that is no text keeps the ASCII rule; elsewhere with case.
void CheckNameCase(bool cp932) {
  struct Case {
    std::string a, b;
    bool oneWithoutCase;
  };
  const Case cases[] = {
      {"a.txt", "A.TXT", true},
      {"a.txt", "b.txt", false},
      {cp932 ? "\x82\x81.txt" : "\xE9.txt", cp932 ? "\x82\x60.txt" : "\xC9.txt", true},
      {cp932 ? "\x83\xBF" : "\xE0", cp932 ? "\x83\x9F" : "\xC0", true},
      {"a\x82", "A\x82", true},  // a lone lead byte under code page 932
      {"a\x82", "a\x83", false},
  };
  for (const Case& c : cases) {
    CHECK((platform::NameCaseKey(c.a) == platform::NameCaseKey(c.b)) ==
              (platform::kNamesIgnoreCase && c.oneWithoutCase),
          c.a + " and " + c.b);
  }
}

// The lead bytes of the Windows file-name rule are the system's: 0xE9 ("é" in code page 1252)
// leads a character in code page 932 only, which the POSIX twin keeps.
void CheckLeadBytes([[maybe_unused]] bool cp932) {
#ifdef _WIN32
  const bool leads932 = cp932;
#else
  const bool leads932 = true;
#endif
  struct Case {
    const char* path;
    const char* in932;
    const char* elsewhere;
  };
  const Case cases[] = {
      {"caf\xE9\\a.txt", "caf\xE9\\a.txt", "a.txt"},
      {"\x95\x5C.txt", "\x95\x5C.txt", ".txt"},
      {"d\\\x95\x5C\\a.txt", "a.txt", "a.txt"},
      {"plain\\a.txt", "a.txt", "a.txt"},
  };
  for (const Case& c : cases) {
    CHECK(FileNamePart(c.path, PathStyle::Windows) == (leads932 ? c.in932 : c.elsewhere), c.path);
  }
  CHECK(platform::IsLeadByte(0x81) == leads932, "0x81");
  CHECK(!platform::IsLeadByte('\\') && !platform::IsLeadByte('a'), "ASCII");
}

std::string Ascii(std::u16string_view text) {
  return std::string(text.begin(), text.end());
}

// The extended-length form of long Windows paths, a pure rule checked the same on every system.
void CheckExtendedLengthPaths() {
  const std::u16string name(300, u'n');
  const std::u16string at259(259 - 3, u'n');
  const std::u16string at260(260 - 3, u'n');
  const std::u16string folder248(248 - 3, u'n');
  struct Case {
    std::u16string path;
    std::u16string extended;  // empty: unchanged
    size_t limit = kWindowsPathLimit;
  };
  const Case cases[] = {
      {u"C:\\" + name, u"\\\\?\\C:\\" + name},
      {u"c:/d/" + name, u"\\\\?\\c:\\d\\" + name},
      {u"\\\\server\\share\\" + name, u"\\\\?\\UNC\\server\\share\\" + name},
      {u"//server/share/" + name, u"\\\\?\\UNC\\server\\share\\" + name},
      {u"C:\\" + at260, u"\\\\?\\C:\\" + at260},
      {u"C:\\" + at259, u""},
      {u"C:\\" + folder248, u"\\\\?\\C:\\" + folder248, kWindowsFolderPathLimit},
      {u"C:\\" + folder248.substr(1), u"", kWindowsFolderPathLimit},
      {u"C:\\short", u""},
      {u"\\\\server\\share\\short", u""},
      // Already extended, or a device.
      {u"\\\\?\\C:\\" + name, u""},
      {u"\\\\?\\UNC\\server\\share\\" + name, u""},
      {u"\\\\.\\pipe\\" + name, u""},
      // Not absolute: the platform layer makes them full paths first.
      {name, u""},
      {u"C:" + name, u""},
      {u"\\" + name, u""},
      {u"\\\\\\" + name, u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    const std::u16string& expected = c.extended.empty() ? c.path : c.extended;
    const std::u16string got = ExtendedLengthPath(c.path, c.limit);
    CHECK(got == expected, Ascii(c.path.substr(0, 40)) + " -> " + Ascii(got.substr(0, 40)));
  }
}

// A tree deeper than MAX_PATH, reached by relative and absolute paths, with ".." on the way
// resolved before a path takes the extended form (which would take ".." as a name). Only the
// layer goes there: std::filesystem of mingw-w64 cannot list such a folder.
void CheckLongPaths() {
  const std::string segment(60, 'L');
  std::string relative = "long";
  CHECK(platform::CreateFolder(relative.c_str()), relative);
  for (int level = 0; level < 5; ++level) {
    relative += kFolderSeparator + segment + std::to_string(level);
    CHECK(platform::CreateFolder(relative.c_str()), "level " + std::to_string(level));
  }
  CHECK(relative.size() >= 300, relative);
  CHECK(platform::IsFolder(relative.c_str()), relative);
  const std::string file = relative + kFolderSeparator + "page.html";
  CHECK(Output(file.c_str(), "deep"), file);
  CHECK(Output(file.c_str(), "deeper"), "replaced " + file);
  CHECK(Content(file.c_str()) == "deeper", file);

  const std::string absolute = fs::current_path().string() + kFolderSeparator + file;
  const std::string roundabout = "long" + std::string(1, kFolderSeparator) + segment + "0" +
                                 kFolderSeparator + ".." + file.substr(4);
  platform::FileIdentity a, b, c;
  CHECK(platform::GetFileIdentity(file.c_str(), a), file);
  CHECK(platform::GetFileIdentity(absolute.c_str(), b), absolute);
  CHECK(platform::GetFileIdentity(roundabout.c_str(), c), roundabout);
  CHECK(a == b && a == c, "three spellings of the deep file");
  CHECK(Content(absolute.c_str()) == "deeper", absolute);
  CHECK(Content(roundabout.c_str()) == "deeper", roundabout);
  CHECK(platform::KindOfPath(absolute.c_str()) == platform::PathKind::File, absolute);
  const std::string missing = relative + kFolderSeparator + "missing.txt";
  platform::FileContent content;
  CHECK(platform::ReadWholeFile(missing.c_str(), content) == ReadStatus::NotFound, missing);
}

// The parts of a page go in together: a folder that came to the last part's path once the parts
// were written fails the conversion before any part moves, also where names cannot be exchanged.
void FolderAtLastPart(const char* partPath) {
  if (std::string_view(partPath) != "parts.part0003.html") return;
  fs::remove(partPath);
  fs::create_directory(partPath);
}

void CheckPartsGoInTogether() {
  Put("parts.txt", "1\n[SPLIT]\n2\n[SPLIT]\n3\n[SPLIT]\n4\n[SPLIT]\n5\n");
  const auto convert = [](const char* header) {
    TemplateSet templates;
    ParseTemplate(header, templates.header);
    return ConvertFile(templates, "parts.txt", "parts.html", {.split = 2});
  };
  CHECK(convert("<before>") == ConversionResult::Converted, "parts.html");
  const std::string first = Content("parts.html");
  const std::string second = Content("parts.part0002.html");
  SetPartCommitHook(FolderAtLastPart);
  CHECK(convert("<after>") == ConversionResult::WriteFailed, "parts.part0003.html");
  SetPartCommitHook(nullptr);
  CHECK(Content("parts.html") == first, "parts.html");
  CHECK(Content("parts.part0002.html") == second, "parts.part0002.html");
  CHECK(first.find("<before>") == 0, first);
  CHECK(platform::IsFolder("parts.part0003.html"), "parts.part0003.html");
}

}  // namespace

#ifdef _WIN32
// The child of CheckConsoleEvent: a page written, two temporaries open, one being written, when a
// Ctrl+C comes.
int RunInterrupted() {
  platform::RemoveTemporariesOnSignal();
  if (!Output("done.html", "done")) return 2;
  platform::OutputFile written, idle;
  if (!written.Create("written.html") || !idle.Create("idle.html")) return 3;
  std::thread([] { platform::win32::RemoveTemporariesAndEnd(CTRL_C_EVENT); }).detach();
  for (int i = 0; i < 100000; ++i) {
    if (!written.Write("more", 4)) return 4;
    ::Sleep(1);
  }
  return 5;  // the handler never ended the process
}

// A console event removes the temporaries being written, leaves the pages written, and ends the
// process as Ctrl+C does by default.
void CheckConsoleEvent(const char* program) {
  fs::create_directory("interrupted");
  std::string command = std::string("\"") + program + "\" --interrupted";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, "interrupted",
                        &startup, &child)) {
    CHECK(false, "the interrupted child started");
    return;
  }
  CHECK(::WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0, "the child ended");
  DWORD status = 0;
  ::GetExitCodeProcess(child.hProcess, &status);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  CHECK(status == STATUS_CONTROL_C_EXIT, std::to_string(status));
  std::string names;
  for (const auto& entry : fs::directory_iterator("interrupted"))
    names += entry.path().filename().string() + " ";
  CHECK(names == "done.html ", names);
}
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc == 2 && std::strcmp(argv[1], "--interrupted") == 0) return RunInterrupted();
#endif
  if (argc < 2) {
    std::fprintf(stderr, "usage: kvn_platform_check <scratch-folder> [cp932]\n");
    return 2;
  }
  const bool cp932 = argc > 2 && std::strcmp(argv[2], "cp932") == 0;
  fs::remove_all(argv[1]);
  fs::create_directories(argv[1]);
  fs::current_path(argv[1]);
  Put("odd.bin", std::string_view("\xFF\xFE\0", 3));
  Put("empty.txt", "");
  fs::create_directory("sub");
  Put("sub/inner.txt", "inner");

  CheckReading();
  CheckFailureReasons();
  CheckSourceSize();
  CheckFolders();
  CheckFolderWalk();
  CheckOutput();
  CheckPartsGoInTogether();
  CheckIdentity();
  CheckProgramPath(argv[0]);
  CheckClock();
  CheckNames(cp932);
  CheckLeadBytes(cp932);
  CheckNameCase(cp932);
  CheckExtendedLengthPaths();
  CheckLongPaths();
#ifdef _WIN32
  CheckConsoleEvent(platform::ProgramPath(argv[0]).c_str());
#endif

  std::printf("%s: %d failure(s)\n", cp932 ? "code page 932 names" : "single-byte names",
              gFailures);
  return gFailures == 0 ? 0 : 1;
}
