#pragma once
// docker:exec: one program inside an existing container over the Docker transport, for
// trusted recipes and operators; 60 seconds per run (docker_logs.h).

#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/runc/transport.h"

namespace vorn::runc {

/// The options of docker:exec: the transport and the program to run.
struct ContainerExecOptions : ContainerLogsCommand {
  std::string Command;
};

/// docker:exec: "exec -- CONTAINER COMMAND ARGS..." without a terminal or attached input.
class ContainerExecCommand
    : public terminal::CommandBase<ContainerExecCommand, ContainerExecOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "docker:exec",
      .short_desc = "Execute tools inside an existing isolated container (trusted recipes only)",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ContainerExecOptions> DescribeOptions();

  explicit ContainerExecCommand(const outside::Outside& world) : world_(&world) {}

  std::string Doc() const override { return DocWithoutOptions(); }
  /// "existing-container execution requires a trusted recipe" under the untrusted policy;
  /// then the checks of Validate again; then the run.
  Status Run(const Context& ctx) override;

 protected:
  /// ContainerLogsCommand::Validate, then "--command is required" for an empty command or
  /// one that begins with "-".
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::runc
