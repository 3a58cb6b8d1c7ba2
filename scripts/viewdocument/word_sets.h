#pragma once
// Membership of a word in a fixed set of words, as the view languages' rules test it (command
// names, option names, kinds).

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string_view>

namespace vorn::viewdocument {

/// True when `text` is one of `words` (any range of texts, such as a std::array).
template <class Words>
[[nodiscard]] bool OneOf(std::string_view text, const Words& words) {
  return std::ranges::find(words, text) != std::ranges::end(words);
}
[[nodiscard]] inline bool OneOf(std::string_view text,
                                std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, text) != words.end();
}

}  // namespace vorn::viewdocument
