#pragma once
// A scan target: what a type hands the database layer to receive one column of each row.

#include <functional>

#include "platform/base/error.h"
#include "platform/sql/value.h"

namespace vorn::sql {

/// Called once per row with that column's value; an error ends the row's reading. A target
/// usually refers to the object it fills: that object must outlive every call.
using ScanTarget = std::function<Status(const Value& value)>;

}  // namespace vorn::sql
