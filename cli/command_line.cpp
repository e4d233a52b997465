// Argument parsing.
#include "cli/command_line.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include "core/platform.h"
#include "core/worker_pool.h"

namespace kvn::cli {
namespace {

// An option other than "-o". Each counts only where its own argument names no file (nothing, or a
// folder), and, when it takes a value, only where a value follows that names no file and that
// `apply` accepts; otherwise the argument is a source, or ignored as a folder, like any other.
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

// A folder, or nothing yet (reported as missing when the templates are looked for); never a file.
bool SetTemplateFolder(CommandLine& commandLine, const char* value) {
  if (platform::KindOfPath(value) == platform::PathKind::File) return false;
  commandLine.hasTemplateFolder = true;
  commandLine.templateFolder = value;
  return true;
}

bool AskForTrees(CommandLine& commandLine, const char*) {
  commandLine.recursive = true;
  return true;
}

bool AskForIndex(CommandLine& commandLine, const char*) {
  commandLine.writeIndex = true;
  return true;
}

// Encoding names in any ASCII case, as iconv takes them.
bool SameName(std::string_view given, std::string_view name) {
  if (given.size() != name.size()) return false;
  for (size_t k = 0; k < name.size(); ++k) {
    const char c = given[k] >= 'A' && given[k] <= 'Z' ? static_cast<char>(given[k] + 32) : given[k];
    if (c != name[k]) return false;
  }
  return true;
}

bool SetOutputEncoding(CommandLine& commandLine, const char* value) {
  if (SameName(value, "cp932")) {
    commandLine.encoding = OutputEncoding::CodePage932;
  } else if (SameName(value, "utf-8")) {
    commandLine.encoding = OutputEncoding::Utf8;
  } else {
    return false;
  }
  return true;
}

bool SetSourceEncoding(CommandLine& commandLine, const char* value) {
  if (SameName(value, "cp932")) {
    commandLine.from = SourceEncodingChoice::CodePage932;
  } else if (SameName(value, "utf-8")) {
    commandLine.from = SourceEncodingChoice::Utf8;
  } else if (SameName(value, "utf-16le")) {
    commandLine.from = SourceEncodingChoice::Utf16Le;
  } else {
    return false;
  }
  return true;
}

bool TakeStandardInput(CommandLine& commandLine, const char*) {
  if (commandLine.standardInput && commandLine.mistake == CommandLine::Mistake::None)
    commandLine.mistake = CommandLine::Mistake::SecondStandardInput;
  commandLine.standardInput = true;
  return true;
}

bool IsOptionName(std::string_view argument);

// A "-j" or "--split" that is the option by its name but has no number after it: reported rather
// than taken for two missing sources. Where what follows names a file or folder, that stays a
// source; where it is an option, the number is missing and the option is left to be taken.
int RefuseNumber(CommandLine& commandLine, const char* next, platform::PathKind nextKind,
                 CommandLine::Mistake bad, CommandLine::Mistake missing) {
  if (next != nullptr && nextKind != platform::PathKind::Nothing) return 0;
  const bool none = next == nullptr || IsOptionName(next);
  if (commandLine.mistake == CommandLine::Mistake::None) {
    commandLine.mistake = none ? missing : bad;
    commandLine.mistaken = none ? "" : next;
  }
  return none ? 1 : 2;
}

// A whole positive decimal number that a count of pictures can reach.
bool SetSplit(CommandLine& commandLine, const char* value) {
  uint64_t split = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    const auto digit = static_cast<uint64_t>(*c - '0');
    if (split > (UINT64_MAX - digit) / 10) return false;
    split = split * 10 + digit;
  }
  if (split == 0) return false;
  commandLine.split = split;
  return true;
}

// clang-format off
constexpr Option kOptions[] = {
    {"-j", true, SetThreads},
    {"--help", false, AskForHelp},
    {"-h", false, AskForHelp},
    {"--version", false, AskForVersion},
    {"-t", true, SetTemplateFolder},
    {"-r", false, AskForTrees},
    {"--index", false, AskForIndex},
    {"-e", true, SetOutputEncoding},
    {"--encoding", true, SetOutputEncoding},
    {"--from", true, SetSourceEncoding},
    {"-", false, TakeStandardInput},
    {"--split", true, SetSplit},
};
// clang-format on

bool IsOptionName(std::string_view argument) {
  if (argument == "-o") return true;
  for (const Option& option : kOptions)
    if (option.name == argument) return true;
  return false;
}

// Applies the option named `argument`; the number of arguments it used, 0 when it is none.
// `nextKind`: what the argument after it names. A value never names an existing file, which is a
// source however it is spelled.
int TakeOption(CommandLine& commandLine, const char* argument, const char* next,
               platform::PathKind nextKind) {
  for (const Option& option : kOptions) {
    if (option.name != argument) continue;
    if (!option.takesValue) return option.apply(commandLine, nullptr) ? 1 : 0;
    const bool mayBeValue = nextKind != platform::PathKind::File;
    if (next != nullptr && mayBeValue && option.apply(commandLine, next)) return 2;
    using Mistake = CommandLine::Mistake;
    if (option.apply == SetThreads)
      return RefuseNumber(commandLine, next, nextKind, Mistake::BadThreads, Mistake::NoThreads);
    if (option.apply == SetSplit)
      return RefuseNumber(commandLine, next, nextKind, Mistake::BadSplit, Mistake::NoSplit);
    return 0;
  }
  return 0;
}

// Below this many arguments the looks at them are not worth a thread.
constexpr size_t kLooksPerThread = 256;

// The threads "-j" asks for, read before the parse so that the looks at many arguments run side by
// side. A "-j" that turns out to be a file's name changes only how many threads look.
unsigned ThreadsAskedAhead(int argc, const char* const* argv) {
  CommandLine ahead;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-j") SetThreads(ahead, argv[i + 1]);
  return ahead.threads != 0 ? ahead.threads : std::max(1u, std::thread::hardware_concurrency());
}

// The parse's look at every argument, taken before it: nothing in the parse changes what they name.
// An argument without an exact form names nothing.
std::vector<platform::PathFacts> LookAtArguments(int argc, const char* const* argv,
                                                 const std::vector<bool>& inexact) {
  const auto count = static_cast<size_t>(argc);
  std::vector<platform::PathFacts> facts(count);
  const auto look = [&](size_t i) {
    if (i >= inexact.size() || !inexact[i]) facts[i] = platform::LookAtPath(argv[i]);
  };
  const unsigned threads = count >= 2 * kLooksPerThread ? ThreadsAskedAhead(argc, argv) : 1;
  if (threads == 1) {
    for (size_t i = 1; i < count; ++i) look(i);
  } else {
    WorkerPool pool(threads - 1);
    pool.ParallelFor(count, look, Spread{64, kLooksPerThread});
  }
  return facts;
}

// An argument that is no option: a tree where it names a folder, else a source.
void AddSource(CommandLine& commandLine, const char* argument, const platform::PathFacts& facts) {
  if (facts.kind == platform::PathKind::Folder) {
    commandLine.folders.emplace_back(commandLine.inputs.size(), argument);
  } else {
    commandLine.inputs.emplace_back(argument);
    commandLine.inputFacts.push_back(facts);
  }
}

}  // namespace

