#include "scripts/scommands/runc/drop_fs_cache.h"

#include <fmt/format.h>

#include <ostream>
#include <utility>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/process/process_launcher.h"
#include "scripts/scommands/runc/os_command.h"

namespace vorn::runc {

DockerOperatingSystemFn DockerOperatingSystem(const outside::Outside& world) {
  return [&world](const Context& ctx) -> Expected<std::string> {
    process::Command command{.program = "docker",
                             .args = {"info", "--format", "{{.OperatingSystem}}"}};
    command.stdout_to = process::Capture{.limit_bytes = 64 * 1024};
    command.stderr_to = process::Inherit{};
    const Expected<process::Result> result = world.launcher.Run(ctx, command);
    if (!result) return Fail(Error::Wrap("docker info failed", result.error()));
    return std::string(gosem::TrimSpace(result->captured_stdout));
  };
}

RunDockerFn RunDocker(const outside::Outside& world) {
  return [&world](const Context& ctx, const std::vector<std::string>& args) {
    return RunOSCommandEnv(ctx, world.launcher, "", {}, "docker", args);
  };
}

Status DropFSCacheCommand::Validate() {
  if (!args().empty()) return FailInvalid("docker:drop-fs-cache takes no arguments");
  return Ok();
}

Status DropFSCacheCommand::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(const std::string name, operating_system_(ctx), "");
  if (name.find("Docker Desktop") == std::string::npos) {
    *out_ << fmt::format("docker:drop-fs-cache: skipped, {} is not Docker Desktop\n",
                         gosem::Quote(name));
    out_->flush();
    return Ok();
  }
  return docker_(
      ctx, {"run", "--rm", "--privileged", "--network=none", "--read-only", "--pull=missing",
            std::string(kAlpineImage), "sh", "-c", "sync && echo 2 > /proc/sys/vm/drop_caches"});
}

}  // namespace vorn::runc
