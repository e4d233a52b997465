// The output file as the whole program writes it: what a replaced output keeps, what it refuses to
// replace, and what a signal in the middle of a write leaves behind.
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/program_runner.h"
#include "tests/test_support.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
// Exit statuses of a child that could not become what the test asked for.
constexpr int kSetupFailed = 125;
constexpr int kExecFailed = 127;

// Where an output's temporary file is made.
enum class Temporary {
  Unnamed,  // the system's unnamed files (O_TMPFILE)
  Named,    // a named file beside the target, as where the file system refuses unnamed ones
  // Unnamed files named through /proc, as where the kernel lets only the privileged name a file
  // by its handle (linkat with AT_EMPTY_PATH)
  ProcLinked,
};

const char* NameOf(Temporary temporary) {
  switch (temporary) {
    case Temporary::Unnamed:
      return "Unnamed";
    case Temporary::Named:
      return "Named";
    case Temporary::ProcLinked:
      return "ProcLinked";
  }
  return "";
}

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kAuditArch = 0;
#endif

// Makes the kernel answer the system call `number` with `error` wherever its argument
// `argument` holds every bit of `flag`, for this process and what it executes.
bool RefuseCalls(unsigned number, unsigned argument, unsigned flag, int error) {
  if (kAuditArch == 0) return false;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 3),
      // The low half of the argument on these little-endian machines.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
               static_cast<unsigned>(offsetof(seccomp_data, args) + argument * sizeof(uint64_t))),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, flag),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flag, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Every unnamed-file open fails with EOPNOTSUPP, as on a file system without them.
bool RefuseUnnamedFiles() {
  return RefuseCalls(__NR_openat, 2, O_TMPFILE & ~O_DIRECTORY, EOPNOTSUPP);
}

// Naming a file by its handle fails with ENOENT, as older kernels answer the unprivileged.
bool RefuseLinkingByHandle() {
  return RefuseCalls(__NR_linkat, 4, AT_EMPTY_PATH, ENOENT);
}

