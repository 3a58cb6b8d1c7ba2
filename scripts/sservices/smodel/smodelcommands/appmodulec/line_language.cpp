#include "scripts/sservices/smodel/smodelcommands/appmodulec/line_language.h"

#include <algorithm>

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

// The shared scan of Option and CommandArg over the words of a line or the raw arguments.
template <class Words>
static std::string_view FindValue(const Words& words, std::string_view word) {
  const std::string bare = "--" + std::string(word);
  const std::string joined = bare + "=";
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view item = words[i];
    if (item.starts_with(joined)) return item.substr(joined.size());
    if (item == bare && i + 1 < words.size()) return words[i + 1];
  }
  return {};
}

std::string Option(std::string_view line, std::string_view word) {
  return std::string(TrimQuotes(FindValue(gosem::Fields(line), word)));
}

bool HasFlag(std::string_view text, std::string_view flag) {
  const std::vector<std::string_view> words = gosem::Fields(text);
  return std::find(words.begin(), words.end(), flag) != words.end();
}

bool HasDefault(std::string_view text) {
  return text.find("default ") != std::string_view::npos && !Option(text, "value").empty();
}

std::string CommandArg(std::span<const std::string> args, std::string_view word) {
  return std::string(FindValue(args, word));
}

}  // namespace vorn::appmodulec
