/*
 * Turns one command line into a single ConfirmStopped call on the gateway. DescribeOptions binds
 * the flags to ReconcileOptions, Validate folds each unusable combination into one error, and Run
 * takes the socket and token from the provisioning file named by Config. Run repeats none of
 * Validate's checks, so it relies on Validate having passed first.
 */
#include "scripts/scommands/workerc/reconcile_command.h"

#include "app/terminal/option_fields.h"
#include "app/terminal/untrusted.h"
#include "platform/gosem/path.h"
#include "scripts/scommands/workerc/errors.h"
#include "scripts/scommands/workerc/provisioning.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/records.h"

namespace vorn::workerc {

terminal::OptionFields<ReconcileOptions> ReconcileOrchestratorCommand::DescribeOptions() {
  return terminal::OptionFields<ReconcileOptions>()
      .Option("Config", &ReconcileOptions::Config, "config", "private administrator provisioning")
      .Option("RunID", &ReconcileOptions::RunID, "run", "original execution ID")
      .Option("Outcome", &ReconcileOptions::Outcome, "outcome",
              "verified external outcome: failed or succeeded")
      .Option("Confirmed", &ReconcileOptions::Confirmed, "confirmed-stopped",
              "confirm target state and termination have been checked");
}

Status ReconcileOrchestratorCommand::Validate() {
  const ReconcileOptions& o = options();
  // An omitted --outcome passes because the field starts as "failed"; an omitted --run leaves an
  // empty ID, which the identifier pattern refuses.
  if (!args().empty() || o.Config.empty() || !gosem::IsAbs(o.Config) ||
      !orchestrator::Matches(orchestrator::Pattern::kIdentifier, o.RunID) || !o.Confirmed ||
      (o.Outcome != orchestrator::kFailed && o.Outcome != orchestrator::kSucceeded)) {
    return Fail(ErrReconcileArguments());
  }
  return Ok();
}

Status ReconcileOrchestratorCommand::Run(const Context& ctx) {
  // Tested before the file is read, so an untrusted context never gets the gateway token loaded.
  if (terminal::IsUntrusted(ctx)) return Fail(ErrReconcileUntrusted());
  VORN_ASSIGN_OR_RETURN(
      const orchestratorProvisioning record,
      readMachineProvisioning(world_->disk, options().Config, OrchestratorProvisioningJson()), "");
  // The request uses the socket and token alone, yet a bad binding must still stop the command
  // before anything is sent.
  VORN_TRY(record.Binding.Validate(), "");
  orchestrator::GatewayClient gateway(world_->http);
  gateway.Socket = record.GatewaySocket;
  gateway.Token = record.GatewayToken;
  return gateway.ConfirmStopped(ctx, options().RunID, options().Outcome);
}

}  // namespace vorn::workerc