// Whether the file system under `folder` makes unnamed files.
bool MakesUnnamedFiles(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Where the program names its temporary over an earlier output, for speed, as on xfs, btrfs and
// tmpfs: a file nothing can remove after SIGKILL.
bool NamesTemporariesOverOutputs(const std::string& folder) {
  struct statfs info;
  return ::statfs(folder.c_str(), &info) == 0 &&
         (info.f_type == XFS_SUPER_MAGIC || info.f_type == BTRFS_SUPER_MAGIC ||
          info.f_type == TMPFS_MAGIC);
}

struct Launch {
  std::string folder;
  std::vector<std::string> arguments;
  Temporary temporary = Temporary::Unnamed;
  bool unprivileged = false;  // run as nobody where the test runs as root
  mode_t umask = 022;
  std::optional<int> ignoredSignal;  // as nohup does for SIGHUP
};

Launch In(const ScratchFolder& folder, std::vector<std::string> arguments) {
  Launch launch;
  launch.folder = folder.path().string();
  launch.arguments = std::move(arguments);
  return launch;
}

// Korvane in a child process that the test can watch and signal while it runs.
class Child {
 public:
  explicit Child(const Launch& launch) : errPath_(capture_ / "err") {
    std::vector<std::string> strings{KorvanePath()};
    strings.insert(strings.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ != 0) return;
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(launch.folder.c_str()) != 0) ::_exit(kSetupFailed);
    ::umask(launch.umask);
    // As a shell starts a command, whatever the test runner itself ignores or holds back.
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
      ::signal(signalNumber, SIG_DFL);
      ::sigaddset(&signals, signalNumber);
    }
    ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    if (launch.ignoredSignal) ::signal(*launch.ignoredSignal, SIG_IGN);
    if (launch.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(kSetupFailed);
    }
    if (launch.temporary == Temporary::Named && !RefuseUnnamedFiles()) ::_exit(kSetupFailed);
    if (launch.temporary == Temporary::ProcLinked && !RefuseLinkingByHandle())
      ::_exit(kSetupFailed);
    ::execv(argv[0], argv.data());
    ::_exit(kExecFailed);
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() {
    if (waited_) return false;
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) waited_ = true;
    return !waited_;
  }
  // The raw wait status; the child is killed if it outlives the deadline.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        waited_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
  }
  std::string Errors() const { return ReadFile(errPath_); }

 private:
  ScratchFolder capture_;
  std::string errPath_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool waited_ = false;
};

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A skip message where the child could not be made what the test needs, or nothing.
std::optional<std::string> SetupProblem(int status, const Launch& launch) {
  if (!WIFEXITED(status)) return std::nullopt;
  if (WEXITSTATUS(status) == kSetupFailed) {
    return launch.temporary != Temporary::Unnamed
               ? "this system lets no test refuse a system call (seccomp)"
               : "the test cannot drop to an unprivileged user here";
  }
  if (WEXITSTATUS(status) == kExecFailed) return "the child cannot run the built program";
  return std::nullopt;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Opens a folder to an unprivileged child, which must be able to search it.
void OpenToAll(const std::string& folder) {
  fs::permissions(folder, fs::perms::all);
}

void SkipWithoutUnnamedFiles(Temporary temporary, const std::string& folder) {
  if (temporary != Temporary::Named && !MakesUnnamedFiles(folder)) {
    GTEST_SKIP() << "the file system of " << folder << " makes no unnamed files";
  }
}

// ---- Permission bits ----

struct ModeCase {
  Temporary temporary;
  std::optional<mode_t> earlier;  // the mode of the output that is replaced; none: a new output
  mode_t umask;
  mode_t expected;
};

void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << NameOf(c.temporary) << " temporary, replacing "
       << (c.earlier ? Octal(*c.earlier) : std::string("nothing")) << ", umask " << Octal(c.umask);
}

class OutputModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(OutputModeTest, ReplacedOutputKeepsItsBitsAndNewOneFollowsTheUmask) {
  const ModeCase& c = GetParam();
  const ScratchFolder folder;
  SkipWithoutUnnamedFiles(c.temporary, folder.path().string());
  WriteFile(folder / "a.txt", "one\n[SPLIT]\ntwo\n");
  if (c.earlier) {
    WriteFile(folder / "a.html", "earlier");
    fs::permissions(folder / "a.html", static_cast<fs::perms>(*c.earlier));
  }

  Launch launch = In(folder, {"a.txt"});
  launch.temporary = c.temporary;
  launch.umask = c.umask;
  Child child(launch);
  const int status = child.Wait();
  if (const auto problem = SetupProblem(status, launch)) GTEST_SKIP() << *problem;
  ASSERT_EQ(DescribeStatus(status), "exit status 0") << child.Errors();

  EXPECT_EQ(Octal(ModeOf(folder / "a.html")), Octal(c.expected));
  EXPECT_NE(ReadFile(folder / "a.html"), "earlier");
  EXPECT_EQ(folder.Listing(), "a.html a.txt");
}

INSTANTIATE_TEST_SUITE_P(Modes, OutputModeTest,
                         testing::Values(ModeCase{Temporary::Unnamed, 0600, 022, 0600},
                                         ModeCase{Temporary::Unnamed, 0640, 077, 0640},
                                         ModeCase{Temporary::Unnamed, 0604, 022, 0604},
                                         ModeCase{Temporary::Unnamed, 0755, 077, 0755},
                                         ModeCase{Temporary::Unnamed, std::nullopt, 022, 0644},
                                         ModeCase{Temporary::Unnamed, std::nullopt, 027, 0640},
                                         ModeCase{Temporary::Named, 0600, 022, 0600},
                                         ModeCase{Temporary::Named, 0640, 077, 0640},
                                         ModeCase{Temporary::Named, std::nullopt, 022, 0644},
                                         ModeCase{Temporary::Named, std::nullopt, 027, 0640},
                                         ModeCase{Temporary::ProcLinked, 0640, 077, 0640},
                                         ModeCase{Temporary::ProcLinked, std::nullopt, 022, 0644}),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                           const ModeCase& c = info.param;
                           return std::string(NameOf(c.temporary)) + "_" +
                                  (c.earlier ? "Replaces" + Octal(*c.earlier)
                                             : std::string("New")) +
                                  "_Umask" + Octal(c.umask);
                         });

