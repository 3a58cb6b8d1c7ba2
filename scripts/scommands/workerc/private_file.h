#pragma once
// The one reader of the private inputs of the machine-role commands (provisioning files,
// pairing-token files, enrollment-secret files): a file judged private before any of it is
// read, and judged again as opened so that nothing swapped in between is read.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::workerc {

/// The largest pairing-token or enrollment-secret file read.
inline constexpr std::size_t kMaxSecretFileBytes = 1024;

/// What readPrivateFile does with a file of more than its bound.
enum class Oversize {
  kTruncate,  // the first bytes are returned; the caller judges the length
  kRefuse,    // the file is refused
};

/// The bytes of the file at `path` (absolute, through `disk` standing for "/"). It must be a
/// regular file (judged without following a final symbolic link) granting nothing to group or
/// others, and the file opened must be that same file, still so; otherwise the read fails with
/// `refused`. At most `max_bytes` are returned; a longer file fails with `refused` under
/// Oversize::kRefuse. The file system's errors are returned unchanged.
[[nodiscard]] Expected<std::string> readPrivateFile(const fs::FileReader& disk,
                                                    std::string_view path, std::size_t max_bytes,
                                                    Oversize oversize, const Error& refused);

}  // namespace vorn::workerc
