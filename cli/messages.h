// The program's messages on standard error: a text, the path, and a text.
#pragma once

#include <ostream>
#include <string_view>

namespace kvn::cli {

struct Message {
  std::string_view before;
  std::string_view after;
};

struct MessageSet {
  Message folderNotCreated;  // the path is the output folder; no line end follows
  Message sourceUnreadable;  // the path is the source
  Message outputNotWritten;  // the path is the output
  Message outputIsSource;    // the path is the output
};

// The same texts in two encodings: UTF-8 for POSIX terminals, code page 932 for the Windows
// console.
extern const MessageSet kUtf8Messages;
extern const MessageSet kCp932Messages;

// The set this build writes.
const MessageSet& ConsoleMessages();

// Writes the message with `path` in it, bytes unchanged, and flushes.
void Report(std::ostream& errors, const Message& message, std::string_view path);

}  // namespace kvn::cli
