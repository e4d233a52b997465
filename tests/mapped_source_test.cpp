// Sources mapped instead of read: the same bytes, writes that stay in memory, and a file cut short
// while mapped that reads zeros instead of ending the process. The guard is process-wide, so each
// test runs in a child process of its own and this one stays unguarded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/platform.h"
#include "core/read_source.h"
#include "test_support.h"

namespace kvn {
namespace {

// Sizes on either side of the mapping's threshold, with room to spare either way.
constexpr size_t kSmall = 1 << 20;
constexpr size_t kLarge = 8 << 20;

struct ChildEnd {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string failure;  // what the child found wrong, empty when nothing
};

// Runs `body` in a child process; it returns what went wrong, or an empty text.
ChildEnd InChild(const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {-1, 0, "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    const std::string failure = body();
    if (::write(pipeEnds[1], failure.data(), failure.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  ChildEnd end;
  char chunk[512];
  for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) {
    end.failure.append(chunk, static_cast<size_t>(got));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return {-1, 0, "no child"};
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

void ExpectCleanEnd(const ChildEnd& end) {
  EXPECT_EQ(end.signal, 0) << strsignal(end.signal);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.failure, "");
}

// Bytes that differ from page to page and never repeat the zeros a cut leaves.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 0x12345678u;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(1 + (state >> 24) % 255);
  }
  return bytes;
}

bool IsMapped(const platform::FileContent& content) {
  return content.storage.IsMapped();
}

std::string ContentFailure(const platform::FileContent& content, const std::string& expected) {
  if (content.size != expected.size()) return "size " + std::to_string(content.size);
  if (std::memcmp(content.bytes(), expected.data(), expected.size()) != 0) return "other bytes";
  // An odd last byte sits in the low half of the last unit.
  if (expected.size() % 2 == 1) {
    const char16_t last = content.storage.get()[expected.size() / 2];
    if ((last & 0xFF) != static_cast<unsigned char>(expected.back())) return "odd last byte";
  }
  if (!content.StillWhole()) return "not intact";
  return "";
}

TEST(MappedSourceTest, MapsLargeFilesWithTheirBytesAndKeepsWritesInMemory) {
  test::ScratchFolder folder;
  ExpectCleanEnd(InChild([&]() -> std::string {
    platform::GuardMappedSources();
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4097}, kSmall, kLarge, kLarge + 1,
                              kLarge + 4096, kLarge + 4096 + 3}) {
      const std::string what = "size " + std::to_string(size) + ": ";
      const std::string path = folder / "source.txt";
      const std::string bytes = Pattern(size);
      test::WriteFile(path, bytes);
      platform::FileContent content;
      if (platform::ReadWholeFile(path.c_str(), content, platform::ReadPlacement::MayMap) !=
          platform::ReadStatus::Ok) {
        return what + "not read";
      }
      if (IsMapped(content) != (size >= kLarge)) return what + "mapped where not meant to be";
      if (std::string failure = ContentFailure(content, bytes); !failure.empty()) {
        return what + failure;
      }
      // The first and the last page changed, then given back: the file stays as it was.
      if (size > 0) {
        unsigned char* const writable = content.writableBytes();
        std::memset(writable, 0, std::min<size_t>(size, 4096));
        std::memset(writable + size - std::min<size_t>(size, 4096), 0,
                    std::min<size_t>(size, 4096));
      }
      content = platform::FileContent{};
      if (test::ReadFile(path) != bytes) return what + "a write reached the file";
    }
    return "";
  }));
}

// Neither a plain read nor a process without the guard (a library's host) ever maps.
TEST(MappedSourceTest, MapsOnlyWhereAskedAndGuarded) {
  test::ScratchFolder folder;
  const std::string path = folder / "source.txt";
  const std::string bytes = Pattern(kLarge);
  test::WriteFile(path, bytes);
  ExpectCleanEnd(InChild([&]() -> std::string {
    platform::FileContent content;
    if (platform::ReadWholeFile(path.c_str(), content, platform::ReadPlacement::MayMap) !=
        platform::ReadStatus::Ok) {
      return "not read";
    }
    if (IsMapped(content)) return "mapped without the guard";
    if (std::string failure = ContentFailure(content, bytes); !failure.empty()) return failure;
    platform::GuardMappedSources();
    if (platform::ReadWholeFile(path.c_str(), content) != platform::ReadStatus::Ok) {
      return "not read";
    }
    if (IsMapped(content)) return "mapped though a read was asked for";
    return ContentFailure(content, bytes);
  }));
}

