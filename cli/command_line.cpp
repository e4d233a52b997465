// Argument parsing.
#include "cli/command_line.h"

#include <string_view>

#include "core/platform.h"

namespace kvn::cli {
namespace {

// An option other than "-o". Each counts only where its own argument names no file (nothing, or a
// folder), and, when it takes a value, only where a value follows that `apply` accepts; otherwise
// the argument is a source, or ignored as a folder, like any other.
struct Option {
  std::string_view name;
  bool takesValue;
  // Returns false to refuse the value; `value` is null for an option without one.
  bool (*apply)(CommandLine& commandLine, const char* value);
};

bool AskForHelp(CommandLine& commandLine, const char*) {
  if (commandLine.request == Request::Convert) commandLine.request = Request::ShowHelp;
  return true;
}

bool AskForVersion(CommandLine& commandLine, const char*) {
  if (commandLine.request == Request::Convert) commandLine.request = Request::ShowVersion;
  return true;
}

// A whole positive decimal number, at most kMaxThreads.
bool SetThreads(CommandLine& commandLine, const char* value) {
  constexpr unsigned kMaxThreads = 1024;
  unsigned threads = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    threads = threads * 10 + static_cast<unsigned>(*c - '0');
    if (threads > kMaxThreads) return false;
  }
  if (threads == 0) return false;
  commandLine.threads = threads;
  return true;
}

constexpr Option kOptions[] = {
    {"-j", true, SetThreads},
    {"--help", false, AskForHelp},
    {"-h", false, AskForHelp},
    {"--version", false, AskForVersion},
};

// Applies the option named `argument`; the number of arguments it used, 0 when it is none.
int TakeOption(CommandLine& commandLine, const char* argument, const char* next) {
  for (const Option& option : kOptions) {
    if (option.name != argument) continue;
    if (!option.takesValue) return option.apply(commandLine, nullptr) ? 1 : 0;
    if (next == nullptr || !option.apply(commandLine, next)) return 0;
    return 2;
  }
  return 0;
}

}  // namespace

void ParseCommandLine(CommandLine& commandLine, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    const platform::PathFacts facts = platform::LookAtPath(argument);
    const platform::PathKind kind = facts.kind;
    if (std::string_view(argument) == "-o") {
      // A folder that does not exist yet is fine: it is made before the first conversion.
      if (next != nullptr && (!platform::PathExists(next) || platform::IsFolder(next))) {
        commandLine.hasOutputFolder = true;
        commandLine.outputFolder = next;
        ++i;
        continue;
      }
      // Last, or before a file: the misplaced option is dropped, unless a file has its name.
      if (kind == platform::PathKind::Nothing) continue;
    }
    // A path the system refuses outright (too long, for one) is taken as a source too, so that
    // its conversion fails with a message instead of the argument vanishing without one.
    if (kind == platform::PathKind::Nothing || kind == platform::PathKind::Folder) {
      const int used = TakeOption(commandLine, argument, next);
      if (used > 0) {
        i += used - 1;
        continue;
      }
    }
    if (kind != platform::PathKind::Folder) {
      commandLine.inputs.emplace_back(argument);
      commandLine.inputFacts.push_back(facts);
    }
  }
}

}  // namespace kvn::cli
