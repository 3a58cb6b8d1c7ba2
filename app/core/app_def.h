#pragma once
// AppDef: the identity of the running tool or of a generated application.

#include <string>

#include "platform/gotemplate/binding.h"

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

/// Templates see the records as core.TerminalDef and core.AppDef.
inline void BindRecord(gotemplate::Binding<TerminalDef>& b) {
  b.Name("core.TerminalDef").Field("EnvPrefix", &TerminalDef::EnvPrefix);
}

inline void BindRecord(gotemplate::Binding<AppDef>& b) {
  b.Name("core.AppDef")
      .Field("Name", &AppDef::Name)
      .Field("Version", &AppDef::Version)
      .Field("Terminal", &AppDef::Terminal);
}

}  // namespace vorn::core