TEST(OutputOwnerTest, RootReplacingAnotherUsersOutputLeavesItTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const ScratchFolder folder;
  WriteFile(folder / "a.txt", "one\n");
  WriteFile(folder / "a.html", "earlier");
  ASSERT_EQ(::chown((folder / "a.html").c_str(), kNobody, kNobody), 0);
  fs::permissions(folder / "a.html", static_cast<fs::perms>(0600));

  Child child(In(folder, {"a.txt"}));
  ASSERT_EQ(DescribeStatus(child.Wait()), "exit status 0") << child.Errors();
  struct stat info {};
  ASSERT_EQ(::stat((folder / "a.html").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(Octal(info.st_mode & 07777), "0600");
}

// ---- A link where the output goes ----

class LinkedOutputTest : public testing::TestWithParam<Temporary> {};

// As a rename over it would, the output replaces the link itself; what it points to stays.
TEST_P(LinkedOutputTest, ReplacesTheLinkAndLeavesWhatItPointsTo) {
  const ScratchFolder folder;
  SkipWithoutUnnamedFiles(GetParam(), folder.path().string());
  WriteFile(folder / "a.txt", "one\n");
  WriteFile(folder / "b.txt", "two\n");
  WriteFile(folder / "kept.html", "earlier");
  fs::create_symlink("kept.html", folder / "a.html");
  fs::create_symlink("nothing.html", folder / "b.html");

  Launch launch = In(folder, {"a.txt", "b.txt"});
  launch.temporary = GetParam();
  Child child(launch);
  const int status = child.Wait();
  if (const auto problem = SetupProblem(status, launch)) GTEST_SKIP() << *problem;
  ASSERT_EQ(DescribeStatus(status), "exit status 0") << child.Errors();

  for (const char* name : {"a.html", "b.html"}) {
    EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
    EXPECT_NE(ReadFile(folder / name).find("<html"), std::string::npos) << name;
  }
  EXPECT_EQ(ReadFile(folder / "kept.html"), "earlier");
  EXPECT_EQ(folder.Listing(), "a.html a.txt b.html b.txt kept.html");
}

// The checks of a replaced file are not asked of what a link leads to: the user replaces the
// link, which the folder allows, and the page is theirs with a new file's mode, not the mode or
// owner of the file behind the link.
TEST_P(LinkedOutputTest, ALinkToAFileTheUserMayNotWriteIsReplacedByANewPage) {
  const bool root = ::geteuid() == 0;
  for (const bool unprivileged : {true, false}) {
    if (!unprivileged && !root) continue;  // only root can make another user's file
    SCOPED_TRACE(unprivileged ? "an unprivileged user's link" : "root's link");
    const ScratchFolder folder;
    SkipWithoutUnnamedFiles(GetParam(), folder.path().string());
    OpenToAll(folder.path().string());
    WriteFile(folder / "a.txt", "one\n");
    const std::string kept = folder / "kept.html";
    WriteFile(kept, "earlier");
    // Unprivileged: a file no one but root may write. Root: another user's private file.
    const mode_t keptMode = unprivileged ? 0444 : 0600;
    if (!unprivileged) {
      ASSERT_EQ(::chown(kept.c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(kept, static_cast<fs::perms>(keptMode));
    fs::create_symlink("kept.html", folder / "a.html");

    Launch launch = In(folder, {"a.txt"});
    launch.temporary = GetParam();
    launch.unprivileged = unprivileged;
    Child child(launch);
    const int status = child.Wait();
    if (const auto problem = SetupProblem(status, launch)) {
      GTEST_SKIP() << *problem;
    }
    ASSERT_EQ(DescribeStatus(status), "exit status 0") << child.Errors();

    struct stat page {};
    ASSERT_EQ(::lstat((folder / "a.html").c_str(), &page), 0);
    EXPECT_TRUE(S_ISREG(page.st_mode));
    EXPECT_EQ(page.st_uid, unprivileged && root ? kNobody : ::geteuid());
    EXPECT_EQ(Octal(page.st_mode & 07777), "0644");
    EXPECT_EQ(ReadFile(kept), "earlier");
    EXPECT_EQ(Octal(ModeOf(kept)), Octal(keptMode));
    EXPECT_EQ(folder.Listing(), "a.html a.txt kept.html");
  }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, LinkedOutputTest,
                         testing::Values(Temporary::Unnamed, Temporary::Named,
                                         Temporary::ProcLinked),
                         [](const testing::TestParamInfo<Temporary>& info) {
                           return std::string(NameOf(info.param));
                         });

// ---- Outputs the user may not write ----

struct RefusalCase {
  const char* name;
  mode_t mode;
  bool ownedByRunner;  // false: the file belongs to root, and the runner is someone else
  bool folder;         // a folder stands where the output would go
  std::string_view reason;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedOutputTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedOutputTest, IsLeftAsItIsAndReportedWithTheWriteMessage) {
  const RefusalCase& c = GetParam();
  const bool root = ::geteuid() == 0;
  if (!root && !c.ownedByRunner)
    GTEST_SKIP() << "only root can make a file the runner does not own";
  const ScratchFolder folder;
  // The folder is the runner's to write in, so that a rename would replace the output.
  OpenToAll(folder.path().string());
  WriteFile(folder / "a.txt", "one\n[SPLIT]\ntwo\n");
  const std::string output = folder / "a.html";
  if (c.folder) {
    fs::create_directory(output);
    WriteFile(output + "/inside", "earlier");
  } else {
    WriteFile(output, "earlier");
  }
  if (root && c.ownedByRunner) {
    ASSERT_EQ(::chown(output.c_str(), kNobody, kNobody), 0);
  }
  fs::permissions(output, static_cast<fs::perms>(c.mode));

  Launch launch = In(folder, {"a.txt"});
  launch.unprivileged = true;
  Child child(launch);
  const int status = child.Wait();
  if (const auto problem = SetupProblem(status, launch)) GTEST_SKIP() << *problem;

  EXPECT_EQ(DescribeStatus(status), "exit status 1");
  EXPECT_EQ(child.Errors(),
            "出力ファイル:a.html\nの書き込みに失敗しました。\n" + Because(c.reason));
  EXPECT_EQ(ReadFile(c.folder ? output + "/inside" : output), "earlier");
  EXPECT_EQ(Octal(ModeOf(output)), Octal(c.mode));
  EXPECT_EQ(folder.Listing(), "a.html a.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedOutputTest,
    testing::Values(RefusalCase{"ReadOnly", 0444, true, false, kNoPermission},
                    RefusalCase{"OwnerMayNotWrite", 0464, true, false, kNoPermission},
                    RefusalCase{"AnotherUsers", 0644, false, false, kNoPermission},
                    RefusalCase{"Folder", 0777, true, true, kIsFolder}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ---- What is no regular file where the output goes ----

bool MakeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0644) == 0;
}

bool MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A node with the numbers of the null device.
bool MakeDevice(const std::string& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
}

// What stands at a path, and behind it where it is a link: kind, file and device numbers.
std::string Describe(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "nothing";
  std::string text = std::to_string(info.st_mode & S_IFMT) + " #" + std::to_string(info.st_ino) +
                     " dev " + std::to_string(info.st_rdev);
  if (S_ISLNK(info.st_mode)) text += " -> " + fs::read_symlink(path).string();
  return text;
}

struct SpecialCase {
  const char* name;
  // Makes what stands at the output `a.html` in `folder`; false where the system will not.
  bool (*make)(const std::string& folder);
  bool replaced;  // as a regular file is, rather than refused
  std::string_view reason = kNotRegular;
};

void PrintTo(const SpecialCase& c, std::ostream* out) {
  *out << c.name;
}

class SpecialOutputTest : public testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialOutputTest, IsLeftAsItIsAndReportedWithTheWriteMessage) {
  const SpecialCase& c = GetParam();
  const ScratchFolder folder;
  WriteFile(folder / "a.txt", "one\n[SPLIT]\ntwo\n");
  WriteFile(folder / "kept.html", "earlier");
  if (!c.make(folder.path().string())) {
    GTEST_SKIP() << "this system does not let the test make " << c.name << ": "
                 << std::strerror(errno);
  }
  const std::string output = folder / "a.html";
  const std::string before = Describe(output);
  const std::string pointedBefore = Describe(folder / "pointed");
  const std::string listing = folder.Listing();

  Child child(In(folder, {"a.txt"}));
  const int status = child.Wait();

  if (c.replaced) {
    EXPECT_EQ(DescribeStatus(status), "exit status 0") << child.Errors();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output)));
    EXPECT_NE(ReadFile(output).find("<html"), std::string::npos);
  } else {
    EXPECT_EQ(DescribeStatus(status), "exit status 1");
    EXPECT_EQ(child.Errors(),
              "出力ファイル:a.html\nの書き込みに失敗しました。\n" + Because(c.reason));
    EXPECT_EQ(Describe(output), before);
  }
  EXPECT_EQ(Describe(folder / "pointed"), pointedBefore);
  EXPECT_EQ(ReadFile(folder / "kept.html"), "earlier");
  EXPECT_EQ(folder.Listing(), listing);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialOutputTest,
    testing::Values(
        SpecialCase{"Fifo", [](const std::string& f) { return MakeFifo(f + "/a.html"); }, false},
        SpecialCase{"Socket", [](const std::string& f) { return MakeSocket(f + "/a.html"); },
                    false},
        // Root only, and not in every container.
        SpecialCase{"Device", [](const std::string& f) { return MakeDevice(f + "/a.html"); },
                    false},
        SpecialCase{"LinkToFifo",
                    [](const std::string& f) {
                      return MakeFifo(f + "/pointed") &&
                             ::symlink("pointed", (f + "/a.html").c_str()) == 0;
                    },
                    false},
        SpecialCase{"LinkToDevice",
                    [](const std::string& f) {
                      return MakeDevice(f + "/pointed") &&
                             ::symlink("pointed", (f + "/a.html").c_str()) == 0;
                    },
                    false},
        // Refused as the folder itself is, where a rename would replace the link.
        SpecialCase{"LinkToFolder",
                    [](const std::string& f) {
                      return ::mkdir((f + "/pointed").c_str(), 0755) == 0 &&
                             ::symlink("pointed", (f + "/a.html").c_str()) == 0;
                    },
                    false, kIsFolder},
        // The link goes, and the page takes its place; what it pointed to stays.
        SpecialCase{"LinkToFile",
                    [](const std::string& f) {
                      return ::symlink("kept.html", (f + "/a.html").c_str()) == 0;
                    },
                    true}),
    [](const testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.name); });

// ---- Signals during a write ----

// About 100 MB of pages, so that the write lasts long enough to be interrupted.
const std::string& LargeSource() {
  static const ScratchFolder folder;
  static const std::string path = [] {
    const std::string p = folder / "large.txt";
    std::string page = "[SPLIT]\n";
    for (int line = 0; line < 1000; ++line) {
      page += "0123456789 <tag> & \"quoted\" text >>12 http://example.com/x line\n";
    }
    std::ofstream out(p, std::ios::binary);
    for (size_t written = 0; written < (size_t{100} << 20); written += page.size()) out << page;
    if (!out) throw std::runtime_error("cannot write " + p);
    return p;
  }();
  OpenToAll(folder.path().string());
  return path;
}

// An open file of `pid` in `folder` that holds at least `bytes`: the output being written.
bool WritingInto(pid_t pid, const std::string& folder, off_t bytes) {
  std::error_code error;
  const std::string prefix = fs::weakly_canonical(folder, error).string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    struct stat info {};
    if (!error && target.rfind(prefix, 0) == 0 && ::stat(entry.path().c_str(), &info) == 0 &&
        info.st_size >= bytes) {
      return true;
    }
  }
  return false;
}

