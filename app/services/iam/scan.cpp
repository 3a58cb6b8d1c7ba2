/*
 * Builds the scan callback for time columns; it keeps only the target's address, so the target
 * must outlive the scan.
 */
#include "app/services/iam/scan.h"

namespace vorn::iam::detail {

sql::ScanTarget TimeInto(services::Time* out) {
  return [out](const sql::Value& value) -> Status {
    const auto t = value.IfTime();
    if (!t) return Fail("iam: expected a time column, got " +
                        std::string(sql::ValueKindName(value.kind())));
    *out = *t;
    return Ok();
  };
}

}  // namespace vorn::iam::detail
