/*
 * Trades a one-time token for the orchestrator's token and preparation key and stores both in the
 * provisioning record. Validate admits only absolute paths; Run then reads and checks the record,
 * reads the token file, asks the control plane to pair, and compares the binding in the answer
 * with the provisioned one. Each step returns its error at once and the rewrite comes last, so an
 * earlier failure leaves the config as it was.
 */
#include "scripts/scommands/workerc/pair_command.h"

#include "app/terminal/option_fields.h"
#include "app/terminal/untrusted.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "platform/json/writer.h"
#include "scripts/scommands/workerc/errors.h"
#include "scripts/scommands/workerc/private_file.h"
#include "scripts/scommands/workerc/provisioning.h"
#include "scripts/sservices/orchestrator/control_plane.h"

namespace vorn::workerc {
namespace {

// The binding as its JSON text: every field, the lists element by element in order.
Expected<std::string> BindingText(const orchestrator::Binding& binding) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, orchestrator::BindingJson().TryWrite(binding), "");
  return json::WriteCompact(value);
}

}  // namespace

terminal::OptionFields<PairOptions> PairOrchestratorCommand::DescribeOptions() {
  return terminal::OptionFields<PairOptions>()
      .Option("Config", &PairOptions::Config, "config", "administrator provisioning template")
      .Option("PairingFile", &PairOptions::PairingFile, "pairing-file",
              "private one-time token file");
}

Status PairOrchestratorCommand::Validate() {
  // An option that was left out is an empty string, which is not absolute, so this test covers
  // missing options too.
  if (!args().empty() || !gosem::IsAbs(options().Config) || !gosem::IsAbs(options().PairingFile)) {
    return Fail(ErrPairPaths());
  }
  return Ok();
}

Status PairOrchestratorCommand::Run(const Context& ctx) {
  if (terminal::IsUntrusted(ctx)) return Fail(ErrPairingUntrusted());
  VORN_ASSIGN_OR_RETURN(
      orchestratorProvisioning record,
      readMachineProvisioning(world_->disk, options().Config, OrchestratorProvisioningJson()), "");
  // Checked before the request goes out, so an invalid binding never reaches the control plane.
  VORN_TRY(record.Binding.Validate(), "");
  VORN_ASSIGN_OR_RETURN(const std::string token_file,
                        readPrivateFile(world_->disk, options().PairingFile, kMaxSecretFileBytes,
                                        Oversize::kRefuse, ErrPairingFileNotPrivate()),
                        "");
  // The size limit above counts the raw file; white space around the token is cut only here.
  VORN_ASSIGN_OR_RETURN(
      const orchestrator::Pairing pairing,
      orchestrator::Pair(ctx, world_->http, record.Origin, gosem::TrimSpace(token_file)), "");
  VORN_ASSIGN_OR_RETURN(const std::string paired, BindingText(pairing.Binding), "");
  VORN_ASSIGN_OR_RETURN(const std::string provisioned, BindingText(record.Binding), "");
  // Compared as text, so list order counts: stages ["prod","staging"] and ["staging","prod"]
  // differ.
  if (paired != provisioned) return Fail(ErrPairedIdentityDiffers());
  // Only these two fields change; the rest of the record is written back as it was read.
  record.Token = pairing.Token;
  record.PreparationKey = pairing.PreparationKey;
  return writeMachineProvisioning(world_->disk, options().Config, OrchestratorProvisioningJson(),
                                  record);
}

}  // namespace vorn::workerc
