// The program's messages on standard error: a text, the path, and a text; and the usage texts.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace kvn::cli {

struct Message {
  std::string_view before;
  std::string_view after;
};

// Each message is two lines: a label with the path, then what happened; a failure may add a third
// with the system's reason (FollowUpSet).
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
  Message sourceBigEndian;        // a warning; the path is the source
  Message threadsInvalid;         // the path is what followed "-j"
  Message threadsMissing;         // "-j" came last; the path is empty
  Message standardInputTwice;     // the path is "-"
  Message splitInvalid;           // the path is what followed "--split"
  Message splitMissing;           // "--split" came last; the path is empty
  // A name with no exact form in the code page of paths, shown with "?" for what has none.
  Message sourceUnnamable;          // the path is the source
  Message outputFolderUnnamable;    // the path is what followed "-o"
  Message templateFolderUnnamable;  // the path is what followed "-t"
  Message pageIsStandardOutput;     // the path is the source whose page is standard output's file
  Message indexIsStandardOutput;    // the path is the index, which is standard output's file
  Message stalePartNotRemoved;      // the path is a part of an earlier run that could not go
  Message folderUnnamable;          // the path is a folder of a tree, its name as above
};

// The lines that may follow a message: the system's reason for a failure, and where an unknown
// option is reported, the way to the options.
struct FollowUpSet {
  std::string_view reasonLabel;
  // By platform::FailureKind; empty for None. The text of Other goes before the system's number,
  // and otherAfter after it.
  std::string_view reasons[static_cast<size_t>(platform::FailureKind::Other) + 1];
  std::string_view otherAfter;
  std::string_view seeHelp;
};

// The same texts in two encodings: UTF-8 for POSIX terminals, code page 932 for the Windows
// console.
extern const MessageSet kUtf8Messages;
extern const MessageSet kCp932Messages;

extern const FollowUpSet kUtf8FollowUps;
extern const FollowUpSet kCp932FollowUps;

// The set this build writes.
const MessageSet& ConsoleMessages();
const FollowUpSet& ConsoleFollowUps();

// The lines that follow a message, held in place: a report is written where memory has run out,
// so making it allocates nothing. Text beyond its room is cut.
class MessageTail {
 public:
  void Append(std::string_view text);
  void AppendNumber(long number);
  operator std::string_view() const { return std::string_view(text_, length_); }

 private:
  char text_[256];
  size_t length_ = 0;
};

// The third line of a failure message, with its line end; empty where the system gave no reason.
MessageTail ReasonLine(const platform::Failure& reason);

// Writes `path` as a message shows it: its bytes unchanged, but each that could command the
// terminal or disguise the line shown as "?". In code page 932, each control byte (below 0x20, and
// 0x7F); in UTF-8, each control character (also U+0080-U+009F), each bidirectional embedding,
// override or isolate (U+202A-U+202E, U+2066-U+2069), and each byte that is part of no
// well-formed character.
void WriteShownPath(std::ostream& errors, std::string_view path, bool inCodePage932);

// Writes the message with `path` in it, shown as WriteShownPath shows it in the console's
// encoding, then `more` (lines that follow it), in one write where memory allows, and flushes.
void Report(std::ostream& errors, const Message& message, std::string_view path,
            std::string_view more = {});

// ASCII, so that every console shows them alike. The usage line goes to standard error when the
// program is started without arguments; the help text to standard output for "--help".
extern const std::string_view kUsageLine;
extern const std::string_view kHelpText;

}  // namespace kvn::cli
