#pragma once
// The reading of "--name" words shared by the languages that take options by name outside the
// command-line option parser: the named arguments of a script, the check of args:allow, the
// declaration bodies of type contracts, and the look at a statement line before it is decoded
// (WrittenOptions: which options it writes, the keys of keyed options, a value read early).
// Each gives a word list and its rule for when the word after an option is that option's
// value; the callbacks decide what a word means.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  /// Whether a word with one dash and more ("-NAME", "-NAME=VALUE") is an option as well,
  /// named by its text after the dash; "-" alone never is.
  bool one_dash_names_an_option = false;
};

/// Walks `words` from the first. A word that begins with "--" and is longer than "--" (or is
/// "--", when the rules say so; or begins with one dash, when they say so) is an option and
/// goes to `on_option` (with its value word consumed when the rules take it); every other word
/// ("--" alone included) goes to `on_other`. The first error of a callback stops the walk and
/// is returned as it is.
[[nodiscard]] Status ScanOptionWords(std::span<const std::string> words,
                                     const OptionWordRules& rules,
                                     const std::function<Status(const OptionWord&)>& on_option,
                                     const std::function<Status(std::string_view)>& on_other);
/// The same walk over words that are views (the words of a line split by the caller).
[[nodiscard]] Status ScanOptionWords(std::span<const std::string_view> words,
                                     const OptionWordRules& rules,
                                     const std::function<Status(const OptionWord&)>& on_option,
                                     const std::function<Status(std::string_view)>& on_other);

/// Which dashes make a word an option for WrittenOptions.
enum class OptionDashes {
  kTwo,       // "--NAME" and "--NAME=VALUE" only
  kOneOrTwo,  // "-NAME" and "-NAME=VALUE" as well
};

/// The options a word list writes, read in one ScanOptionWords walk before the list is
/// decoded, for languages whose options depend on what a line writes (keyed options, options
/// that count as given even when empty, an option read to choose the others). Every word is
/// looked at as a possible option: none is taken as the value of the option before it, so a
/// word that is the value of another option still counts as written. The views point into the
/// word list, which must outlive the scan.
class WrittenOptions {
 public:
  WrittenOptions() = default;
  explicit WrittenOptions(std::span<const std::string> words,
                          OptionDashes dashes = OptionDashes::kTwo);
  explicit WrittenOptions(std::span<const std::string_view> words,
                          OptionDashes dashes = OptionDashes::kTwo);

  /// The option words in the order written; `value` is set only for an inline "=VALUE".
  std::span<const OptionWord> options() const { return options_; }

  /// Whether a word writes option `name`, alone or with "=" and a text.
  bool Writes(std::string_view name) const;

  /// The value of option `name` as a quick look reads it: the text after "=" of the first word
  /// "--NAME=..." or the word after the first bare "--NAME" that is followed by one, whichever
  /// comes first; empty when there is none. Not trimmed.
  std::string_view ValueOf(std::string_view name) const;

  /// The names of the options written, in the order of their first appearance, each once,
  /// that are keys under `prefixes`: without prefixes a name that holds a colon, with
  /// prefixes one that begins with one of them and is longer than it. Neither trimmed nor
  /// case-folded.
  std::vector<std::string> Keys(std::span<const std::string_view> prefixes) const;

 private:
  std::vector<OptionWord> options_;
  // For each option without an inline value, the word after it (nullopt when it is the last).
  std::vector<std::optional<std::string_view>> next_;
};

}  // namespace vorn::terminal
