/*
 * Splits word lists into options and other words, and answers questions about the options found.
 * One template, ScanWords, does the walk for both public overloads and, through Collect, for
 * WrittenOptions. WrittenOptions switches off the taking of next words and records the following
 * word beside each option instead, so its lookups need no second walk. Names and values are views
 * into the caller's words throughout; only Keys returns strings of its own.
 */
#include "app/terminal/syntax/option_words.h"

#include <algorithm>

namespace vorn::terminal {

template <class Word>
static Status ScanWords(std::span<const Word> words, const OptionWordRules& rules,
                        const std::function<Status(const OptionWord&)>& on_option,
                        const std::function<Status(std::string_view)>& on_other) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    std::size_t dashes = 0;
    // Tested before the single dash, so "---a" is an option named "-a" and never a one-dash word.
    if (word.starts_with("--") && (word.size() > 2 || rules.bare_dashes_name_an_option)) {
      dashes = 2;
    } else if (rules.one_dash_names_an_option && word.size() > 1 && word.starts_with('-') &&
               word != "--") {
      dashes = 1;
    }
    if (dashes == 0) {
      VORN_TRY(on_other(word), "");
      continue;
    }
    const std::string_view rest = word.substr(dashes);
    // Only the first "=" splits: "--a=b=c" has the name "a" and the value "b=c", and "--=x" has an
    // empty name. Without "=" the name is all of the rest.
    const std::size_t eq = rest.find('=');
    OptionWord option{.word = word, .name = rest.substr(0, eq)};
    if (eq != std::string_view::npos) {
      option.inline_value = true;
      option.value = rest.substr(eq + 1);
    } else if (i + 1 < words.size() &&
               (rules.not_a_value_prefix.empty() ||
                !std::string_view(words[i + 1]).starts_with(rules.not_a_value_prefix)) &&
               (!rules.takes_next || rules.takes_next(option.name))) {
      // Moving the index here consumes the value, so neither callback sees that word on its own.
      option.value = words[++i];
    }
    VORN_TRY(on_option(option), "");
  }
  return Ok();
}

Status ScanOptionWords(std::span<const std::string> words, const OptionWordRules& rules,
                       const std::function<Status(const OptionWord&)>& on_option,
                       const std::function<Status(std::string_view)>& on_other) {
  return ScanWords(words, rules, on_option, on_other);
}

Status ScanOptionWords(std::span<const std::string_view> words, const OptionWordRules& rules,
                       const std::function<Status(const OptionWord&)>& on_option,
                       const std::function<Status(std::string_view)>& on_other) {
  return ScanWords(words, rules, on_option, on_other);
}

template <class Word>
static void Collect(std::span<const Word> words, OptionDashes dashes,
                    std::vector<OptionWord>& options,
                    std::vector<std::optional<std::string_view>>& next) {
  // No option takes a next word, so each callback stands for the word at `at`.
  std::size_t at = 0;
  // An empty takes_next would let every option take its next word, so a function that refuses is
  // needed. It keeps one callback per word, which the counting in `at` relies on.
  const OptionWordRules rules{.takes_next = [](std::string_view) { return false; },
                              .one_dash_names_an_option = dashes == OptionDashes::kOneOrTwo};
  IgnoreError(ScanWords(
                  words, rules,
                  [&](const OptionWord& option) -> Status {
                    options.push_back(option);
                    // Filled for each option, so next_ and options_ stay the same length and share
                    // their indexes.
                    next.push_back(!option.inline_value && at + 1 < words.size()
                                       ? std::optional<std::string_view>(words[at + 1])
                                       : std::nullopt);
                    ++at;
                    return Ok();
                  },
                  [&](std::string_view) -> Status {
                    // Other words must be counted too, or `at` would fall behind and pair later
                    // options with the wrong next word.
                    ++at;
                    return Ok();
                  }),
              "the callbacks never fail");
}

WrittenOptions::WrittenOptions(std::span<const std::string> words, OptionDashes dashes) {
  Collect(words, dashes, options_, next_);
}

WrittenOptions::WrittenOptions(std::span<const std::string_view> words, OptionDashes dashes) {
  Collect(words, dashes, options_, next_);
}

bool WrittenOptions::Writes(std::string_view name) const {
  return std::ranges::any_of(options_, [name](const OptionWord& o) { return o.name == name; });
}

// The word after a bare option is returned even when it looks like an option itself: for "--x
// --x=1" the value of x is "--x=1".
std::string_view WrittenOptions::ValueOf(std::string_view name) const {
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (options_[i].name != name) continue;
    if (options_[i].inline_value) return *options_[i].value;
    // Missing only when the bare option is the last word.
    if (next_[i]) return *next_[i];
  }
  // An option written with an empty value gives the same result as an absent one; Writes tells
  // them apart.
  return {};
}

static bool IsKey(std::string_view name, std::span<const std::string_view> prefixes) {
  if (prefixes.empty()) return name.find(':') != std::string_view::npos;
  return std::ranges::any_of(prefixes, [name](std::string_view prefix) {
    // The strict size test leaves out the prefix itself: "owner:" accepts "owner:relation" but not
    // "owner:".
    return name.size() > prefix.size() && name.starts_with(prefix);
  });
}

std::vector<std::string> WrittenOptions::Keys(std::span<const std::string_view> prefixes) const {
  std::vector<std::string> keys;
  for (const OptionWord& option : options_) {
    if (!IsKey(option.name, prefixes)) continue;
    // Compares with the keys already kept, so the first appearance sets the position.
    if (std::ranges::find(keys, option.name) != keys.end()) continue;
    keys.emplace_back(option.name);
  }
  return keys;
}

}  // namespace vorn::terminal
