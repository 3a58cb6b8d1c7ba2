#pragma once
// worker:orchestrator:reconcile: an administrator's confirmation that the execution of an
// operation whose outcome is unknown has stopped, with its verified outcome, sent to the
// infrastructure gateway. The gateway checks it against the Engine and records it; the
// orchestrator's runtime loop takes the settled outcome from there.

#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::workerc {

struct ReconcileOptions {
  std::string Config;
  std::string RunID;
  std::string Outcome = "failed";
  bool Confirmed = false;
};

/// worker:orchestrator:reconcile --config=ABSOLUTE --run=ID [--outcome=failed|succeeded]
/// --confirmed-stopped.
class ReconcileOrchestratorCommand final
    : public terminal::CommandBase<ReconcileOrchestratorCommand, ReconcileOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:orchestrator:reconcile",
      .short_desc = "Confirm reconciled target state after the previous executor has stopped",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ReconcileOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies: its disk holds the
  /// provisioning file, its HTTP client reaches the gateway's socket.
  explicit ReconcileOrchestratorCommand(const outside::Outside& world) : world_(&world) {}

  /// Fails with ErrReconcileUntrusted in untrusted mode; then readMachineProvisioning's
  /// refusals; the binding's Validate error, before the gateway is contacted; the gateway
  /// client's errors ("gateway machine provisioning required", "restricted gateway
  /// unavailable", "restricted gateway status %d"). Prints nothing.
  Status Run(const Context& ctx) override;

 protected:
  /// ErrReconcileArguments: a positional argument, a relative config, a run id that is no
  /// identifier, no --confirmed-stopped, or an outcome other than "failed" and "succeeded".
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::workerc
