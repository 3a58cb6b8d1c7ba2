#pragma once
// Settings of a generated application that the application model carries: its Go module
// path prefix and the prefix of its environment variable names.

#include <string>

#include "platform/gotemplate/binding.h"

namespace vorn::scommon {

struct GODef {
  /// The Go module path prefix of the generated application; the generated Go packages of
  /// value types lie below it.
  std::string Prefix;

  friend bool operator==(const GODef&, const GODef&) = default;
};

struct TerminalDef {
  /// The first word of the generated application's environment variable names.
  std::string EnvPrefix;

  friend bool operator==(const TerminalDef&, const TerminalDef&) = default;
};

/// Templates see the records as scommon.GODef and scommon.TerminalDef.
inline void BindRecord(gotemplate::Binding<GODef>& b) {
  b.Name("scommon.GODef").Field("Prefix", &GODef::Prefix);
}

inline void BindRecord(gotemplate::Binding<TerminalDef>& b) {
  b.Name("scommon.TerminalDef").Field("EnvPrefix", &TerminalDef::EnvPrefix);
}

}  // namespace vorn::scommon
