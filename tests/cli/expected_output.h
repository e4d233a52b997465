// What the program writes and says, as the whole-program tables expect it: the pages of the two
// small collections with the templates of tests/cli/templates, and the messages that several
// tables meet.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "tests/cli/program_runner.h"

namespace kvn::test {

// A folder's files by name; what a name ending in "/" or a marked value makes is each table's own.
using Files = std::map<std::string, std::string>;

// Every file, one per line, for a failure's report.
inline std::string Shown(const Files& files) {
  std::string shown;
  for (const auto& [name, bytes] : files) shown += "  " + name + " (" + bytes + ")\n";
  return shown;
}

// Two pictures, and one.
inline const std::string kText = "one\r\n[SPLIT]\r\ntwo\r\n";
inline const std::string kOther = "other\r\n";

// kText and kOther as pages with the test templates, and kText without templates.
inline std::string Page(std::string_view fileName) {
  return "[header " + std::string(fileName) +
         " pages=2 num=0 size=0 100%]\r\n"
         "[page 1/2 size=0]\r\none\r\n[/page 1 size=3]\r\n"
         "[page 2/2 size=3]\r\ntwo\r\n[/page 2 size=6]\r\n"
         "[footer num=2 size=6]\r\n";
}
inline std::string OtherPage(std::string_view fileName) {
  return "[header " + std::string(fileName) +
         " pages=1 num=0 size=0 100%]\r\n"
         "[page 1/1 size=0]\r\nother<br>\r\n[/page 1 size=7]\r\n"
         "[footer num=1 size=7]\r\n";
}
inline const std::string kBarePage = "onetwo";

inline const std::string kSeeHelp = "オプションの一覧は Korvane --help で表示できます。\n";

inline std::string NotFound(const std::string& path) {
  return "入力ファイル:" + path + "\nが見つかりませんでした。\n";
}
// The re-run trap: a page that would be its own source, or another source of the run.
inline std::string OwnOutput(const std::string& path) {
  return "入力ファイル:" + path +
         "\nの出力ファイルが入力ファイル自身になるため、変換しませんでした。\n";
}
inline std::string OtherSource(const std::string& path) {
  return "入力ファイル:" + path +
         "\nの出力ファイルが別の入力ファイルと同じため、変換しませんでした。\n";
}
inline std::string OutputTaken(const std::string& path) {
  return "入力ファイル:" + path +
         "\nの出力ファイルは前の入力ファイルの出力と同じため、変換しませんでした。\n";
}
inline std::string SameAsSource(const std::string& path) {
  return "出力ファイル:" + path + "\nは入力ファイルと同じため、変換しませんでした。\n";
}
inline std::string FolderWithoutTrees(const std::string& path) {
  return "入力ディレクトリ:" + path +
         "\nはディレクトリのため、変換しませんでした。中のファイルは -r で変換します。\n";
}
inline std::string ReadFailed(const std::string& path, std::string_view reason) {
  return "入力ファイル:" + path + "\nの読み込みに失敗しました。\n" + Because(reason);
}
inline std::string WriteFailed(const std::string& path, std::string_view reason) {
  return "出力ファイル:" + path + "\nの書き込みに失敗しました。\n" + Because(reason);
}
inline std::string FolderNotMade(const std::string& path, std::string_view reason) {
  return "出力先ディレクトリ:" + path + "\nの生成に失敗しました。\n" + Because(reason);
}
inline std::string TemplateUnreadable(const std::string& path, std::string_view reason) {
  return "テンプレートファイル:" + path + "\nの読み込みに失敗しました。\n" + Because(reason);
}
inline std::string NoTemplateFolder(const std::string& path) {
  return "テンプレートディレクトリ:" + path +
         "\nが見つからないため、テンプレートなしで変換します。\n";
}

}  // namespace kvn::test
