#pragma once
// Scan targets and parameters of the identity statements: times, IDs and texts between
// column values and the records.

#include "app/services/services.h"
#include "platform/sql/scan_target.h"
#include "platform/sql/value.h"

namespace vorn::iam::detail {

/// Fills `*out` from a timestamp column; fails for NULL or another kind.
sql::ScanTarget TimeInto(services::Time* out);
/// Fills `*out` through its Scan.
template <class T>
sql::ScanTarget Into(T* out) {
  return [out](const sql::Value& value) { return out->Scan(value); };
}

/// A point in time as a parameter.
inline sql::Value TimeValue(const services::Time& t) { return sql::Value::FromTime(t); }

}  // namespace vorn::iam::detail
