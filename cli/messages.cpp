// Message texts. The code page 932 bytes are spelled out so that no compiler setting can change
// them; a test checks that they say what the UTF-8 texts say.
#include "cli/messages.h"

#include "core/platform.h"

namespace kvn::cli {

// The character takes three bytes in UTF-8, and the terminating zero makes four. In code page 932
// it is the two bytes 8F 6F, so a compiler set to that encoding would see three and stop here,
// before the plain literals below could go out in the wrong encoding.
static_assert(sizeof("出") == 4, "string literals must be UTF-8");

// Each entry is split where the path goes: `before` ends with the colon of the label, and `after`
// begins with the line feed that ends the path's line and finishes with one of its own. With
// "a.txt", sourceNotFound gives "入力ファイル:a.txt" on one line and "が見つかりませんでした。" on the next. The
// designators must keep the order in which MessageSet declares its members. A text changed here
// must be changed in kCp932Messages too.
const MessageSet kUtf8Messages = {
    .folderNotCreated = {"出力先ディレクトリ:", "\nの生成に失敗しました。\n"},
    .sourceNotFound = {"入力ファイル:", "\nが見つかりませんでした。\n"},
    .sourceUnreadable = {"入力ファイル:", "\nの読み込みに失敗しました。\n"},
    .outputNotWritten = {"出力ファイル:", "\nの書き込みに失敗しました。\n"},
    .outputIsSource = {"出力ファイル:", "\nは入力ファイルと同じため、変換しませんでした。\n"},
    .outputTaken = {"入力ファイル:",
                    "\nの出力ファイルは前の入力ファイルの出力と同じため、"
                    "変換しませんでした。\n"},
    .templateUnreadable = {"テンプレートファイル:", "\nの読み込みに失敗しました。\n"},
    .templateFolderMissing = {"テンプレートディレクトリ:",
                              "\nが見つからないため、テンプレートなしで変換します。\n"},
};

// clang-format off
const MessageSet kCp932Messages = {
    .folderNotCreated = {
        "\x8f\x6f\x97\xcd\x90\xe6\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x3a",
        "\x0a\x82\xcc\x90\xb6\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82"
        "\xbd\x81\x42\x0a"},
    .sourceNotFound = {
        "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x3a",
        "\x0a\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82"
        "\xb5\x82\xbd\x81\x42\x0a"},
    .sourceUnreadable = {
        "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x3a",
        "\x0a\x82\xcc\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82"
        "\xdc\x82\xb5\x82\xbd\x81\x42\x0a"},
    .outputNotWritten = {
        "\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x3a",
        "\x0a\x82\xcc\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82"
        "\xdc\x82\xb5\x82\xbd\x81\x42\x0a"},
    .outputIsSource = {
        "\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x3a",
        "\x0a\x82\xcd\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc6\x93\xaf\x82"
        "\xb6\x82\xbd\x82\xdf\x81\x41\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb9\x82\xf1\x82"
        "\xc5\x82\xb5\x82\xbd\x81\x42\x0a"},
    .outputTaken = {
        "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x3a",
        "\x0a\x82\xcc\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcd\x91\x4f\x82"
        "\xcc\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x8f\x6f\x97\xcd\x82"
        "\xc6\x93\xaf\x82\xb6\x82\xbd\x82\xdf\x81\x41\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82"
        "\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42\x0a"},
    .templateUnreadable = {
        "\x83\x65\x83\x93\x83\x76\x83\x8c\x81\x5b\x83\x67\x83\x74\x83\x40\x83\x43\x83\x8b"
        "\x3a",
        "\x0a\x82\xcc\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82"
        "\xdc\x82\xb5\x82\xbd\x81\x42\x0a"},
    .templateFolderMissing = {
        "\x83\x65\x83\x93\x83\x76\x83\x8c\x81\x5b\x83\x67\x83\x66\x83\x42\x83\x8c\x83\x4e"
        "\x83\x67\x83\x8a\x3a",
        "\x0a\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe7\x82\xc8\x82\xa2\x82\xbd\x82\xdf\x81"
        "\x41\x83\x65\x83\x93\x83\x76\x83\x8c\x81\x5b\x83\x67\x82\xc8\x82\xb5\x82\xc5\x95"
        "\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb7\x81\x42\x0a"},
};
// clang-format on

const std::string_view kUsageLine = "usage: Korvane [-o folder] [-j N] [--split N] source...\n";

// The adjacent literals join into one text, so each line needs its own "\n". The first line
// repeats kUsageLine word for word; a change to one belongs in the other. RunKorvane writes this
// to its output stream and counts the run as failed when that stream reports an error after the
// flush.
const std::string_view kHelpText =
    "usage: Korvane [-o folder] [-j N] [--split N] source...\n"
    "       Korvane --help | -h | --version\n"
    "\n"
    "Converts each collection of text pictures into one HTML page named after it, with the\n"
    "extension replaced by .html, beside the source.\n"
    "\n"
    "  -o folder    write the pages into folder, which is made (one level) if missing\n"
    "  -j N         convert with N threads (default: one per core; -j 1 converts one source\n"
    "               after the other)\n"
    "  --split N    write a collection of more than N pictures as pages of N each:\n"
    "               name.html, then name.part0002.html and on\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "\n"
    "An argument that names an existing file is always a source, also when it is spelled\n"
    "like an option; one that names a folder is ignored.\n"
    "\n"
    "Templates: header.html, footer.html, pageheader.html and pagefooter.html in the\n"
    "folder template beside the program, or else in ../share/korvane/template from it.\n"
    "\n"
    "Exit status: 0 when every source was converted or skipped as intended, 1 when\n"
    "anything failed. Each failure is reported on standard error.\n";

// The result refers to one of the two constant tables, which last as long as the program, so a
// caller may keep the reference, as ReportMistake does.
const MessageSet& ConsoleMessages() {
  // Both operands are constant objects of the same type, so the conditional yields the table
  // itself and not a temporary copy that would be gone after the return.
  return platform::kConsoleInCodePage932 ? kCp932Messages : kUtf8Messages;
}

// Returns nothing, and a failed write shows only in the state of `errors`; the callers choose the
// exit status themselves.
void Report(std::ostream& errors, const Message& message, std::string_view path) {
  // An unformatted write with an explicit length: a string_view need not end in a zero byte, and
  // no width or fill set on the stream applies. The cast is there because size() is unsigned and
  // streamsize signed.
  errors.write(message.before.data(), static_cast<std::streamsize>(message.before.size()));
  errors.write(path.data(), static_cast<std::streamsize>(path.size()));
  // Brings the line feeds with it; no line end is added here, so a text without one would run into
  // the next message.
  errors.write(message.after.data(), static_cast<std::streamsize>(message.after.size()));
  // `errors` may be any stream, also a buffered one, so the message is pushed out before the run
  // goes on.
  errors.flush();
}

}  // namespace kvn::cli
