// Fuzz target: the command line's parse on argument vectors cut from the input at zero bytes.
// Arguments that do not begin with "-" are taken inside a scratch folder that holds a file "a", a
// folder "d" and a file "d/f" (the engine's own paths are relative, so the process stays where
// it is).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "core/platform.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kvn;

constexpr size_t kMaxArguments = 64;

const std::string& World() {
  static const std::string world = [] {
    const std::filesystem::path& scratch = fuzz::ScratchFolder();
    std::filesystem::create_directories(scratch / "d");
    fuzz::WriteFile(scratch / "a", "a");
    fuzz::WriteFile(scratch / "d" / "f", "f");
    return scratch.string() + "/";
  }();
  return world;
}

// A source is anything but a folder: a path that names nothing is kept and reported later.
bool IsSource(const std::string& argument) {
  return platform::KindOfPath(argument.c_str()) != platform::PathKind::Folder;
}

bool NamesNoFile(const std::string& argument) {
  const platform::PathKind kind = platform::KindOfPath(argument.c_str());
  return kind == platform::PathKind::Nothing || kind == platform::PathKind::Folder;
}

// "-j"'s value: a whole number from 1 to 1024, or 0 when refused.
unsigned ThreadCount(const std::string& value) {
  if (value.empty() || value.size() > 4) return 0;
  unsigned n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n >= 1 && n <= 1024 ? n : 0;
}

