/*
 * Renders a Value as text for test failures and messages. DebugString switches on kind() and
 * dereferences only the accessor that answers for that kind, so the optional it reads holds a
 * content; PrintTo streams that result.
 */
#include "platform/sql/value.h"

#include <ostream>

#include <fmt/core.h>

namespace vorn::sql {

std::string_view ValueKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNull: return "null";
    case ValueKind::kText: return "text";
    case ValueKind::kBytes: return "bytes";
    case ValueKind::kBool: return "bool";
    case ValueKind::kInt64: return "int64";
    case ValueKind::kFloat64: return "float64";
    case ValueKind::kTime: return "time";
    case ValueKind::kUuid: return "uuid";
  }
  // Reached only by a number outside the enumerators. Without a default label, compilers can warn
  // when a new kind has no case.
  return "unknown";
}

static std::string Hex(std::string_view octets) {
  std::string out;
  out.reserve(octets.size() * 2);
  // The cast keeps an octet such as 0xff from being formatted as a negative number where char is
  // signed.
  for (const char c : octets) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

std::string DebugString(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull: return "NULL";
    case ValueKind::kText: return fmt::format("text \"{}\"", *value.IfText());
    case ValueKind::kBytes: return fmt::format("bytes x'{}'", Hex(*value.IfBytes()));
    case ValueKind::kBool: return *value.IfBool() ? "true" : "false";
    case ValueKind::kInt64: return fmt::format("int64 {}", *value.IfInt64());
    case ValueKind::kFloat64: return fmt::format("float64 {}", *value.IfFloat64());
    case ValueKind::kTime: return "time " + gosem::FormatRfc3339(*value.IfTime());
    case ValueKind::kUuid: {
      const Uuid u = *value.IfUuid();
      return "uuid " + Hex(std::string_view(reinterpret_cast<const char*>(u.data()), u.size()));
    }
  }
  return "unknown";
}

void PrintTo(const Value& value, std::ostream* os) { *os << DebugString(value); }

}  // namespace vorn::sql
