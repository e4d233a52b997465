// Command-line words by the Windows rules.
#include "core/command_words.h"

namespace kvn {
namespace {

bool IsBlank(char16_t unit) {
  return unit == u' ' || unit == u'\t';
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  size_t at = 0;
  for (bool quoted = false; at < line.size() && (quoted || !IsBlank(line[at])); ++at) {
    if (line[at] == u'"') quoted = !quoted;
  }

  std::vector<std::u16string> words;
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) return words;
    std::u16string word;
    bool quoted = false;
    while (at < line.size() && (quoted || !IsBlank(line[at]))) {
      size_t backslashes = 0;
      while (at < line.size() && line[at] == u'\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == u'"') {
        word.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          word += u'"';
        } else if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
          word += u'"';
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
        continue;
      }
      word.append(backslashes, u'\\');
      if (at < line.size() && (quoted || !IsBlank(line[at]))) word += line[at++];
    }
    words.push_back(std::move(word));
  }
}

}  // namespace kvn
