#pragma once
// The two long-running machine roles, each started from its private provisioning file:
// worker:orchestrator:run (the project orchestrator's runtime loop, and a joined server's
// heartbeat) and worker:infrastructure:gateway (the privileged gateway on its private unix
// socket). Both run until the interrupt or termination signal ends the command's context,
// which is success.

#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::workerc {

struct MachineRoleOptions {
  std::string Config;
};

/// The option and the checks both roles share: one absolute --config path, no positional
/// argument ("an absolute --config path and no positional arguments are required").
template <class Derived>
class MachineRoleCommand : public terminal::CommandBase<Derived, MachineRoleOptions> {
 public:
  static terminal::OptionFields<MachineRoleOptions> DescribeOptions() {
    return terminal::OptionFields<MachineRoleOptions>().Option(
        "Config", &MachineRoleOptions::Config, "config", "private administrator provisioning JSON");
  }

  /// `world` (not owned) must outlive the command and its parsed copies.
  explicit MachineRoleCommand(const outside::Outside& world) : world_(&world) {}

 protected:
  [[nodiscard]] Status Validate() override;

  const outside::Outside* world_;
};

/// worker:orchestrator:run --config=ABSOLUTE.
class OrchestratorRunCommand final : public MachineRoleCommand<OrchestratorRunCommand> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:orchestrator:run",
      .short_desc = "Run the provisioned project orchestrator",
      .positional = terminal::PositionalArgs::kSome};
  using MachineRoleCommand::MachineRoleCommand;

  /// Refuses untrusted mode ("machine runtime cannot be started from an untrusted recipe");
  /// reads the orchestrator provisioning; for a joined server checks its binding ("the
  /// binding does not match the joined server") and runs its heartbeat (alone when there is
  /// no journal, beside the loop otherwise); checks the paths, key and tokens
  /// (orchestrator::ErrIncompleteProvisioning); opens the journal and runs the runtime loop
  /// against the control plane and the gateway, printing "orchestrator: " and each step's
  /// error on standard error. Success once the context ends.
  Status Run(const Context& ctx) override;
};

/// worker:infrastructure:gateway --config=ABSOLUTE.
class InfrastructureGatewayCommand final
    : public MachineRoleCommand<InfrastructureGatewayCommand> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:infrastructure:gateway",
      .short_desc = "Serve the administrator's restricted infrastructure gateway",
      .positional = terminal::PositionalArgs::kSome};
  using MachineRoleCommand::MachineRoleCommand;

  /// Refuses untrusted mode; reads the gateway provisioning and its includes; checks the
  /// paths and token ("incomplete gateway provisioning"), the profile, mounts against every
  /// protected path ("recipe mount exposes private gateway state or credentials") and the
  /// binding ("policy binding mismatch"); opens and recovers the journal; replaces a stale
  /// socket ("gateway listen path exists and is not a socket" for anything else there);
  /// serves the gateway on a 0600 unix socket until the context ends, which is success.
  Status Run(const Context& ctx) override;
};

}  // namespace vorn::workerc
