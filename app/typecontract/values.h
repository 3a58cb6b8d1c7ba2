#pragma once
// The helpers of value normalisation and validation that work without a registry: the member
// at a value path, the number a value stands for, the native validation adapters and the
// printed form of a list of findings.

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/typecontract/dynamic_value.h"
#include "app/typecontract/type.h"

namespace vorn::typecontract {

/// The member of `value` at the dotted value `path`: the value itself for "" and "$";
/// otherwise each segment must name a member of a map (a null member counts). nullptr when
/// a segment is missing or the value reached is not a map. The pointer points into `value`.
const Dynamic* Get(const Dynamic& value, std::string_view path);

/// The number `value` stands for: a 16-, 32- or 64-bit integer as it is; a 32- or 64-bit float
/// when finite; number text as Go's strconv.ParseFloat reads it (text out of range does not
/// read). Every other value, 8-bit and unsigned integers included, is no number.
std::optional<double> NumericValue(const Dynamic& value);

/// Whether `value` passes the native validation adapter `adapter` (one of
/// kNativeValidationAdapters); an unknown adapter is never passed.
bool NativeValid(std::string_view adapter, const Dynamic& value);

/// The findings as Go's %v prints a slice of them:
/// "[{money currency required map[] core.error.validation}]", parameters in key order with
/// numbers as Go prints a float64 ("map[max:1e+06]").
std::string FormatFindings(std::span<const Error> findings);

/// One finding as FormatFindings prints it, without the brackets; for test failure messages.
void PrintTo(const Error& finding, std::ostream* os);

}  // namespace vorn::typecontract
