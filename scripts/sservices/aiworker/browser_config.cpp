/*
 * Maps the browser settings to their JSON members and completes them. A configuration is read
 * through the table first and then passed to Validate, which writes defaults into it and sets
 * `idle`, a field the JSON does not carry.
 */
#include "scripts/sservices/aiworker/browser_config.h"

#include "platform/gosem/duration.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"

namespace vorn::aiworker {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Changes the value in place; both bounds are allowed. An explicit 0 counts as unset: pids 0
// becomes 512 and passes.
template <class T>
bool InRange(T& value, T fallback, T low, T high) {
  if (value == 0) value = fallback;
  return value >= low && value <= high;
}

}  // namespace

Status BrowserConfig::Validate() {
  if (IdleTimeout.empty()) IdleTimeout = "10m";
  const Expected<std::chrono::nanoseconds> parsed = gosem::ParseDuration(IdleTimeout);
  // Stops at the first failure, so later fields may still be 0 then. `parsed` must be tested
  // before it is dereferenced.
  const bool in_range = InRange(CPUs, 2.0, 0.5, 16.0) &&
                        InRange<std::int64_t>(MemoryMiB, 2048, 512, 65536) &&
                        InRange<std::int64_t>(Pids, 512, 64, 4096) &&
                        InRange<std::int64_t>(ShmMiB, 256, 64, 8192) && parsed &&
                        *parsed >= minutes(1) && *parsed <= hours(24);
  if (!in_range) return FailInvalid(std::string(kInvalidBrowserResources));
  idle = *parsed;
  // Comes after the ranges, so a bad number is reported before a missing image.
  if (Enabled && gosem::TrimSpace(Image).empty()) {
    return FailInvalid(std::string(kBrowserImageRequired));
  }
  return Ok();
}

const json::Record<BrowserConfig>& BrowserConfigJson() {
  static const json::Record<BrowserConfig> table =
      json::Fields<BrowserConfig>("aiworker.BrowserConfig")
          .Bool("enabled", &BrowserConfig::Enabled)
          .Text("image", &BrowserConfig::Image)
          .Number("cpus", &BrowserConfig::CPUs)
          .Int("memoryMiB", &BrowserConfig::MemoryMiB)
          .Int("pids", &BrowserConfig::Pids)
          .Int("shmMiB", &BrowserConfig::ShmMiB)
          .Text("idleTimeout", &BrowserConfig::IdleTimeout);
  return table;
}

}  // namespace vorn::aiworker
