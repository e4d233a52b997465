// Runs a program in a child process with its own folder, environment and limits, and collects
// its exit status and output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvn::test {

struct RunOptions {
  std::string folder;                    // working folder of the child; empty: this one
  std::optional<std::string> argument0;  // what the child is told its name is
  std::optional<std::string> path;       // PATH of the child; the program is then searched in it
  std::optional<long> fileSizeLimit;     // bytes a file may grow to, as `ulimit -f` sets it
  bool errorsToClosedPipe = false;       // standard error a pipe whose reader has gone
  bool outputToClosedPipe = false;       // standard output a pipe whose reader has gone
  std::optional<std::string> input;      // standard input a pipe holding these bytes (up to 1 MiB)
  std::vector<std::string> environment;  // NAME=value entries that replace the inherited ones
  std::optional<unsigned> user;          // user and group id the child runs as
  std::vector<int> closedDescriptors;    // descriptors the child starts without, as `2>&-` does
  int timeoutSeconds = 120;              // a hung child is killed, never waited for forever

  std::optional<long> addressSpaceLimit;  // bytes of address space the child may have
  std::optional<long> processLimit;   // processes and threads its user may have (set after `user`)
  std::optional<long> openFileLimit;  // descriptors the child may hold open, as `ulimit -n` sets it
};

// The exit status of a child that could not take on `RunOptions::user`.
inline constexpr int kCannotSwitchUser = 125;

// Options that run in `folder`, to be completed field by field.
RunOptions InFolder(std::string folder);

struct RunResult {
  int status = -1;  // the exit status; -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// `program` is a path, or with `options.path` set a bare name looked up in that PATH.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options = {});

// The built program and the source tree, as the build passed them in.
std::string KorvanePath();
std::string SourceDir();

// The third line of a failure message, from the program's reason text.
inline std::string Because(std::string_view reason) {
  return "理由:" + std::string(reason) + "\n";
}
inline constexpr std::string_view kNoPermission = "アクセスが拒否されました。";
inline constexpr std::string_view kNoSpace = "ディスクの空き容量が足りません。";
inline constexpr std::string_view kReadOnly = "読み取り専用のファイルシステムです。";
inline constexpr std::string_view kNameTooLong = "パスまたはファイル名が長すぎます。";
inline constexpr std::string_view kIsFolder = "ディレクトリです。";
inline constexpr std::string_view kMissingFolder = "途中のディレクトリが存在しません。";
inline constexpr std::string_view kNotFolder = "パスの途中がディレクトリではありません。";
inline constexpr std::string_view kFileTooLarge = "ファイルサイズの上限を超えました。";
inline constexpr std::string_view kNoMemory = "メモリが足りません。";
inline constexpr std::string_view kClosedPipe = "パイプの読み手が終了しました。";
inline constexpr std::string_view kNotRegular = "通常のファイルではありません。";
inline constexpr std::string_view kChanged = "読み込み中にファイルのサイズが変わりました。";
inline constexpr std::string_view kNotOpen = "ファイルが開かれていません。";

// Korvane with the given arguments, in `folder`.
RunResult RunKorvane(const std::string& folder, const std::vector<std::string>& arguments);

}  // namespace kvn::test
