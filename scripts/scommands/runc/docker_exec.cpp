/*
 * Runs one program in an existing container by turning the parsed options into docker arguments.
 * Validate and Run share ValidateExec, so both apply the same checks. Run first turns away an
 * untrusted context, then checks the options, sets a deadline and hands the argument list to
 * RunDocker, whose status it returns.
 */
#include "scripts/scommands/runc/docker_exec.h"

#include <string>
#include <vector>

#include "app/terminal/untrusted.h"
#include "platform/clock/clock.h"

namespace vorn::runc {
namespace {

// The transport's options as members of the exec options, for their declarations.
template <class M>
M ContainerExecOptions::*Own(M ContainerLogsCommand::*member) {
  // The conversion from base to derived member pointer happens in this return. Template deduction
  // doesn't make it, and &ContainerExecOptions::SSH would still have the base's type.
  return member;
}

Status ValidateExec(const ContainerExecOptions& o) {
  VORN_TRY(o.ContainerLogsCommand::Validate(), "");
  if (o.Command.empty() || o.Command.starts_with('-')) return FailInvalid("--command is required");
  return Ok();
}

}  // namespace

terminal::OptionFields<ContainerExecOptions> ContainerExecCommand::DescribeOptions() {
  using O = ContainerExecOptions;
  using T = ContainerLogsCommand;
  return terminal::OptionFields<O>()
      .Option("SSH", Own(&T::SSH), "ssh", "optional user@host")
      .Option("DockerPath", Own(&T::DockerPath), "docker-path", "standard Docker executable path")
      .Option("Context", Own(&T::Context), "context", "named Docker context")
      .Option("Container", Own(&T::Container), "container", "exact container name or ID")
      .Option("Command", &O::Command, "command", "program inside the existing container");
}

Status ContainerExecCommand::Validate() { return ValidateExec(options()); }

Status ContainerExecCommand::Run(const Context& parent) {
  if (terminal::IsUntrusted(parent)) {
    return Fail("existing-container execution requires a trusted recipe",
                ErrorCode::kPermissionDenied);
  }
  const ContainerExecOptions& o = options();
  VORN_TRY(ValidateExec(o), "");
  auto [ctx, cancel] = parent.WithTimeout(world_->clock, kDiagnosticsDeadline);
  // "--" ends docker's own options. With container web, command ls and arguments -l /tmp the list
  // is exec -- web ls -l /tmp.
  std::vector<std::string> docker_args = {"exec", "--", o.Container, o.Command};
  docker_args.insert(docker_args.end(), args().begin(), args().end());
  return o.RunDocker(ctx, world_->launcher, docker_args);
}

}  // namespace vorn::runc
