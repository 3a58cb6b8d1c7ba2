/*
 * Compares characters with fixed ASCII ranges, so the answer does not depend on the locale and a
 * non-ASCII byte is refused.
 */
#include "app/terminal/syntax/builtin_text.h"

namespace vorn::terminal {
namespace {

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsIdentifier(std::string_view name) {
  if (name.empty() || !IsNameStart(name.front())) return false;
  for (const char c : name.substr(1)) {
    if (!IsNameStart(c) && !IsDigit(c)) return false;
  }
  return true;
}

// Differs from IsIdentifier only after the first character: "dry-run" passes here, "-x" passes
// neither.
bool IsScriptArgumentName(std::string_view name) {
  if (name.empty() || !IsNameStart(name.front())) return false;
  for (const char c : name.substr(1)) {
    if (!IsNameStart(c) && !IsDigit(c) && c != '-') return false;
  }
  return true;
}

}  // namespace vorn::terminal
