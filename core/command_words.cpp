// Command-line words and wildcards by the Windows rules.
#include "core/command_words.h"

namespace kvn {
namespace {

bool IsBlank(char16_t unit) {
  return unit == u' ' || unit == u'\t';
}

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The units of the character at `at`: two for a surrogate pair.
size_t CharacterAt(std::u16string_view text, size_t at) {
  // A surrogate without its partner, or at the end of the text, counts as one character.
  return at + 1 < text.size() && IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1]) ? 2 : 1;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  size_t at = 0;
  // Passes the program's name, where a quote only toggles `quoted`. A line that starts with a
  // blank has an empty name.
  for (bool quoted = false; at < line.size() && (quoted || !IsBlank(line[at])); ++at) {
    if (line[at] == u'"') quoted = !quoted;
  }

  std::vector<std::u16string> words;
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    // Reached after the blanks are skipped, so trailing blanks add no empty word. A quoted "" does
    // add one, since a word is stored even when it gathered nothing.
    if (at == line.size()) return words;
    std::u16string word;
    bool quoted = false;
    while (at < line.size() && (quoted || !IsBlank(line[at]))) {
      // Backslashes are counted first, as their meaning depends on whether a quote follows. Three
      // and a quote give one backslash and a literal quote; two and a quote give one backslash and
      // toggle `quoted`.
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
          // Together with the step below this passes both quotes, and the word stays quoted.
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
        continue;
      }
      word.append(backslashes, u'\\');
      // Checked again because the backslashes moved `at`: it may now be at the end or at a blank
      // that closes the word.
      if (at < line.size() && (quoted || !IsBlank(line[at]))) word += line[at++];
    }
    words.push_back(std::move(word));
  }
}

size_t LastComponentStart(std::u16string_view argument) {
  const size_t separator = argument.find_last_of(u"\\/");
  if (separator != std::u16string_view::npos) return separator + 1;
  return argument.size() >= 2 && argument[1] == u':' ? 2 : 0;
}

bool HasWildcard(std::u16string_view argument) {
  // A wildcard in a folder's name does not count: "a*\b.txt" has none.
  return argument.find_first_of(u"*?", LastComponentStart(argument)) != std::u16string_view::npos;
}

bool MatchesWildcards(std::u16string_view pattern, std::u16string_view name) {
  // The last "*" seen and where the name stood then: on a mismatch the star takes one more
  // character, so no input makes this more than quadratic.
  size_t p = 0;
  size_t n = 0;
  size_t star = std::u16string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      // The star first takes nothing. Only the latest star needs remembering, as an earlier one
      // taking more could not help.
      star = ++p;
      starName = n;
    } else if (p < pattern.size() && pattern[p] == u'?') {
      ++p;
      n += CharacterAt(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::u16string_view::npos) {
      // With "*ab" against "aab", "b" meets the second "a"; the star takes the first "a" and
      // matching resumes at "ab". A surrogate pair is taken whole.
      p = star;
      starName += CharacterAt(name, starName);
      n = starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // What is left of the pattern after its stars would need more characters, so "a?" does not match
  // "a".
  return p == pattern.size();
}

}  // namespace kvn
