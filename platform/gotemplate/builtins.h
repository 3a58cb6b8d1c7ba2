#pragma once
// Go's predefined template functions (and, call, html, index, slice, js, len, not, or, print,
// printf, println, urlquery and the comparisons): their parameters as the executor checks
// arguments against them, and their bodies. Internal to the template engine.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "platform/gotemplate/type.h"
#include "platform/gotemplate/value.h"

namespace vorn::gotemplate::internal {

enum class Builtin : std::uint8_t {
  kAnd, kCall, kHtml, kIndex, kSlice, kJs, kLen, kNot, kOr, kPrint, kPrintf, kPrintln, kUrlquery,
  kEq, kGe, kGt, kLe, kLt, kNe,
};

/// A predefined function as the executor calls it. A parameter type of nullptr stands for Go's
/// reflect.Value parameters, which take any value as it is.
struct BuiltinSpec {
  std::string_view name;
  Builtin id;
  std::span<const Type* const> params;
  bool variadic;
};

/// The predefined functions, ordered by name; BuiltinIndex gives a name's place here.
extern const BuiltinSpec kBuiltins[];

/// The index in kBuiltins of Go's predefined template function `name`, or -1.
int BuiltinIndex(std::string_view name);

/// Runs the predefined function `id` on arguments already checked against its parameters.
/// and/or are not run here: the executor evaluates their arguments only until the result is
/// known. Fails with Go's messages ("index out of range: 5", "call of nil", ...).
[[nodiscard]] Expected<Value> CallBuiltin(Builtin id, std::span<const Value> args);

}  // namespace vorn::gotemplate::internal
