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

services::Time AddDuration(const services::Time& t, std::chrono::nanoseconds d) {
  constexpr int64_t kSecond = 1'000'000'000;
  const int64_t total = static_cast<int64_t>(t.nanos) + d.count() % kSecond;
  int64_t seconds = t.unix_seconds + d.count() / kSecond + total / kSecond;
  int64_t nanos = total % kSecond;
  if (nanos < 0) {
    nanos += kSecond;
    --seconds;
  }
  return services::Time{.unix_seconds = seconds, .nanos = static_cast<int32_t>(nanos),
                        .offset_seconds = t.offset_seconds};
}

}  // namespace vorn::iam::detail
