#pragma once
// docker:logs: the recent log lines of one existing container over the Docker transport
// (transport.h), for trusted recipes and operators. Like docker:inspect and docker:exec, a
// run has kDiagnosticsDeadline; the output of docker (or ssh) goes straight to the tool's
// streams.

#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/runc/transport.h"

namespace vorn::runc {

/// docker:logs: "logs --timestamps --tail N --since D -- CONTAINER", D in Go's canonical
/// duration form (90m gives 1h30m0s).
class DockerLogsCommand : public terminal::CommandBase<DockerLogsCommand, ContainerLogsCommand> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "docker:logs",
      .short_desc = "Read bounded logs from one existing container (trusted recipes only)",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ContainerLogsCommand> DescribeOptions();

  /// The launcher of `world` runs docker, its clock bounds the run; `world` outlives the
  /// command and its parsed copies.
  explicit DockerLogsCommand(const outside::Outside& world) : world_(&world) {}

  /// "container diagnostics require a trusted recipe" under the untrusted policy; then the
  /// transport's checks; then the run, whose failure is RunOSCommandEnv's.
  Status Run(const Context& ctx) override;

 protected:
  /// "unexpected positional arguments", then ContainerLogsCommand::Validate.
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::runc
