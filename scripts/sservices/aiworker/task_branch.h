#pragma once
// Task branches and interrupted work: the limits and messages of work-in-progress commits.
// The operations are members of Git (git.h) and execution (run.h).

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::aiworker {

/// A changed file larger than this many bytes stays out of work-in-progress commits.
inline constexpr std::int64_t kLargeFileBytes = 52'428'800;
/// The limit as messages name it, in MB.
inline constexpr int kLargeFileMB = 50;

/// "WIP: interrupted board task (<run id>)".
std::string InterruptedCommitMessage(std::string_view run_id);
/// "WIP: earlier attempt of the board task, adopted by <run id>".
std::string AdoptedCommitMessage(std::string_view run_id);

}  // namespace vorn::aiworker
