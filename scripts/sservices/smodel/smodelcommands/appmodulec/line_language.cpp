/*
 * Cuts text into lines and lines into words at white space alone, working on views of the caller's
 * text until Option copies its value out.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/line_language.h"

#include <algorithm>

#include "app/terminal/syntax/option_words.h"
#include "platform/gosem/strings.h"

namespace vorn::appmodulec {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (const std::string_view raw : gosem::SplitString(text, "\n")) {
    const std::string_view line = gosem::TrimSpace(raw);
    if (line.empty() || line.starts_with('#')) continue;
    out.push_back(line);
  }
  return out;
}

static std::string_view TrimQuotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

std::string Option(std::string_view line, std::string_view word) {
  const std::vector<std::string_view> words = gosem::Fields(line);
  // Quotes come off after the split, so --default="a b" yields the word --default="a and the value
  // a.
  return std::string(TrimQuotes(terminal::WrittenOptions(words).ValueOf(word)));
}

bool HasFlag(std::string_view text, std::string_view flag) {
  const std::vector<std::string_view> words = gosem::Fields(text);
  return std::find(words.begin(), words.end(), flag) != words.end();
}

bool HasDefault(std::string_view text) {
  // A value of nothing but quotes counts as empty: "default --value=5" passes, "default
  // --value=\"\"" does not.
  return text.find("default ") != std::string_view::npos && !Option(text, "value").empty();
}

}  // namespace vorn::appmodulec
