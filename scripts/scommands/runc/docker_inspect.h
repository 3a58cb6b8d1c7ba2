#pragma once
// docker:inspect: selected runtime facts of one existing container over the Docker
// transport, for trusted recipes and operators; 60 seconds per run (docker_logs.h).

#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/runc/transport.h"

namespace vorn::runc {

/// The --format of docker:inspect: selected runtime facts as one JSON object, never the
/// container's environment.
inline constexpr std::string_view kInspectFormat =
    "{\"id\":{{json .Id}},\"state\":{{json .State}},\"image\":{{json .Config.Image}},"
    "\"user\":{{json .Config.User}},\"workingDir\":{{json .Config.WorkingDir}},"
    "\"labels\":{{json .Config.Labels}},\"hostConfig\":{{json .HostConfig}},"
    "\"apparmor\":{{json .AppArmorProfile}},\"mounts\":{{json .Mounts}}}";

/// docker:inspect: "inspect --format FORMAT -- CONTAINER" with kInspectFormat.
class ContainerInspectCommand
    : public terminal::CommandBase<ContainerInspectCommand, ContainerLogsCommand> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "docker:inspect",
      .short_desc =
          "Read container runtime diagnostics without environment secrets (trusted recipes only)",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ContainerLogsCommand> DescribeOptions();

  explicit ContainerInspectCommand(const outside::Outside& world) : world_(&world) {}

  /// The name and description only.
  std::string Doc() const override { return DocWithoutOptions(); }
  /// As DockerLogsCommand::Run.
  Status Run(const Context& ctx) override;

 protected:
  /// "unexpected positional arguments", then ContainerLogsCommand::Validate.
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::runc
