// The run's index: its templates, the links to the pages, and the file.
#include "cli/run_index.h"

#include <charconv>

#include "cli/messages.h"
#include "cli/paths.h"
#include "core/html_text.h"
#include "core/link_bytes.h"
#include "core/parts.h"
#include "core/path_parts.h"
#include "core/platform.h"
#include "core/sink.h"
#include "core/templates.h"

namespace kvn::cli {
namespace {

enum IndexVariable {
  INDEX_COUNT,  // the number of pages listed
  TIME,
  CHARSET,
  // Each of the rest writes nothing outside indexentry.html.
  INDEX_NUM,  // the number of the entry, from 1
  FILE_NAME,
  PAGE_LINK,
  PAGE_FOLDER,
  PAGE_COUNT,
  PAGE_TITLES,
};

constexpr std::string_view kIndexVariableNames[] = {
    "INDEX_COUNT", "TIME",        "CHARSET",    "INDEX_NUM",   "FILE_NAME",
    "PAGE_LINK",   "PAGE_FOLDER", "PAGE_COUNT", "PAGE_TITLES",
};

int LookUpIndexVariable(std::string_view name) {
  for (size_t v = 0; v < std::size(kIndexVariableNames); ++v)
    if (name == kIndexVariableNames[v]) return static_cast<int>(v);
  return -1;
}

void WriteNumber(Sink& sink, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  sink.PutRaw(std::string_view(digits, static_cast<size_t>(end - digits)));
}

// The path with "/" for each separator; on Windows a "\" that is the second byte of a character
// stays.
std::string Slashed(std::string_view path) {
  std::string slashed(path);
  if constexpr (platform::kWindowsPathRules) {
    for (size_t i = 0; i < slashed.size(); ++i) {
      const auto byte = static_cast<unsigned char>(slashed[i]);
      if (platform::IsLeadByte(byte)) {
        ++i;
      } else if (byte == '\\') {
        slashed[i] = '/';
      }
    }
  }
  return slashed;
}

// What comes before the page's own name in the relative path, with "/" between names.
std::string FolderOf(std::string_view relative) {
  return Slashed(relative.substr(0, relative.size() - FileNamePart(relative).size()));
}

struct IndexState {
  const IndexEntry* entry = nullptr;
  uint64_t number = 0;
  uint64_t count = 0;
  OutputEncoding encoding = OutputEncoding::CodePage932;
};

void WriteIndexSegments(Sink& sink, const IndexTemplate& parsed, const IndexState& state) {
  const IndexEntry* const entry = state.entry;
  for (const IndexTemplate::Segment& segment : parsed.segments) {
    if (segment.variable < 0) {
      sink.Write(std::string_view(parsed.text).substr(segment.offset, segment.length));
      continue;
    }
    switch (segment.variable) {
      case INDEX_COUNT:
        WriteNumber(sink, state.count);
        continue;
      case TIME:
        WriteLocalTime(sink, platform::CurrentLocalTime(), state.encoding);
        continue;
      case CHARSET:
        sink.PutRaw(CharsetOf(state.encoding));
        continue;
      default:
        break;
    }
    if (entry == nullptr) continue;
    switch (segment.variable) {
      case INDEX_NUM:
        WriteNumber(sink, state.number);
        break;
      case FILE_NAME:
        WriteNameText(sink, state.encoding, entry->name);
        break;
      case PAGE_LINK:
        WriteNameText(sink, state.encoding, LinkOf(entry->relative));
        break;
      case PAGE_FOLDER:
        WriteNameText(sink, state.encoding, FolderOf(entry->relative));
        break;
      case PAGE_COUNT:
        WriteNumber(sink, entry->details->pictureCount);
        break;
      case PAGE_TITLES: {
        const ConversionDetails& details = *entry->details;
        // The titles come in picture order, so each part's link is made once.
        uint64_t linkPart = 0;
        std::string link = LinkOf(entry->relative);
        for (size_t i = 0; i < details.titles.size(); ++i) {
          const uint64_t part =
              details.parts > 1 ? (details.titles[i].picture - 1) / details.partSize : 0;
          if (part != linkPart) {
            linkPart = part;
            link = LinkOf(PartPath(entry->relative, part + 1, details.parts));
          }
          sink.PutRaw("<li><a href=\"");
          WriteNameText(sink, state.encoding, link);
          sink.PutRaw("#");
          WriteNumber(sink, details.titles[i].picture);
          sink.PutRaw("\">");
          sink.PutRaw(details.TitleHtml(i));
          sink.Write("</a></li>\n");
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

void ParseIndexTemplate(std::string_view bytes, IndexTemplate& parsed) {
  parsed = IndexTemplate{};
  const auto literal = [&](std::string_view text) {
    if (text.empty()) return;
    if (!parsed.segments.empty() && parsed.segments.back().variable < 0) {
      parsed.segments.back().length += text.size();
    } else {
      parsed.segments.push_back({parsed.text.size(), text.size(), -1});
    }
    parsed.text.append(text);
  };
  for (size_t i = 0; i < bytes.size();) {
    const size_t percent = bytes.find('%', i);
    literal(bytes.substr(i, percent - i));
    if (percent == std::string_view::npos) break;
    if (percent + 1 < bytes.size() && bytes[percent + 1] == '%') {
      literal("%");
      i = percent + 2;
      continue;
    }
    const size_t close = bytes.find('%', percent + 1);
    if (close == std::string_view::npos) break;  // still open at the end: dropped
    const int variable = LookUpIndexVariable(bytes.substr(percent + 1, close - percent - 1));
    if (variable >= 0) parsed.segments.push_back({0, 0, variable});
    i = close + 1;
  }
}

bool LoadIndexTemplates(std::string_view folder, IndexTemplates& templates, std::ostream& errors) {
  bool allRead = true;
  const auto load = [&](std::string_view name, IndexTemplate& parsed) {
    parsed = IndexTemplate{};
    const std::string path = JoinPath(folder, name);
    platform::FileContent content;
    platform::NoteFailure(platform::Failure{});
    switch (platform::ReadWholeFile(path.c_str(), content)) {
      case platform::ReadStatus::Ok:
        break;
      case platform::ReadStatus::NotFound:
        return;
      default:
        Report(errors, ConsoleMessages().templateUnreadable, path,
               ReasonLine(platform::LastFailure()));
        allRead = false;
        return;
    }
    const std::string_view raw(reinterpret_cast<const char*>(content.bytes()),
                               static_cast<size_t>(content.size));
    ParseIndexTemplate(ReadAsTextMode(raw), parsed);
  };
  load("indexheader.html", templates.header);
  load("indexentry.html", templates.entry);
  load("indexfooter.html", templates.footer);
  return allRead;
}

std::string IndexFolder(const CommandLine& commandLine) {
  if (commandLine.hasOutputFolder) return commandLine.outputFolder;
  return commandLine.singleTree;
}

namespace {

// A path from a root: "/" on POSIX; on Windows a drive's root ("C:\") or a network path ("\\").
bool IsFullPath(std::string_view path) {
  const auto separator = [](char c) {
    return c == '/' || (platform::kWindowsPathRules && c == '\\');
  };
  if (!platform::kWindowsPathRules) return !path.empty() && separator(path[0]);
  return (path.size() >= 3 && path[1] == ':' && separator(path[2])) ||
         (path.size() >= 2 && separator(path[0]) && separator(path[1]));
}

// Whether `path` begins with `prefix`; on Windows with either separator for the other and ASCII
// letters of either case, as the file system reads a path (a trail byte compared as itself).
bool BeginsWithPath(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  if (!platform::kWindowsPathRules) return path.substr(0, prefix.size()) == prefix;
  const auto fold = [](char c) {
    if (c == '\\') return '/';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (platform::IsLeadByte(static_cast<unsigned char>(prefix[k]))) {
      if (k + 1 >= prefix.size() || path[k] != prefix[k] || path[k + 1] != prefix[k + 1]) {
        return false;
      }
      ++k;
      continue;
    }
    if (fold(path[k]) != fold(prefix[k])) return false;
  }
  return true;
}

// Windows: "C:a" as a full path, a in the current folder of drive C:, which only the system knows.
// Any other path, and one whose drive's folder cannot be told, as it is.
std::string WithDriveFolder(std::string_view path) {
  const bool driveRelative = platform::kWindowsPathRules && path.size() >= 2 && path[1] == ':' &&
                             !IsFullPath(path) && FileNamePart(path.substr(0, 2)).empty();
  if (!driveRelative) return std::string(path);
  const std::string current = platform::CurrentFolderOfDrive(path[0]);
  return current.empty() ? std::string(path) : JoinPath(current, path.substr(2));
}

}  // namespace

std::string RelativeToIndex(std::string_view indexFolder, std::string_view pagePath) {
  std::string folder = WithDriveFolder(indexFolder);
  const std::string pageText = WithDriveFolder(pagePath);
  const std::string_view page = pageText;
  // A page named by its full path may still lie under the index's folder, named from the current
  // one: compared then by the current folder's full path.
  if (IsFullPath(page) && !IsFullPath(folder)) {
    const std::string current = platform::CurrentFolder();
    if (current.empty()) return std::string(page);
    folder = folder.empty() ? current : JoinPath(current, folder);
  }
  if (folder.empty()) return std::string(page);
  // Every page under the index's folder was named by joining that folder and a path below it.
  const std::string prefix = JoinPath(folder, "");
  if (page.size() > prefix.size() && BeginsWithPath(page, prefix))
    return std::string(page.substr(prefix.size()));
  return std::string(page);
}

std::string LinkOf(std::string_view relative) {
  const std::string slashed = Slashed(relative);
  std::string link;
  const bool drive =
      slashed.size() >= 2 && slashed[1] == ':' &&
      ((slashed[0] >= 'A' && slashed[0] <= 'Z') || (slashed[0] >= 'a' && slashed[0] <= 'z'));
  if (platform::kWindowsPathRules && drive) {
    link = "file:///";
  } else if (slashed.find(':') < slashed.find('/')) {
    link = "./";  // a first name with ":" would read as a scheme
  }
  AppendLinkName(link, slashed);
  return link;
}

bool WriteRunIndex(const char* path, const IndexTemplates& templates,
                   const std::vector<IndexEntry>& entries, OutputEncoding encoding) {
  platform::OutputFile file;
  if (!file.Create(path)) return false;
  FileSink sink(file);
  IndexState state;
  state.count = entries.size();
  state.encoding = encoding;
  WriteIndexSegments(sink, templates.header, state);
  for (const IndexEntry& entry : entries) {
    state.entry = &entry;
    ++state.number;
    WriteIndexSegments(sink, templates.entry, state);
  }
  state.entry = nullptr;
  WriteIndexSegments(sink, templates.footer, state);
  return sink.Flush() && file.Commit();
}

}  // namespace kvn::cli