// Waits until the child is well into writing its output; false when it ended first.
bool WaitUntilWriting(Child& child, const std::string& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (child.Running() && std::chrono::steady_clock::now() < deadline) {
    if (WritingInto(child.pid(), folder, 1 << 20)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

struct SignalCase {
  Temporary temporary;
  int signalNumber;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << NameOf(c.temporary) << " temporary, " << sigabbrev_np(c.signalNumber);
}

class SignalDuringWriteTest : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringWriteTest, LeavesNoTemporaryFileAndTheEarlierOutput) {
  const SignalCase& c = GetParam();
  const std::string& source = LargeSource();
  const ScratchFolder folder;
  const std::string out = folder / "out";
  fs::create_directory(out);
  SkipWithoutUnnamedFiles(c.temporary, out);
  if (c.signalNumber == SIGKILL && NamesTemporariesOverOutputs(out)) {
    GTEST_SKIP() << "the program names its temporary over an earlier output on the file system of "
                 << out;
  }
  WriteFile(out + "/large.html", "earlier");

  Launch launch = In(folder, {"-o", "out", source});
  launch.temporary = c.temporary;
  Child child(launch);
  const bool writing = WaitUntilWriting(child, out);
  if (writing) ::kill(child.pid(), c.signalNumber);
  const int status = child.Wait();
  if (const auto problem = SetupProblem(status, launch)) GTEST_SKIP() << *problem;
  ASSERT_TRUE(writing) << "the program ended before it was seen writing: "
                       << DescribeStatus(status);

  EXPECT_EQ(DescribeStatus(status), std::string("signal ") + ::strsignal(c.signalNumber));
  std::string listing;
  for (const auto& entry : fs::directory_iterator(out)) {
    listing += entry.path().filename().string() + " ";
  }
  EXPECT_EQ(listing, "large.html ");
  EXPECT_EQ(ReadFile(out + "/large.html"), "earlier");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalDuringWriteTest,
    testing::Values(SignalCase{Temporary::Named, SIGTERM}, SignalCase{Temporary::Named, SIGINT},
                    SignalCase{Temporary::Named, SIGHUP}, SignalCase{Temporary::Unnamed, SIGTERM},
                    SignalCase{Temporary::Unnamed, SIGINT}, SignalCase{Temporary::Unnamed, SIGHUP},
                    // Nothing can clean up after this one.
                    SignalCase{Temporary::Unnamed, SIGKILL}),
    [](const testing::TestParamInfo<SignalCase>& info) {
      return std::string(NameOf(info.param.temporary)) + "_" +
             sigabbrev_np(info.param.signalNumber);
    });

TEST(SignalDuringWriteTest, AnIgnoredSignalStaysIgnored) {
  const std::string& source = LargeSource();
  const ScratchFolder folder;
  const std::string out = folder / "out";
  fs::create_directory(out);

  Launch launch = In(folder, {"-o", "out", source});
  launch.ignoredSignal = SIGHUP;
  Child child(launch);
  ASSERT_TRUE(WaitUntilWriting(child, out));
  ::kill(child.pid(), SIGHUP);
  EXPECT_EQ(DescribeStatus(child.Wait()), "exit status 0") << child.Errors();
  EXPECT_TRUE(Exists(out + "/large.html"));
}

// ---- Signals at random moments on many threads ----

// Whether `page` is `reference` written at another moment: the same bytes but for digits, which
// the time of writing changes.
bool SamePageButTheTime(const std::string& page, const std::string& reference) {
  if (page.size() != reference.size()) return false;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] != reference[i] && !(digit(page[i]) && digit(reference[i]))) return false;
  }
  return true;
}

