#pragma once
// worker:orchestrator:prepare: runs the pinned preparation recipe of an infrastructure
// contract delivered through orchestrators, and captures the scheduled jobs the recipe
// declares for its stage into ".vorn-infra/schedule.json" instead of the local scheduler state.

#include <functional>
#include <span>
#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::workerc {

/// Runs a command line on the terminal the command was registered on.
using RunCommandFn = std::function<Status(const Context&, std::span<const std::string>)>;

/// Where the captured schedule is written, below the working directory.
inline constexpr std::string_view kPreparedSchedulePath = ".vorn-infra/schedule.json";

struct PrepareOptions {
  std::string Path;
  std::string Stage;
};

/// worker:orchestrator:prepare --path=RECIPE --stage=STAGE.
class PrepareOrchestratorCommand final
    : public terminal::CommandBase<PrepareOrchestratorCommand, PrepareOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:orchestrator:prepare",
      .short_desc = "Run pinned CI preparation and capture its staged scheduler declaration",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<PrepareOptions> DescribeOptions();

  /// `run_command` runs "run:script --path=RECIPE" on the registering terminal.
  explicit PrepareOrchestratorCommand(RunCommandFn run_command)
      : run_command_(std::move(run_command)) {}

  /// Fails with ErrPreparationUntrusted in untrusted mode, before anything runs. Otherwise runs
  /// the recipe with VORN_STAGE=STAGE in its script environment and the scheduler's
  /// preparation hook in its context: a declaration's jobs without a stage get STAGE, one for
  /// another stage fails the declaration with ErrScheduleCrossesStage, and the definition is
  /// applied to a fresh scheduler state at the Unix epoch (its error returned) whose
  /// normalised definition replaces the captured one. The recipe's error is returned and no
  /// file written; otherwise the captured definition (schema 1 and no jobs without a
  /// declaration) is written as compact JSON without a final LF to kPreparedSchedulePath with
  /// mode 0600 through terminal::WriteFileWithin (its error returned).
  Status Run(const Context& ctx) override;

 protected:
  /// ErrPrepareArguments: a positional argument, an empty path or stage, or a stage holding
  /// "/", "\", NUL, CR or LF.
  Status Validate() override;

 private:
  RunCommandFn run_command_;
};

}  // namespace vorn::workerc
