#pragma once
// RecordingRunner: a CommandRunner for tests that records every planned command and answers
// from a table instead of running anything.

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/scommands/deployc/command_runner.h"

namespace vorn::deployc::testing {

/// How a recorded command fares.
struct RunnerAnswer {
  /// Matched against the command's name and arguments joined by spaces: the first answer
  /// whose `match` occurs in that line answers it.
  std::string match;
  /// 0 succeeds; any other status fails as a program that exited with it would ("NAME
  /// failed: exit status N", carrying process::ExitStatus).
  int exit_status = 0;
  /// Written to the command's StdoutPath (created 0600), else to its Output, when set.
  std::string stdout_bytes;
  /// How many commands the answer answers (0: all); once used up, it is passed over.
  int times = 0;
};

class RecordingRunner final : public CommandRunner {
 public:
  RecordingRunner() = default;
  explicit RecordingRunner(std::vector<RunnerAnswer> answers) : answers_(std::move(answers)) {}

  /// Records `command` and answers it; a command no answer matches succeeds silently.
  [[nodiscard]] Status Run(const Context& ctx, const PlannedCommand& command) override;

  /// Every command run so far, in order.
  std::vector<PlannedCommand> commands() const;
  /// The line an answer is matched against: the name and the arguments joined by spaces.
  static std::string Line(const PlannedCommand& command);

 private:
  mutable std::mutex mu_;
  std::vector<RunnerAnswer> answers_;     // their `times` counted down, guarded by mu_
  std::vector<PlannedCommand> commands_;  // guarded by mu_
};

}  // namespace vorn::deployc::testing
