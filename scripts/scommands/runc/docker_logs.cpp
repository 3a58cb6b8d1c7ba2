/*
 * Fetches recent log lines of one existing container. Run refuses untrusted contexts before it
 * looks at the options, validates them, and then starts the deadline that covers the docker call.
 * The options' own Validate is called from both Validate and Run, so Run doesn't depend on an
 * earlier check.
 */
#include "scripts/scommands/runc/docker_logs.h"

#include <chrono>
#include <string>
#include <vector>

#include "app/terminal/untrusted.h"
#include "platform/clock/clock.h"
#include "platform/gosem/duration.h"

namespace vorn::runc {

terminal::OptionFields<ContainerLogsCommand> DockerLogsCommand::DescribeOptions() {
  using O = ContainerLogsCommand;
  return terminal::OptionFields<O>()
      .Option("SSH", &O::SSH, "ssh", "optional user@host for Docker diagnostics over SSH")
      .Option("DockerPath", &O::DockerPath, "docker-path",
              "Docker executable: docker, /usr/bin/docker, /usr/local/bin/docker or "
              "/opt/homebrew/bin/docker")
      .Option("Context", &O::Context, "context", "named Docker context (default: current context)")
      .Option("Container", &O::Container, "container", "exact container name or ID")
      .Option("Tail", &O::Tail, "tail", "maximum log lines (1-10000)")
      .Option("Since", &O::Since, "since", "lookback duration, at most 168h");
}

Status DockerLogsCommand::Validate() {
  if (!args().empty()) return FailInvalid("unexpected positional arguments");
  return options().Validate();
}

Status DockerLogsCommand::Run(const Context& parent) {
  if (terminal::IsUntrusted(parent)) {
    return Fail("container diagnostics require a trusted recipe", ErrorCode::kPermissionDenied);
  }
  const ContainerLogsCommand& o = options();
  VORN_TRY(o.Validate(), "");
  auto [ctx, cancel] = parent.WithTimeout(world_->clock, kDiagnosticsDeadline);
  // The text is parsed and written out again, so docker gets the canonical spelling and not the
  // caller's: 36h is passed as 36h0m0s. Text that doesn't parse ends the run here, before docker
  // is started.
  VORN_ASSIGN_OR_RETURN(const std::chrono::nanoseconds since, gosem::ParseDuration(o.Since), "");
  return o.RunDocker(ctx, world_->launcher,
                     {"logs", "--timestamps", "--tail", std::to_string(o.Tail), "--since",
                      gosem::FormatDuration(since), "--", o.Container});
}

}  // namespace vorn::runc