// Maps `path`, cuts the file to `cut` bytes and reads every byte: those before the cut are the
// file's, all after it zeros, and the content is no longer intact. A page wholly past the cut that
// was written before the cut reads zeros too. (A page that the cut runs through keeps what was
// written to it: only the file's size tells of that cut.)
std::string CutWhileMapped(const std::string& path, const std::string& bytes, size_t cut) {
  platform::FileContent content;
  if (platform::ReadWholeFile(path.c_str(), content, platform::ReadPlacement::MayMap) !=
      platform::ReadStatus::Ok) {
    return "not read";
  }
  if (!IsMapped(content)) return "not mapped";
  const size_t lastPage = (bytes.size() - 1) & ~(static_cast<size_t>(::sysconf(_SC_PAGESIZE)) - 1);
  if (cut <= lastPage) content.writableBytes()[bytes.size() - 1] = 'w';
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(cut)) != 0) return "not cut";
  ::close(fd);
  const unsigned char* const read = content.bytes();
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char expected = i < cut ? static_cast<unsigned char>(bytes[i]) : 0;
    if (read[i] != expected)
      return "byte " + std::to_string(i) + " of a cut at " + std::to_string(cut) + " is " +
             std::to_string(read[i]);
  }
  if (content.StillWhole()) return "intact after a cut at " + std::to_string(cut);
  return "";
}

TEST(MappedSourceTest, AFileCutShortWhileMappedReadsZerosPastTheCut) {
  test::ScratchFolder folder;
  const std::string bytes = Pattern(kLarge + 12345);
  for (const size_t cut : {size_t{0}, size_t{4096}, kLarge / 2 + 77, bytes.size() - 1}) {
    const std::string path = folder / "source.txt";
    test::WriteFile(path, bytes);
    ExpectCleanEnd(InChild([&] {
      platform::GuardMappedSources();
      return CutWhileMapped(path, bytes, cut);
    }));
  }
}

// Several sources mapped at once on several threads, each cut while mapped: each thread's fault
// is handled where it happened, and only the cut sources are marked.
TEST(MappedSourceTest, CutsOnSeveralThreadsAtOnce) {
  test::ScratchFolder folder;
  const std::string bytes = Pattern(kLarge);
  constexpr int kThreads = 6;
  for (int k = 0; k < kThreads + 1; ++k) {
    test::WriteFile(folder / ("source" + std::to_string(k) + ".txt"), bytes);
  }
  ExpectCleanEnd(InChild([&]() -> std::string {
    platform::GuardMappedSources();
    platform::FileContent untouched;
    const std::string whole = folder / ("source" + std::to_string(kThreads) + ".txt");
    if (platform::ReadWholeFile(whole.c_str(), untouched, platform::ReadPlacement::MayMap) !=
        platform::ReadStatus::Ok) {
      return "not read";
    }
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&, k] {
        failures[k] = CutWhileMapped(folder / ("source" + std::to_string(k) + ".txt"), bytes,
                                     bytes.size() / kThreads * k + 1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) {
      if (!failure.empty()) return failure;
    }
    if (std::string failure = ContentFailure(untouched, bytes); !failure.empty()) return failure;
    return "";
  }));
}

// A SIGBUS that is no cut of a guarded mapping still ends the process, as it would unguarded: by
// the signal, or through the handler that was there before the guard (a sanitizer's, say).
void ExpectEndedByBusError(const ChildEnd& end) {
  EXPECT_EQ(end.failure, "");
  if (end.signal != 0) {
    EXPECT_EQ(end.signal, SIGBUS) << strsignal(end.signal);
  } else {
    EXPECT_NE(end.exitCode, 0);
  }
}

