#pragma once
// AppDef: the identity of the running tool or of a generated application.

#include <string>

namespace vorn::core {

struct TerminalDef {
  /// The first word of every environment variable name of the program's options.
  std::string EnvPrefix;
};

struct AppDef {
  std::string Name;
  std::string Version;
  TerminalDef Terminal;
};

}  // namespace vorn::core