// The kills per case; KVN_SIGNAL_KILLS asks for more on a machine with time for them.
int KillsPerCase() {
  const char* asked = std::getenv("KVN_SIGNAL_KILLS");
  const int kills = asked != nullptr ? std::atoi(asked) : 0;
  return kills > 0 ? kills : 30;
}

struct ManyThreadsCase {
  Temporary temporary;
  int threads;
};

void PrintTo(const ManyThreadsCase& c, std::ostream* out) {
  *out << NameOf(c.temporary) << " temporary, -j " << c.threads;
}

class SignalOnManyThreadsTest : public testing::TestWithParam<ManyThreadsCase> {};

// A re-run over earlier outputs, killed at random moments: every output is whole, old or new,
// whatever the threads were doing with their temporaries when the signal came.
TEST_P(SignalOnManyThreadsTest, LeavesNoTemporaryAndEveryOutputWhole) {
  const ManyThreadsCase& c = GetParam();
  constexpr int kSources = 300;
  const ScratchFolder folder;
  OpenToAll(folder.path().string());
  const std::string out = folder / "out";
  fs::create_directory(out);
  SkipWithoutUnnamedFiles(c.temporary, out);

  std::vector<std::string> arguments{"-j", std::to_string(c.threads), "-o", "reference"};
  std::vector<std::string> names;
  for (int i = 0; i < kSources; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "s%03d", i);
    std::string text;
    for (int page = 0; page < 20; ++page) {
      text += "[SPLIT]\n";
      for (int line = 0; line < 40; ++line) text += "<" + std::string(stem) + "> & text line\n";
    }
    WriteFile(folder / (std::string(stem) + ".txt"), text);
    arguments.push_back(std::string(stem) + ".txt");
    names.push_back(std::string(stem) + ".html");
  }
  const auto earlier = [&](int i) { return "earlier " + names[i]; };
  // Every tenth output is new; the others replace an earlier one.
  for (int i = 0; i < kSources; ++i) {
    if (i % 10 != 0) WriteFile(out + "/" + names[i], earlier(i));
  }
  // Run as nobody where the test is root, which would hide what a user cannot do.
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
  }

  Launch launch = In(folder, arguments);
  launch.temporary = c.temporary;
  launch.unprivileged = root;
  const auto started = std::chrono::steady_clock::now();
  {
    Child child(launch);
    const int status = child.Wait();
    if (const auto problem = SetupProblem(status, launch)) GTEST_SKIP() << *problem;
    ASSERT_EQ(DescribeStatus(status), "exit status 0") << child.Errors();
  }
  const int64_t runTime = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();
  // The latest moment to kill at, in microseconds: most of a run's length.
  auto latest = static_cast<uint32_t>(std::max<int64_t>(runTime * 4 / 5, 1));
  std::vector<std::string> reference;
  for (const std::string& name : names) reference.push_back(ReadFile(folder / "reference/" + name));

  // From now on the outputs go to the folder with the earlier ones.
  launch.arguments[3] = "out";
  const std::set<std::string> known(names.begin(), names.end());
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  Random random(static_cast<uint64_t>(c.threads) * 3 + static_cast<uint64_t>(c.temporary));
  int endedBySignal = 0;
  const int kills = KillsPerCase();
  for (int kill = 0; kill < kills; ++kill) {
    const int signalNumber = kSignals[kill % 3];
    // Every other kill is followed at once by a second signal, the same or another, which may
    // come while the first is being handled on another thread.
    const int second = kill % 2 == 0 ? 0 : kSignals[(kill / 2) % 3];
    Child child(launch);
    std::this_thread::sleep_for(std::chrono::microseconds(random.Below(latest)));
    ::kill(child.pid(), signalNumber);
    if (second != 0) ::kill(child.pid(), second);
    const int status = child.Wait();
    const std::string described = DescribeStatus(status);
    ASSERT_EQ(child.Errors(), "") << "kill " << kill;

    int whole = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      ASSERT_TRUE(known.count(entry.path().filename().string()))
          << "kill " << kill << " (" << described << ") left " << entry.path().filename();
    }
    for (int i = 0; i < kSources; ++i) {
      const std::string path = out + "/" + names[i];
      if (!Exists(path)) {
        ASSERT_EQ(i % 10, 0) << "kill " << kill << ": " << names[i] << " is gone";
        continue;
      }
      const std::string page = ReadFile(path);
      const bool isNew = SamePageButTheTime(page, reference[i]);
      ASSERT_TRUE(isNew || page == earlier(i))
          << "kill " << kill << " (" << described << "): " << names[i] << " is neither the "
          << "earlier output nor the whole new one (" << page.size() << " bytes)";
      whole += isNew ? 1 : 0;
    }
    if (described == std::string("signal ") + ::strsignal(signalNumber) ||
        (second != 0 && described == std::string("signal ") + ::strsignal(second))) {
      ++endedBySignal;
    } else {
      // Only a run that was over before the signal came may end otherwise; the next kills come
      // sooner.
      ASSERT_EQ(described, "exit status 0") << "kill " << kill;
      ASSERT_EQ(whole, kSources) << "kill " << kill;
      latest = std::max<uint32_t>(latest * 3 / 4, 1);
    }
  }
  EXPECT_GE(endedBySignal, kills / 2) << "most runs should have been killed while running";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalOnManyThreadsTest,
                         testing::Values(ManyThreadsCase{Temporary::Unnamed, 16},
                                         ManyThreadsCase{Temporary::Named, 16},
                                         // More outputs at once than the handler's first table
                                         // holds.
                                         ManyThreadsCase{Temporary::Named, 96}),
                         [](const testing::TestParamInfo<ManyThreadsCase>& info) {
                           return std::string(NameOf(info.param.temporary)) + "_j" +
                                  std::to_string(info.param.threads);
                         });

