#pragma once
// The commands the agent ran through the worker during an execute run, as the worker records
// them (commandResult), and the limits of their two renderings: the evidence strings that
// tell a new or changed command from one already seen, and the result table quoted to the
// agent and appended to the final summary (execution::commandEvidence, commandResults and
// recordedCommandSummary, command_results.cpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.h"

namespace vorn::aiworker {

/// The most recent command results kept.
inline constexpr std::size_t kMaxCommandResults = 20;
/// The joined arguments of one command in the table are cut to this many bytes + "…".
inline constexpr std::size_t kMaxCommandArgsBytes = 600;
/// The oldest results are dropped while the table is longer than this (one result stays).
inline constexpr std::size_t kMaxCommandTableBytes = 8000;
/// A summary with the table appended is at most this long.
inline constexpr std::size_t kMaxRecordedSummaryBytes = 18000;
/// What separates the summary from the table.
inline constexpr std::string_view kRecordedResultsMarker = "\n\n[worker:recorded_command_results]\n";

/// One command the agent ran through the worker's command tool. Written with the keys
/// script_id, command, args, exit_code and cancelled, in that order; OutputHash never is.
struct commandResult {
  /// The id of the command's script run.
  std::string ScriptID;
  std::string Command;
  std::vector<std::string> Args;
  /// -1 when the sandbox run failed without an exit code.
  std::int64_t ExitCode = 0;
  /// The run's cancellation context had ended when the command finished.
  bool Cancelled = false;
  /// Lower-case hexadecimal SHA-256 of the output tail the command tool kept.
  std::string OutputHash;

  friend bool operator==(const commandResult&, const commandResult&) = default;
};
const json::Record<commandResult>& commandResultJson();

/// Appends `result` to `results`, dropping the oldest beyond kMaxCommandResults (the caller
/// holds the execution's scriptMu).
void appendCommandResult(std::vector<commandResult>& results, commandResult result);

}  // namespace vorn::aiworker
