#include "app/terminal/syntax/option_words.h"

namespace vorn::terminal {

Status ScanOptionWords(std::span<const std::string> words, const OptionWordRules& rules,
                       const std::function<Status(const OptionWord&)>& on_option,
                       const std::function<Status(std::string_view)>& on_other) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const bool names_option =
        word.starts_with("--") && (word.size() > 2 || rules.bare_dashes_name_an_option);
    if (!names_option) {
      VORN_TRY(on_other(word), "");
      continue;
    }
    const std::string_view rest = word.substr(2);
    const std::size_t eq = rest.find('=');
    OptionWord option{.word = word, .name = rest.substr(0, eq)};
    if (eq != std::string_view::npos) {
      option.inline_value = true;
      option.value = rest.substr(eq + 1);
    } else if (i + 1 < words.size() &&
               (rules.not_a_value_prefix.empty() ||
                !words[i + 1].starts_with(rules.not_a_value_prefix)) &&
               (!rules.takes_next || rules.takes_next(option.name))) {
      option.value = words[++i];
    }
    VORN_TRY(on_option(option), "");
  }
  return Ok();
}

}  // namespace vorn::terminal
