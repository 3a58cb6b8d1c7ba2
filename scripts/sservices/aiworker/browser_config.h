#pragma once
// BrowserConfig: the browser settings of the worker's sandbox, read from the JSON of
// --browser-config, and Validate, which fills their defaults and checks their ranges.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/base/error.h"
#include "platform/json/record.h"

namespace vorn::aiworker {

/// "invalid browser resource configuration" (kInvalidArgument): a value out of its range.
inline constexpr std::string_view kInvalidBrowserResources =
    "invalid browser resource configuration";
/// "browser image is required when the browser is enabled" (kInvalidArgument).
inline constexpr std::string_view kBrowserImageRequired =
    "browser image is required when the browser is enabled";

/// The browser of the sandbox; disabled when `enabled` is false. A number left at 0 and an
/// empty idle time-out take their defaults in Validate.
struct BrowserConfig {
  bool Enabled = false;
  std::string Image;
  /// CPUs: 2 by default, 0.5 to 16.
  double CPUs = 0;
  /// Memory in MiB: 2048 by default, 512 to 65536.
  std::int64_t MemoryMiB = 0;
  /// Processes: 512 by default, 64 to 4096.
  std::int64_t Pids = 0;
  /// Shared memory in MiB: 256 by default, 64 to 8192.
  std::int64_t ShmMiB = 0;
  /// A Go duration text: "10m" by default, 1m to 24h.
  std::string IdleTimeout;
  /// IdleTimeout as read by Validate.
  std::chrono::nanoseconds idle{0};

  /// Fills the defaults and checks every value, enabled or not: kInvalidBrowserResources for
  /// a value out of its range or an idle time-out that is no duration; kBrowserImageRequired
  /// for an enabled browser without an image (blank counts as none).
  [[nodiscard]] Status Validate();
};

/// The JSON members: "enabled", "image", "cpus", "memoryMiB", "pids", "shmMiB" and
/// "idleTimeout".
const json::Record<BrowserConfig>& BrowserConfigJson();

}  // namespace vorn::aiworker