TEST(MappedSourceTest, OtherBusErrorsStillEndTheProcess) {
  test::ScratchFolder folder;
  const std::string path = folder / "other.txt";
  test::WriteFile(path, Pattern(1 << 16));
  ExpectEndedByBusError(InChild([] {
    platform::GuardMappedSources();
    ::kill(::getpid(), SIGBUS);
    return std::string("lived on after kill");
  }));
  ExpectEndedByBusError(InChild([&] {
    platform::GuardMappedSources();
    const int fd = ::open(path.c_str(), O_RDWR);
    void* const mapping = ::mmap(nullptr, 1 << 16, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED || ::ftruncate(fd, 0) != 0) return std::string("no mapping");
    return "lived on after reading " + std::to_string(static_cast<volatile char*>(mapping)[8192]);
  }));
}

// Reads the source at `path` as a conversion reads it.
SourceRead ReadPath(const std::string& path, bool keepCodePage932 = false) {
  platform::SourceFile file;
  if (file.Open(path.c_str()) != platform::ReadStatus::Ok) return SourceRead{};
  return ReadSource(file, nullptr, keepCodePage932);
}

// A mapped UTF-16LE source is used where it was mapped, and a cut while it is used shows in what
// was read; ReadSource itself answers a cut it meets with the read failure.
TEST(MappedSourceTest, ReadSourcesTellOfACut) {
  test::ScratchFolder folder;
  const std::string path = folder / "utf16.txt";
  std::string bytes = "\xFF\xFE";
  while (bytes.size() < kLarge) bytes += std::string("a\0\x42\x30\r\0\n\0", 8);
  test::WriteFile(path, bytes);
  ExpectCleanEnd(InChild([&]() -> std::string {
    platform::GuardMappedSources();
    SourceRead read = ReadPath(path);
    if (read.status != SourceRead::Status::Read || !read.StillWhole()) return "not read whole";
    if (!read.storage.IsMapped()) return "not mapped";
    const std::span<char16_t> text = std::get<std::span<char16_t>>(read.text);
    if (std::memcmp(text.data(), bytes.data() + 2, bytes.size() - 2) != 0) return "other text";
    if (::truncate(path.c_str(), 100) != 0) return "not cut";
    volatile char16_t sum = 0;
    for (const char16_t unit : text) sum = sum + unit;
    if (read.StillWhole()) return "intact after the cut";
    // Where the storage goes, the answer goes.
    const platform::SourceStorage moved = std::move(read.storage);
    if (moved.StillWhole()) return "moved storage intact after the cut";
    return "";
  }));
  // Cut before ReadSource goes on: the hook runs right after the mapping.
  test::WriteFile(path, bytes);
  static std::string cutPath;
  cutPath = path;
  ExpectCleanEnd(InChild([&]() -> std::string {
    platform::GuardMappedSources();
    platform::SetMappedSourceHook([] { (void)::truncate(cutPath.c_str(), 0); });
    const SourceRead read = ReadPath(path);
    if (read.status != SourceRead::Status::ReadFailed) return "not a read failure";
    if (read.storage || !std::get<std::span<char16_t>>(read.text).empty()) {
      return "a result with the failure";
    }
    return "";
  }));
}

// A large code page 932 source kept as bytes is the mapping itself; a small one is the buffer that
// was read to tell its encoding.
TEST(MappedSourceTest, CodePage932KeptAsBytesIsMappedWhenLarge) {
  test::ScratchFolder folder;
  const std::string path = folder / "cp932.txt";
  ExpectCleanEnd(InChild([&]() -> std::string {
    platform::GuardMappedSources();
    for (const size_t size : {size_t{10000}, kLarge + 1}) {
      std::string bytes;
      while (bytes.size() < size) bytes += "\x82\xA0\x81\x40|\r\n";
      bytes.resize(size);
      test::WriteFile(path, bytes);
      const SourceRead kept = ReadPath(path, true);
      const auto* const held = std::get_if<std::span<unsigned char>>(&kept.text);
      if (kept.status != SourceRead::Status::Read || held == nullptr) return "not read";
      if (std::string_view(reinterpret_cast<const char*>(held->data()), held->size()) != bytes) {
        return "other bytes";
      }
      if (kept.storage.IsMapped() != (size >= kLarge)) return "mapped or not";
      if (!kept.StillWhole()) return "not intact";
    }
    return "";
  }));
}

}  // namespace
}  // namespace kvn