void ParseCommandLine(CommandLine& commandLine, int argc, const char* const* argv,
                      const std::vector<bool>& inexact) {
  const std::vector<platform::PathFacts> looks = LookAtArguments(argc, argv, inexact);
  const auto isInexact = [&](int k) {
    return static_cast<size_t>(k) < inexact.size() && inexact[static_cast<size_t>(k)];
  };
  bool optionsEnded = false;  // by "--": every argument after it is a source or a tree
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    const platform::PathFacts& facts = looks[static_cast<size_t>(i)];
    const platform::PathKind kind = facts.kind;
    const platform::PathKind nextKind =
        next != nullptr ? looks[static_cast<size_t>(i) + 1].kind : platform::PathKind::Nothing;
    if (isInexact(i)) {
      // No file may be opened by what the name turned into: the batch reports it in its turn.
      commandLine.inputs.emplace_back(argument);
      commandLine.inputFacts.push_back(facts);
      commandLine.unnamable.resize(commandLine.inputs.size() - 1, false);
      commandLine.unnamable.push_back(true);
      continue;
    }
    const std::string_view name(argument);
    if (optionsEnded) {
      AddSource(commandLine, argument, facts);
      continue;
    }
    if (name == "--" && kind == platform::PathKind::Nothing) {
      optionsEnded = true;
      continue;
    }
    // A folder for the pages or the templates that cannot be named ends the run: its pages would
    // go elsewhere, or nowhere.
    const bool mayBeOption =
        kind == platform::PathKind::Nothing || kind == platform::PathKind::Folder;
    if ((name == "-o" || (name == "-t" && mayBeOption)) && isInexact(i + 1)) {
      if (commandLine.mistake == CommandLine::Mistake::None) {
        commandLine.mistake = name == "-o" ? CommandLine::Mistake::UnnamableOutput
                                           : CommandLine::Mistake::UnnamableTemplates;
        commandLine.mistaken = next;
      }
      ++i;
      continue;
    }
    if (name == "-o") {
      // A folder that does not exist yet is fine: it is made before the first conversion.
      if (next != nullptr && nextKind != platform::PathKind::File) {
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
      const int used = TakeOption(commandLine, argument, next, nextKind);
      if (used > 0) {
        i += used - 1;
        continue;
      }
    }
    AddSource(commandLine, argument, facts);
  }
  if (!commandLine.unnamable.empty())
    commandLine.unnamable.resize(commandLine.inputs.size(), false);
}

}  // namespace kvn::cli
