#pragma once
// The line language of application module texts: definition maps, mapping texts and settings
// forms are read line by line (not by the script lexer), a line's values are words after
// "--name=" or "--name", and a flag counts only as a word of its own.
//
//   def --name=title --type=web_title --required
//   add --name=discount --to=price

#include <string>
#include <string_view>
#include <vector>

namespace vorn::appmodulec {

/// The lines of `text` (split at every line feed), each without surrounding white space,
/// leaving out the empty ones and those beginning with "#". The views point into `text`.
std::vector<std::string_view> Lines(std::string_view text);

/// The value of option `word` in `line`: the rest of the first word that begins with
/// "--word=", or the word after the first word "--word" that has one; every leading and
/// trailing double quote removed. A value ends at the first blank (quotes do not protect
/// blanks). Empty when the option is not written.
std::string Option(std::string_view line, std::string_view word);

/// Whether one of the words of `text` is exactly `flag` (such as "--required").
bool HasFlag(std::string_view text, std::string_view flag);

/// Whether `text` holds "default" followed by a blank (anywhere, also ending a longer word)
/// and a non-empty "--value".
bool HasDefault(std::string_view text);

}  // namespace vorn::appmodulec
