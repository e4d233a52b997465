// Child processes for the end-to-end tests.
#include "tests/cli/program_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/test_support.h"

// Runs a program as a child process and returns its exit status with everything it wrote to
// standard output and error. The parent prepares argument, environment and input data, forks, and
// polls until the child ends or its deadline passes. The child rewires its descriptors, takes on
// the requested user, folder and limits, and then replaces itself with the program. Output travels
// through files in a scratch folder, which the parent reads once the child is gone.
extern char** environ;

namespace kvn::test {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  // Files rather than pipes: a child with much output never waits for the parent to drain it.
  const ScratchFolder capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";

  // Everything the child needs is made before the fork.
  std::vector<std::string> argumentStrings{options.argument0.value_or(program)};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argumentStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment = options.environment;
  if (options.path) environment.push_back("PATH=" + *options.path);
  // True when one of our own entries sets the same variable. The comparison includes the "=": for
  // "PATH=/x", equals is 4 and five characters are compared, so "PATHS=y" does not match. Each own
  // entry must therefore hold a "=".
  const auto replaced = [&](std::string_view entry) {
    for (const std::string& own : environment) {
      const size_t equals = own.find('=');
      if (entry.substr(0, equals + 1) == std::string_view(own).substr(0, equals + 1)) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  // Pointers are taken only now that the list is complete, as a growing vector moves its strings.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The whole input waits in the pipe before the child starts: no writer can block on a child that
  // does not read, nor meet a reader that has gone.
  int input[2] = {-1, -1};
  if (options.input) {
    if (::pipe(input) != 0) throw std::runtime_error("pipe failed");
    // A Linux pipe holds 65536 bytes by default; a larger input needs it widened, here to 1 MiB.
    if (options.input->size() > 65536) ::fcntl(input[1], F_SETPIPE_SZ, 1 << 20);
    size_t done = 0;
    while (done < options.input->size()) {
      const ssize_t put =
          ::write(input[1], options.input->data() + done, options.input->size() - done);
      if (put <= 0) throw std::runtime_error("the input does not fit in a pipe");
      done += static_cast<size_t>(put);
    }
    ::close(input[1]);
  }

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit, not exit: the child must not flush stdio buffers or run exit handlers copied from the
    // parent.
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(options.input ? input[0] : in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.input) ::close(input[0]);
    // With its only reading end closed, a write to this pipe raises SIGPIPE, or fails with EPIPE
    // where that is ignored.
    if (options.outputToClosedPipe) {
      int ends[2];
      if (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], 1) < 0) ::_exit(126);
      ::close(ends[1]);
    }
    if (options.errorsToClosedPipe) {
      int ends[2];
      if (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], 2) < 0) ::_exit(126);
      ::close(ends[1]);
    }
    // No descriptor beyond the three, whatever the test's runner left open: a limit of open files
    // then counts the program's own alone.
    if (::close_range(3, ~0u, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    }
    // As a shell starts a command, whatever the test runner ignores: the program must keep
    // such writes from ending it by itself.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    // Comes after the redirections, which would otherwise fill these numbers again.
    for (const int fd : options.closedDescriptors) ::close(fd);
    if (options.user) {
      // Groups go first, since a process that has given up root may no longer change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 ||
          ::setuid(*options.user) != 0) {
        ::_exit(kCannotSwitchUser);
      }
    }
    // Entered after the switch of user, so that user's permissions decide.
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(126);
    const auto limit = [](int resource, const std::optional<long>& value) {
      if (!value) return;
      // Soft and hard limit are equal, so an unprivileged child cannot raise its own bound.
      const rlimit bound{static_cast<rlim_t>(*value), static_cast<rlim_t>(*value)};
      if (::setrlimit(resource, &bound) != 0) ::_exit(126);
    };
    limit(RLIMIT_AS, options.addressSpaceLimit);
    limit(RLIMIT_NPROC, options.processLimit);
    limit(RLIMIT_NOFILE, options.openFileLimit);
    if (options.fileSizeLimit) {
      // This bound also covers the files that capture the child's output.
      const rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit),
                         static_cast<rlim_t>(*options.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.path) {
      // execvpe searches the PATH of the caller, not the one it hands on.
      ::setenv("PATH", options.path->c_str(), 1);
      ::execvpe(program.c_str(), argv.data(), envp.data());
    } else {
      ::execve(program.c_str(), argv.data(), envp.data());
    }
    ::_exit(127);
  }

  if (options.input) ::close(input[0]);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  int waitStatus = 0;
  for (;;) {
    // WNOHANG returns 0 while the child still runs, which leads on to the deadline check and a
    // short sleep.
    const pid_t done = ::waitpid(child, &waitStatus, WNOHANG);
    if (done == child) break;
    if (done < 0) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &waitStatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  RunResult result;
  // A child ended by a signal, the SIGKILL at the deadline included, gives -1.
  result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

RunOptions InFolder(std::string folder) {
  RunOptions options;
  options.folder = std::move(folder);
  return options;
}

std::string KorvanePath() {
  return KVN_KORVANE_PATH;
}

std::string SourceDir() {
  return KVN_SOURCE_DIR;
}

RunResult RunKorvane(const std::string& folder, const std::vector<std::string>& arguments) {
  // Other options keep their defaults, so standard input is /dev/null.
  return RunProgram(KorvanePath(), arguments, InFolder(folder));
}

}  // namespace kvn::test
