/*
 * Looks up members of dynamic values by dotted path, turns numeric values into a double, and
 * prints findings in the layout of Go's %v. Get and NumericValue are separate reads that report
 * failure as nullptr or nullopt. Printing is layered: PrintTo passes one finding to
 * FormatFindings, which calls FormatParameter for the parameters.
 */
#include "app/typecontract/values.h"

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/gosem/format.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/writer.h"

namespace vorn::typecontract {

const Dynamic* Get(const Dynamic& value, std::string_view path) {
  if (path.empty() || path == "$") return &value;
  const Dynamic* current = &value;
  // "$" is special only as the whole path: "$.a" first looks for a member named "$".
  for (const std::string_view segment : gosem::SplitString(path, ".")) {
    current = current->Find(segment);
    if (current == nullptr) return nullptr;
  }
  return current;
}

std::optional<double> NumericValue(const Dynamic& value) {
  if (const auto* n = value.If<std::int16_t>()) return *n;
  if (const auto* n = value.If<std::int32_t>()) return *n;
  // A double holds integers exactly up to 2^53, so 9007199254740993 comes back as
  // 9007199254740992.
  if (const auto* n = value.If<std::int64_t>()) return static_cast<double>(*n);
  if (const auto* f = value.If<float>()) {
    if (!std::isfinite(*f)) return std::nullopt;
    return *f;
  }
  if (const auto* d = value.If<double>()) {
    if (!std::isfinite(*d)) return std::nullopt;
    return *d;
  }
  if (const auto* number = value.IfNumberText()) {
    // As Go's json.Number.Float64: strconv.ParseFloat, which also reads "NaN" and "Inf" and
    // refuses text beyond the range of a float64.
    const Expected<double> parsed = gosem::ParseFloat(number->text, 64);
    if (!parsed) return std::nullopt;
    return *parsed;
  }
  return std::nullopt;
}

// A parameter as Go's %v prints the value decoded into interface{}: numbers as a float64.
static std::string FormatParameter(const json::Value& value) {
  if (const auto number = value.IfNumber()) {
    // Going through a float64 makes 1000000 print as 1e+06; a number that ParseFloat refuses, such
    // as 1e999, keeps its own text.
    const Expected<double> parsed = gosem::ParseFloat(*number, 64);
    if (parsed) return gosem::FormatV(*parsed);
    return std::string(*number);
  }
  if (const auto text = value.IfString()) return std::string(*text);
  if (const auto flag = value.IfBool()) return gosem::FormatV(*flag);
  if (value.is_null()) return "<nil>";
  return json::WriteCompact(value);
}

std::string FormatFindings(std::span<const Error> findings) {
  std::string out = "[";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Error& finding = findings[i];
    if (i > 0) out += ' ';
    out += '{';
    out += finding.TypeID;
    out += ' ';
    out += finding.Path;
    out += ' ';
    out += finding.Code;
    out += " map[";
    bool first = true;
    for (const auto& [key, parameter] : finding.Parameters) {
      if (!first) out += ' ';
      first = false;
      out += key;
      out += ':';
      out += FormatParameter(parameter);
    }
    out += "] ";
    out += finding.MessageKey;
    out += '}';
  }
  out += ']';
  return out;
}

void PrintTo(const Error& finding, std::ostream* os) {
  // The span views the finding in place. The list is "[{...}]", so cutting one character at both
  // ends leaves "{...}"; the two brackets are written even for an empty list, so size() - 2 cannot
  // wrap.
  const std::string list = FormatFindings(std::span<const Error>(&finding, 1));
  *os << list.substr(1, list.size() - 2);
}

}  // namespace vorn::typecontract