// "--split"'s value: a whole number from 1 that fits 64 bits, or 0 when refused.
uint64_t SplitCount(const std::string& value) {
  if (value.empty()) return 0;
  uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

bool IsOptionName(const std::string& argument) {
  for (const char* name : {"-o", "-j", "--help", "-h", "--version", "-t", "-r", "--index", "-e",
                           "--encoding", "--from", "-", "--split"}) {
    if (argument == name) return true;
  }
  return false;
}

std::string Lowercase(std::string value) {
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value;
}

bool IsUsableFolder(const std::string& argument) {
  return !platform::PathExists(argument.c_str()) || platform::IsFolder(argument.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments = {"Korvane"};
  for (std::string_view piece : fuzz::Split(input, std::string_view("\0", 1))) {
    if (arguments.size() > kMaxArguments) break;
    arguments.push_back(piece.substr(0, 1) == "-" ? std::string(piece)
                                                  : World() + std::string(piece));
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());

  cli::CommandLine commandLine;
  cli::ParseCommandLine(commandLine, argc, argv.data());

  // Invariants that hold whatever options are added: every source is an argument, in argument
  // order, that names a file (or a path the system refuses); the folder followed an "-o".
  size_t at = 1;
  for (const std::string& source : commandLine.inputs) {
    while (at < arguments.size() && arguments[at] != source) ++at;
    if (at == arguments.size()) fuzz::Fail("a source that is no argument, or out of order");
    if (!IsSource(source)) fuzz::Fail("a folder taken as a source");
    ++at;
  }
  if (commandLine.hasOutputFolder) {
    bool followed = false;
    for (size_t k = 2; k < arguments.size(); ++k) {
      followed |= arguments[k - 1] == "-o" && arguments[k] == commandLine.outputFolder;
    }
    if (!followed) fuzz::Fail("an output folder that followed no -o");
    if (!IsUsableFolder(commandLine.outputFolder)) fuzz::Fail("an output folder that is a file");
  } else if (!commandLine.outputFolder.empty()) {
    fuzz::Fail("an output folder without the flag");
  }

  // The rules exactly: "-o" takes the next argument when that is a folder or names nothing (the
  // last one wins) and is dropped when misplaced unless a file has its name; "--help", "-h",
  // "--version", "-j N", "-e"/"--encoding" and "--from" with a known encoding are options only
  // where no file has their name (the first request decides; a refused "-j" value leaves "-j" an
  // argument like any other); "-t" takes a following folder or a path that names nothing, "-r"
  // and "--index" are flags, "--split N" takes a whole number from 1, and "-" stands for standard
  // input (a second one is a mistake); a "-j" or "--split" whose value is refused but names
  // nothing is a mistake that takes the value along unless it is an option; folders are set
  // aside and everything else is a source. A value is never an existing file, and "--" that
  // names nothing ends the options.
  cli::CommandLine model;
  bool optionsEnded = false;
  for (size_t k = 1; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    const bool hasNext = k + 1 < arguments.size();
    if (!optionsEnded && argument == "--" &&
        platform::KindOfPath(argument.c_str()) == platform::PathKind::Nothing) {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded) {
      if (IsSource(argument)) {
        model.inputs.push_back(argument);
      } else {
        model.folders.emplace_back(model.inputs.size(), argument);
      }
      continue;
    }
    // The value after an option, where one may be: it names no file.
    const bool valueFree =
        hasNext && platform::KindOfPath(arguments[k + 1].c_str()) != platform::PathKind::File;
    if (argument == "-o") {
      if (hasNext && IsUsableFolder(arguments[k + 1])) {
        model.hasOutputFolder = true;
        model.outputFolder = arguments[++k];
        continue;
      }
      if (platform::KindOfPath(argument.c_str()) == platform::PathKind::Nothing) continue;
    }
    if (NamesNoFile(argument)) {
      if (argument == "--help" || argument == "-h" || argument == "--version") {
        if (model.request == cli::Request::Convert) {
          model.request =
              argument == "--version" ? cli::Request::ShowVersion : cli::Request::ShowHelp;
        }
        continue;
      }
      if (argument == "-j" && valueFree && ThreadCount(arguments[k + 1]) != 0) {
        model.threads = ThreadCount(arguments[++k]);
        continue;
      }
      if (argument == "-t" && hasNext && IsUsableFolder(arguments[k + 1])) {
        model.hasTemplateFolder = true;
        model.templateFolder = arguments[++k];
        continue;
      }
      if (argument == "-r" || argument == "--index") {
        (argument == "-r" ? model.recursive : model.writeIndex) = true;
        continue;
      }
      const std::string value = valueFree ? Lowercase(arguments[k + 1]) : std::string();
      if ((argument == "-e" || argument == "--encoding") &&
          (value == "cp932" || value == "utf-8")) {
        model.encoding = value == "cp932" ? OutputEncoding::CodePage932 : OutputEncoding::Utf8;
        ++k;
        continue;
      }
      if (argument == "--from" && (value == "cp932" || value == "utf-8" || value == "utf-16le")) {
        model.from = value == "cp932"   ? SourceEncodingChoice::CodePage932
                     : value == "utf-8" ? SourceEncodingChoice::Utf8
                                        : SourceEncodingChoice::Utf16Le;
        ++k;
        continue;
      }
      if (argument == "--split" && valueFree && SplitCount(arguments[k + 1]) != 0) {
        model.split = SplitCount(arguments[++k]);
        continue;
      }
      using Mistake = cli::CommandLine::Mistake;
      if (argument == "-") {
        if (model.standardInput && model.mistake == Mistake::None)
          model.mistake = Mistake::SecondStandardInput;
        model.standardInput = true;
        continue;
      }
      if ((argument == "-j" || argument == "--split") &&
          (!hasNext ||
           platform::KindOfPath(arguments[k + 1].c_str()) == platform::PathKind::Nothing)) {
        const bool none = !hasNext || IsOptionName(arguments[k + 1]);
        if (model.mistake == Mistake::None) {
          const bool threads = argument == "-j";
          model.mistake = none ? (threads ? Mistake::NoThreads : Mistake::NoSplit)
                               : (threads ? Mistake::BadThreads : Mistake::BadSplit);
          model.mistaken = none ? std::string() : arguments[k + 1];
        }
        if (!none) ++k;
        continue;
      }
    }
    if (IsSource(argument)) {
      model.inputs.push_back(argument);
    } else {
      model.folders.emplace_back(model.inputs.size(), argument);
    }
  }
  if (model.request != commandLine.request) fuzz::Fail("the request differs from the plain rule");
  if (model.threads != commandLine.threads) fuzz::Fail("the threads differ from the plain rule");
  if (model.encoding != commandLine.encoding || model.from != commandLine.from) {
    fuzz::Fail("the encodings differ from the plain rule");
  }
  if (model.inputs != commandLine.inputs) fuzz::Fail("sources differ from the plain rule");
  if (model.split != commandLine.split || model.standardInput != commandLine.standardInput)
    fuzz::Fail("--split or - differs from the plain rule");
  if (model.mistake != commandLine.mistake || model.mistaken != commandLine.mistaken)
    fuzz::Fail("the mistake differs from the plain rule");
  if (model.folders != commandLine.folders) fuzz::Fail("folders differ from the plain rule");
  if (model.hasTemplateFolder != commandLine.hasTemplateFolder ||
      model.templateFolder != commandLine.templateFolder) {
    fuzz::Fail("the template folder differs from the plain rule");
  }
  if (model.recursive != commandLine.recursive || model.writeIndex != commandLine.writeIndex)
    fuzz::Fail("-r or --index differs from the plain rule");
  if (model.hasOutputFolder != commandLine.hasOutputFolder ||
      model.outputFolder != commandLine.outputFolder) {
    fuzz::Fail("the output folder differs from the plain rule");
  }
  return 0;
}
