// The built program with standard streams that another process made non-blocking (a shared file
// description): it waits for them as for blocking ones, and the description's flags stay as set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

// Enough lines that the page is several times a pipe's capacity.
std::string LargeSource() {
  std::string text;
  for (int line = 0; text.size() < 256 * 1024; ++line)
    text += "line " + std::to_string(line) + " <&> of the collection\r\n";
  return text;
}

// Pages are long: a mismatch tells where it starts rather than showing both.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure()
         << got.size() << " bytes where " << want.size() << " were expected, differing from byte "
         << at << ": \"" << got.substr(at, 200) << "\"";
}

// Templates without the time of the run, so that two runs make the same page.
std::vector<std::string> FromStandardInput() {
  return {"-t", SourceDir() + "/tests/cli/templates", "-"};
}

void Pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A write to a pipe whose reader has gone (the program before it read everything) must fail
// here, not end the test.
class PipeWritesFail {
 public:
  PipeWritesFail() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~PipeWritesFail() { ::sigaction(SIGPIPE, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

struct Streams {
  int in = -1, out = -1, err = -1;
};

// Starts the program in `folder` on the given descriptors, each closed here once the child has it.
pid_t Start(const std::string& folder, const std::vector<std::string>& arguments,
            const Streams& streams) {
  std::vector<std::string> words{KorvanePath()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(streams.in, 0) < 0 || ::dup2(streams.out, 1) < 0 || ::dup2(streams.err, 2) < 0 ||
        ::chdir(folder.c_str()) != 0)
      ::_exit(126);
    // The test's ends of the pipes among them: a writer left open here would be no end of input.
    if (::close_range(3, ~0u, 0) != 0)
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  for (const int fd : {streams.in, streams.out, streams.err}) ::close(fd);
  return child;
}

int Wait(pid_t child) {
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int OpenFile(const std::string& path, int flags) {
  return ::open(path.c_str(), flags | O_CLOEXEC, 0600);
}

// Standard input a non-blocking pipe that a slow writer fills, chunk by chunk with pauses: each
// read that finds it empty would fail at once without the wait.
TEST(NonblockingStreamsTest, ReadsStandardInputThatArrivesSlowly) {
  const ScratchFolder folder;
  const std::string source = LargeSource();
  RunOptions blocking = InFolder(folder.path().string());
  blocking.input = source;
  const RunResult expected = RunProgram(KorvanePath(), FromStandardInput(), blocking);
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_GT(expected.out.size(), 65536u);

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  const int shared = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 3);  // the child's description, kept
  const std::string outPath = folder / "out", errPath = folder / "err";
  const pid_t child = Start(
      folder.path().string(), FromStandardInput(),
      {ends[0], OpenFile(outPath, O_WRONLY | O_CREAT), OpenFile(errPath, O_WRONLY | O_CREAT)});
  {
    const PipeWritesFail guard;
    for (size_t done = 0; done < source.size();) {
      Pause();
      const size_t chunk = std::min<size_t>(source.size() - done, 16 * 1024);
      const ssize_t put = ::write(ends[1], source.data() + done, chunk);
      if (put <= 0) break;  // the program has gone
      done += static_cast<size_t>(put);
    }
    ::close(ends[1]);
  }
  EXPECT_EQ(Wait(child), 0);
  EXPECT_NE(::fcntl(shared, F_GETFL) & O_NONBLOCK, 0) << "the shared flags were changed";
  ::close(shared);
  EXPECT_EQ(ReadFile(errPath), "");
  EXPECT_TRUE(SameBytes(ReadFile(outPath), expected.out));
}

// One standard stream a non-blocking pipe, full before the program starts and drained slowly:
// every write the program makes to it first finds no room.
struct SlowReaderCase {
  const char* what;
  std::vector<std::string> arguments;
  int slowStream;  // 1 or 2
};

TEST(NonblockingStreamsTest, WritesInFullToAFullPipeReadSlowly) {
  const SlowReaderCase cases[] = {
      {"the page of standard input", FromStandardInput(), 1},
      {"the help", {"--help"}, 1},
      {"a message", {"missing.txt"}, 2},
  };
  for (const SlowReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchFolder folder;
    const std::string sourcePath = folder / "source.txt";
    WriteFile(sourcePath, LargeSource());
    RunOptions blocking = InFolder(folder.path().string());
    blocking.input = ReadFile(sourcePath);
    const RunResult expected = RunProgram(KorvanePath(), c.arguments, blocking);
    const std::string& expectedSlow = c.slowStream == 1 ? expected.out : expected.err;
    const std::string& expectedOther = c.slowStream == 1 ? expected.err : expected.out;
    ASSERT_NE(expectedSlow, "");

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
    std::string filler(4096, 'x');
    size_t filled = 0;
    for (ssize_t put; (put = ::write(ends[1], filler.data(), filler.size())) > 0;)
      filled += static_cast<size_t>(put);
    ASSERT_GT(filled, 0u);
    const std::string otherPath = folder / "other";
    Streams streams{OpenFile(sourcePath, O_RDONLY), ends[1], ends[1]};
    (c.slowStream == 1 ? streams.err : streams.out) = OpenFile(otherPath, O_WRONLY | O_CREAT);
    const pid_t child = Start(folder.path().string(), c.arguments, streams);

    std::string got;
    char buffer[4096];
    for (ssize_t taken; Pause(), (taken = ::read(ends[0], buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<size_t>(taken));
    ::close(ends[0]);
    EXPECT_EQ(Wait(child), expected.status);
    ASSERT_GE(got.size(), filled);
    EXPECT_TRUE(SameBytes(got.substr(filled), expectedSlow));
    EXPECT_TRUE(SameBytes(ReadFile(otherPath), expectedOther));
  }
}

}  // namespace
}  // namespace kvn::test
