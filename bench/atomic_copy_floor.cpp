// The floor of an atomic batch: each source read and its bytes written to an output of the same
// size, made whole before it gets its name, with no conversion. Where nothing stands at the
// output, an unnamed file takes the name (O_TMPFILE and linkat); over an earlier output, a named
// temporary file is renamed over it. bench/run measures the batch against it.
//
//   kvn_atomic_copy_floor THREADS OUTPUT_FOLDER SOURCE...
//
// Each output is the source's name with .html for its last extension. Linux only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string OutputOf(const std::string& folder, const char* source) {
  const char* slash = std::strrchr(source, '/');
  std::string name = slash != nullptr ? slash + 1 : source;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return folder + "/" + name + ".html";
}

bool ReadAll(const char* path, std::vector<char>& data) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0;
  data.resize(ok ? static_cast<size_t>(info.st_size) : 0);
  size_t done = 0;
  while (ok && done < data.size()) {
    const ssize_t got = ::read(fd, data.data() + done, data.size() - done);
    ok = got > 0;
    if (ok) done += static_cast<size_t>(got);
  }
  ::close(fd);
  return ok;
}

bool WriteAll(int fd, const std::vector<char>& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool CopyAtomically(const std::string& folder, const char* source, unsigned thread,
                    std::vector<char>& data) {
  if (!ReadAll(source, data)) return false;
  const std::string output = OutputOf(folder, source);
  struct stat info;
  if (::stat(output.c_str(), &info) != 0) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok =
        WriteAll(fd, data) && ::linkat(fd, "", AT_FDCWD, output.c_str(), AT_EMPTY_PATH) == 0;
    return ::close(fd) == 0 && ok;
  }
  const std::string temporary = folder + "/.floor" + std::to_string(thread) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, data);
  if (::close(fd) != 0 || !ok || ::rename(temporary.c_str(), output.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s THREADS OUTPUT_FOLDER SOURCE...\n", argv[0]);
    return 2;
  }
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[1])));
  const std::string folder = argv[2];
  ::mkdir(folder.c_str(), 0777);
  std::atomic<int> next{3};
  std::atomic<bool> failed{false};
  const auto work = [&](unsigned thread) {
    std::vector<char> data;
    for (int i = next++; i < argc; i = next++) {
      if (!CopyAtomically(folder, argv[i], thread, data)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[i], std::strerror(errno));
        failed = true;
      }
    }
  };
  std::vector<std::thread> others;
  for (unsigned t = 1; t < threads; ++t) others.emplace_back(work, t);
  work(0);
  for (std::thread& other : others) other.join();
  return failed ? 1 : 0;
}
