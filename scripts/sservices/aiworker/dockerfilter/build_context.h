#pragma once
// The Dockerfiles of a buffered build context: a plain or gzip tar archive, read once.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::dockerfilter {

/// The largest Dockerfile a build context may hold.
inline constexpr std::int64_t kMaxDockerfileBytes = 4194304;

/// The texts of the Dockerfile `requested` ("" is "Dockerfile", which also finds an entry
/// "dockerfile") in the tar archive `context` (plain or gzip), read from its start; a later
/// entry of a name replaces an earlier one. Every refusal is a 403 "vorn sandbox: …" error;
/// a failure to read or rewind the file is returned unchanged.
[[nodiscard]] Expected<std::vector<std::string>> readDockerfiles(fs::ReadableFile& context,
                                                                 std::string_view requested);

}  // namespace vorn::dockerfilter
