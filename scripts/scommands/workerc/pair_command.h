#pragma once
// worker:orchestrator:pair: pairs a machine that an administrator bound to one project and
// target with the control plane, trading a private one-time pairing token for the
// orchestrator's token and preparation key, which it stores in the provisioning file.

#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::workerc {

struct PairOptions {
  std::string Config;
  std::string PairingFile;
};

/// worker:orchestrator:pair --config=ABSOLUTE --pairing-file=ABSOLUTE.
class PairOrchestratorCommand : public terminal::CommandBase<PairOrchestratorCommand, PairOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:orchestrator:pair",
      .short_desc = "Pair an administrator-provisioned project using a private one-time token file",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<PairOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies: its disk holds the
  /// files, its HTTP client reaches the control plane.
  explicit PairOrchestratorCommand(const outside::Outside& world) : world_(&world) {}

  /// Fails with ErrPairingUntrusted in untrusted mode; then readMachineProvisioning's
  /// refusals; the binding's Validate error; ErrPairingFileNotPrivate (not a private regular
  /// file of at most kMaxSecretFileBytes) or the disk's error for the pairing file; Pair's
  /// errors; ErrPairedIdentityDiffers when the reply's binding is not the provisioned one as
  /// JSON; the rewrite's error. Only then is the config rewritten, with the reply's token and
  /// preparation key. Nothing is printed; the pairing file is left as it is.
  Status Run(const Context& ctx) override;

 protected:
  /// ErrPairPaths: a relative config or pairing file, or a positional argument.
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::workerc
