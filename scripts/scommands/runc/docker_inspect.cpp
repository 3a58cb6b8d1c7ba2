/*
 * Asks docker for selected facts about one existing container. Options and their checks come from
 * ContainerLogsCommand; Run adds the trust check, the deadline and the fixed format, then returns
 * what RunDocker reports.
 */
#include "scripts/scommands/runc/docker_inspect.h"

#include <string>

#include "app/terminal/untrusted.h"
#include "platform/clock/clock.h"

namespace vorn::runc {

terminal::OptionFields<ContainerLogsCommand> ContainerInspectCommand::DescribeOptions() {
  using O = ContainerLogsCommand;
  return terminal::OptionFields<O>()
      .Option("SSH", &O::SSH, "ssh", "optional user@host")
      .Option("DockerPath", &O::DockerPath, "docker-path", "standard Docker executable path")
      .Option("Context", &O::Context, "context", "named Docker context")
      .Option("Container", &O::Container, "container", "exact container name or ID");
}

Status ContainerInspectCommand::Validate() {
  // kInfo declares kSome for positional arguments, so the refusal is made here.
  if (!args().empty()) return FailInvalid("unexpected positional arguments");
  return options().Validate();
}

Status ContainerInspectCommand::Run(const Context& parent) {
  if (terminal::IsUntrusted(parent)) {
    return Fail("container diagnostics require a trusted recipe", ErrorCode::kPermissionDenied);
  }
  const ContainerLogsCommand& o = options();
  VORN_TRY(o.Validate(), "");
  auto [ctx, cancel] = parent.WithTimeout(world_->clock, kDiagnosticsDeadline);
  // A string_view doesn't convert implicitly to std::string, hence the explicit copy of the
  // format.
  return o.RunDocker(ctx, world_->launcher,
                     {"inspect", "--format", std::string(kInspectFormat), "--", o.Container});
}

}  // namespace vorn::runc
