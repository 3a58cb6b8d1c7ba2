#pragma once
// Go's comparison functions of templates (eq, ne, lt, le, gt, ge build on these): basic kinds
// compare by value, integers whatever their signedness, other comparable values by Go's ==.
// Internal to the template engine.

#include <span>

#include "platform/base/error.h"
#include "platform/gotemplate/value.h"

namespace vorn::gotemplate::internal {

/// Go's eq: whether `arg1` equals any of `rest`. Fails with Go's messages ("incompatible types
/// for comparison", "missing argument for comparison", ...) on values it cannot compare.
[[nodiscard]] Expected<bool> Eq(const Value& arg1, std::span<const Value> rest);
/// Go's lt, for basic kinds only ("invalid type for comparison" otherwise).
[[nodiscard]] Expected<bool> Lt(const Value& arg1, const Value& arg2);
/// Go's le: lt or eq.
[[nodiscard]] Expected<bool> Le(const Value& arg1, const Value& arg2);

}  // namespace vorn::gotemplate::internal