TEST(UnnamedTemporaryTest, NothingButTheFinishedOutputEverShowsInTheFolder) {
  const std::string& source = LargeSource();
  const ScratchFolder folder;
  const std::string out = folder / "out";
  fs::create_directory(out);
  SkipWithoutUnnamedFiles(Temporary::Unnamed, out);

  Child child(In(folder, {"-o", "out", source}));
  std::set<std::string> seen;
  int listingsWhileWriting = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (child.Running() && std::chrono::steady_clock::now() < deadline) {
    const bool writing = WritingInto(child.pid(), out, 1);
    for (const auto& entry : fs::directory_iterator(out)) {
      seen.insert(entry.path().filename().string());
    }
    if (writing && WritingInto(child.pid(), out, 1)) ++listingsWhileWriting;
  }
  EXPECT_EQ(DescribeStatus(child.Wait()), "exit status 0") << child.Errors();
  for (const auto& entry : fs::directory_iterator(out)) {
    seen.insert(entry.path().filename().string());
  }
  EXPECT_GT(listingsWhileWriting, 0) << "the folder was never listed during the write";
  EXPECT_EQ(seen, std::set<std::string>{"large.html"});
  EXPECT_TRUE(Exists(out + "/large.html"));
}

}  // namespace
}  // namespace kvn::test
