#pragma once
// SourceLocation: the path and line a script line or option came from.

#include <string>

namespace vorn::terminal {

struct SourceLocation {
  std::string Path;
  int Line = 0;  // counted from 1; 0 when unknown

  /// A location is valid when it has a path and a positive line.
  bool valid() const { return !Path.empty() && Line > 0; }
  /// "path:line", the path alone when the line is not positive, "" without a path.
  std::string String() const {
    if (Path.empty()) return "";
    if (Line <= 0) return Path;
    return Path + ":" + std::to_string(Line);
  }

  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

}  // namespace vorn::terminal
