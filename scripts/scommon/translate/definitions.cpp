#include "scripts/scommon/translate/definitions.h"

#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::translate {
namespace {

constexpr std::string_view kForms[] = {"zero", "one", "two", "few", "many", "other"};

// The message key and the form of a plural key; an empty form for a plain key.
std::pair<std::string_view, std::string_view> PluralKey(std::string_view key) {
  const std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos) return {key, {}};
  const std::string_view form = key.substr(dot + 1);
  for (std::string_view f : kForms) {
    if (form == f) return {key.substr(0, dot), form};
  }
  return {key, {}};
}

}  // namespace

Expected<Definitions> ParseDefinitions(std::string_view text) {
  Definitions out;
  std::map<std::string, std::map<std::string, std::string>> plurals;
  int number = 0;
  for (std::string_view line : gosem::SplitString(text, "\n")) {
    ++number;
    line = gosem::TrimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return FailInvalid("line {}: expected key = quoted text", number);
    }
    const std::string_view key = gosem::TrimSpace(line.substr(0, eq));
    Expected<std::string> value = gosem::Unquote(gosem::TrimSpace(line.substr(eq + 1)));
    if (!value) return Fail(Wrapf(value.error(), "line {}", number));
    const auto [message_key, form] = PluralKey(key);
    if (!form.empty()) {
      plurals[std::string(message_key)][std::string(form)] = std::move(*value);
      continue;
    }
    if (out.contains(std::string(key))) return FailInvalid("line {}: duplicate key {}", number, key);
    out[std::string(key)] = Message{.Text = std::move(*value)};
  }
  for (auto& [key, forms] : plurals) {
    if (out.contains(key)) return FailInvalid("key {} is both text and plural", key);
    out[key] = Message{.Plural = std::move(forms)};
  }
  return out;
}

}  // namespace vorn::translate
