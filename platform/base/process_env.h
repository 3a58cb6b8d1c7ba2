#pragma once
// The process environment, read one variable at a time.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

/// The variable's value in the process environment, or nullopt when it is not set.
inline std::optional<std::string> LookupProcessEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vorn
