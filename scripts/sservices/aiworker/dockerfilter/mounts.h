#pragma once
// The mounts a sandboxed program may give a new container. Host paths of the checkout and the
// module cache live in volumes the worker owns, so a bind of such a path becomes mounts of
// those volumes with a sub-path, with read-only layers over the module cache (editable modules
// aside), every module's Git directory and, with ProtectGit, the checkout's Git directory.
// Paths outside the checkout, named volumes and every other type are refused; tmpfs passes.
// Every refusal is 403 "vorn sandbox: …"; the first one stops the whole list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/sservices/aiworker/dockerfilter/filter.h"

namespace vorn::dockerfilter {

/// A mount of a worker volume; Subpath "" is the volume's root (left out when written).
struct VolumeMount {
  std::string Source;
  std::string Target;
  bool ReadOnly = false;
  std::string Subpath;

  friend bool operator==(const VolumeMount&, const VolumeMount&) = default;
};

/// A tmpfs mount; SizeBytes and Mode are always written.
struct TmpfsMount {
  std::string Target;
  bool ReadOnly = false;
  std::int64_t SizeBytes = 0;
  std::uint32_t Mode = 0;

  friend bool operator==(const TmpfsMount&, const TmpfsMount&) = default;
};

using MountRecord = std::variant<VolumeMount, TmpfsMount>;

/// The record in the Engine's mount format: {"Type":"volume","Source","Target","ReadOnly",
/// "VolumeOptions":{"NoCopy":true[,"Subpath"]}} or {"Type":"tmpfs","Target","ReadOnly",
/// "TmpfsOptions":{"SizeBytes","Mode"}}.
json::Value ToJson(const MountRecord& record);

/// The path of `path` below `base` ("." for the base itself) when `path` is `base` or lies
/// under it by whole elements; both are clean paths.
std::optional<std::string> within(std::string_view base, std::string_view path);

/// Refuses a target that is not a clean absolute path, or is "/".
[[nodiscard]] Status checkTarget(std::string_view target);

/// One host-path mount of `source` at `target`: the volume mounts it becomes, the mount
/// itself first and then the overlays below it.
[[nodiscard]] Expected<std::vector<MountRecord>> mount(const Config& config,
                                                       std::string_view source,
                                                       std::string_view target, bool read_only);

/// One entry of HostConfig.Binds, "source:target[:options]" with the options "ro" and "rw".
[[nodiscard]] Expected<std::vector<MountRecord>> bind(const Config& config,
                                                      std::string_view entry);

/// The raw HostConfig.Mounts member: bind and tmpfs mounts only.
[[nodiscard]] Expected<std::vector<MountRecord>> mounts(const Config& config,
                                                        std::string_view raw);

}  // namespace vorn::dockerfilter
