#pragma once
// The reading of "--name" words shared by the languages that take options by name outside the
// command-line option parser: the named arguments of a script, the check of args:allow and the
// declaration bodies of type contracts. Each gives a word list and its rule for when the word
// after an option is that option's value; the callbacks decide what a word means.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::terminal {

/// One option of a word list: "--NAME", "--NAME=VALUE", or "--NAME" and the word after it.
struct OptionWord {
  /// The word that names the option, as written.
  std::string_view word;
  /// The text after "--" up to the first "=" (possibly empty).
  std::string_view name;
  /// True when the word holds "=": the value is the text after it (possibly empty).
  bool inline_value = false;
  /// The text after "=", or the next word when the rules took it; nullopt for a bare option.
  std::optional<std::string_view> value;
};

/// When a word written after a bare "--NAME" is that option's value.
struct OptionWordRules {
  /// A next word that begins with this text is never a value ("-" for script arguments, "--"
  /// for declaration bodies); with no prefix any next word may be. An empty next word is a
  /// value.
  std::string_view not_a_value_prefix;
  /// Whether option `name` takes the next word at all; every option does when empty.
  std::function<bool(std::string_view name)> takes_next;
  /// Whether "--" alone is an option with the empty name (the model document reader's rule);
  /// otherwise it goes to on_other.
  bool bare_dashes_name_an_option = false;
};

/// Walks `words` from the first. A word that begins with "--" and is longer than "--" (or is
/// "--", when the rules say so) is an option and goes to `on_option` (with its value word consumed when the rules take it); every
/// other word ("--" alone included) goes to `on_other`. The first error of a callback stops
/// the walk and is returned as it is.
[[nodiscard]] Status ScanOptionWords(std::span<const std::string> words,
                                     const OptionWordRules& rules,
                                     const std::function<Status(const OptionWord&)>& on_option,
                                     const std::function<Status(std::string_view)>& on_other);

}  // namespace vorn::terminal
