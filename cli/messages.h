// The program's messages on standard error: a text, the path, and a text; and the usage texts.
#pragma once

#include <ostream>
#include <string_view>

namespace kvn::cli {

struct Message {
  std::string_view before;
  std::string_view after;
};

// Each message is two lines: a label with the path, then what happened.
struct MessageSet {
  Message folderNotCreated;       // the path is the output folder
  Message sourceNotFound;         // the path is the source
  Message sourceUnreadable;       // the path is the source
  Message outputNotWritten;       // the path is the output
  Message outputIsSource;         // the path is the output
  Message outputTaken;            // the path is the source whose output an earlier one wrote
  Message templateUnreadable;     // the path is the template file
  Message templateFolderMissing;  // the path is the folder looked for
  Message sourceIsOwnOutput;      // the path is the source, whose output would be itself
  Message outputIsOtherSource;    // the path is the source whose output is another source
  Message folderWithoutTrees;     // the path is the folder given without "-r"
  Message folderUnreadable;       // the path is a folder of a tree
  Message indexIsPage;            // the path is the index
};

// The same texts in two encodings: UTF-8 for POSIX terminals, code page 932 for the Windows
// console.
extern const MessageSet kUtf8Messages;
extern const MessageSet kCp932Messages;

// The set this build writes.
const MessageSet& ConsoleMessages();

// Writes the message with `path` in it, bytes unchanged, and flushes.
void Report(std::ostream& errors, const Message& message, std::string_view path);

// ASCII, so that every console shows them alike. The usage line goes to standard error when the
// program is started without arguments; the help text to standard output for "--help".
extern const std::string_view kUsageLine;
extern const std::string_view kHelpText;

}  // namespace kvn::cli
