#pragma once
// Word lists written inline in tests: W({"gen", "--refresh"}).

#include <initializer_list>
#include <string>
#include <vector>

namespace vorn::testing {

inline std::vector<std::string> W(std::initializer_list<const char*> words) {
  return {words.begin(), words.end()};
}

}  // namespace vorn::testing
