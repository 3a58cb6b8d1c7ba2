#pragma once
// Instant arithmetic of the scheduler: gosem::Time values as whole nanosecond counts, exact
// far beyond the ±292 years of a 64-bit count. Internal to the package.

#include <cstdint>

#include "platform/gosem/rfc3339.h"

namespace vorn::scheduler {

inline constexpr int64_t kSecondsPerDay = 86400;
inline constexpr int64_t kNanosPerSecond = 1'000'000'000;

/// Nanoseconds since 1970-01-01T00:00:00Z.
__extension__ typedef __int128 Nanos;

inline Nanos NanosOf(const gosem::Time& t) {
  return static_cast<Nanos>(t.unix_seconds) * kNanosPerSecond + t.nanos;
}

/// The instant `n` shown in UTC.
inline gosem::Time InstantOf(Nanos n) {
  Nanos seconds = n / kNanosPerSecond;
  Nanos rest = n % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  return gosem::Time{static_cast<int64_t>(seconds), static_cast<int32_t>(rest), 0};
}

/// Whether `a` lies before `b`, whatever their offsets.
inline bool Before(const gosem::Time& a, const gosem::Time& b) {
  return gosem::CompareInstants(a, b) < 0;
}

}  // namespace vorn::scheduler
