/*
 * Checks a script's arguments against the flags and value options it declares. ScanOptionWords
 * splits the words and calls back for each option or stray word; the callbacks turn the first
 * problem into an error and store no values.
 */
#include "app/terminal/script_args.h"

#include <set>
#include <string_view>

#include "app/terminal/syntax/option_words.h"
#include "platform/gosem/strconv.h"

namespace vorn::terminal {
namespace {

bool Contains(std::span<const std::string> list, std::string_view name) {
  for (const std::string& item : list) {
    if (item == name) return true;
  }
  return false;
}

}  // namespace

Status CheckScriptArgs(std::span<const std::string> args, std::span<const std::string> flags,
                       std::span<const std::string> values) {
  std::set<std::string, std::less<>> seen;
  const OptionWordRules rules{.not_a_value_prefix = "-",
                              .takes_next = [&](std::string_view name) {
                                // Only declared flags leave the next word alone. An unknown name
                                // may claim it, but is rejected below anyway.
                                return !Contains(flags, name);
                              }};
  return ScanOptionWords(
      args, rules,
      [&](const OptionWord& option) -> Status {
        const std::string_view name = option.name;
        // Comes before the other checks, so a flag given as "--a --a=1" is reported as repeated,
        // not as taking no value.
        if (!seen.emplace(name).second) {
          return FailInvalid("script argument --{} is repeated", name);
        }
        if (Contains(flags, name)) {
          if (option.inline_value)
            return FailInvalid("script argument --{} does not take a value", name);
          return Ok();
        }
        if (!Contains(values, name))
          return FailInvalid("unknown script argument --{}", name);
        // An empty value is refused only when written inline, as in "--name="; an empty separate
        // word is accepted.
        if (!option.value || (option.inline_value && option.value->empty()))
          return FailInvalid("script argument --{} requires a value", name);
        return Ok();
      },
      [](std::string_view word) {
        return FailInvalid("unexpected script argument {}", gosem::Quote(word));
      });
}

}  // namespace vorn::terminal
