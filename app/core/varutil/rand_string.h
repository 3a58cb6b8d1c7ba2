#pragma once
// RandString: random text over an alphabet from a non-cryptographic generator (never for
// secrets: tokens come from the system's random source).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn::clock {
class Clock;
}

namespace vorn::varutil {

/// A source of 63-bit non-negative numbers.
using Int63Source = std::function<int64_t()>;

/// n characters, each a byte of `alphabet`: numbers from `source` are used 6 bits at a time,
/// lowest first (ten uses each), an index below the alphabet's length filling the next position
/// from the last back, any other dropped; so only the first 64 bytes of a longer alphabet ever
/// appear. n = 0 gives "". Raises (vorn::Panic) for an empty alphabet with n > 0.
std::string RandStringFrom(const Int63Source& source, size_t n, std::string_view alphabet);

/// RandStringFrom over the process-wide generator, seeded once, at the first call, with the
/// wall time of `clock` in nanoseconds since the Unix epoch; calls take turns on a mutex, so
/// any thread may call it.
std::string RandString(const clock::Clock& clock, size_t n, std::string_view alphabet);

}  // namespace vorn::varutil
