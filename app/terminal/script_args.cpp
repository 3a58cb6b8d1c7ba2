#include "app/terminal/script_args.h"

#include <set>
#include <string_view>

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
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--") || arg == "--") {
      return FailInvalid("unexpected script argument {}", gosem::Quote(arg));
    }
    const std::string_view rest = arg.substr(2);
    const std::size_t eq = rest.find('=');
    const bool has_value = eq != std::string_view::npos;
    const std::string_view name = rest.substr(0, eq);
    if (!seen.emplace(name).second) {
      return FailInvalid("script argument --{} is repeated", name);
    }
    if (Contains(flags, name)) {
      if (has_value)
        return FailInvalid("script argument --{} does not take a value", name);
      continue;
    }
    if (!Contains(values, name))
      return FailInvalid("unknown script argument --{}", name);
    if (has_value) {
      if (rest.size() == eq + 1)
        return FailInvalid("script argument --{} requires a value", name);
      continue;
    }
    if (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
      ++i;  // the next argument is the value
      continue;
    }
    return FailInvalid("script argument --{} requires a value", name);
  }
  return Ok();
}

}  // namespace vorn::terminal
