#include "scripts/scommands/runc/os_command.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

namespace vorn::runc {

Status RunOSCommandEnv(const Context& ctx, process::ProcessLauncher& launcher,
                       const std::string& dir, const std::vector<std::string>& extra_env,
                       const std::string& program, const std::vector<std::string>& args) {
  process::Command command{.program = program, .args = args, .dir = dir};
  for (const std::string& entry : extra_env) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      command.env.push_back({entry, std::string()});
    } else {
      command.env.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
    }
  }
  command.stdin_from = process::Inherit{};
  command.stdout_to = process::Inherit{};
  command.stderr_to = process::Inherit{};
  // Killed as soon as the context ends, without a grace period.
  command.grace_period = std::chrono::seconds(0);
  const Expected<process::Result> result = launcher.Run(ctx, command);
  if (result) return Ok();
  if (const std::optional<Error> ended = ctx.Err()) {
    return Fail(
        Error::Wrap(fmt::format("command {} aborted", FormatCommand(program, args)), *ended));
  }
  return Fail(
      Error::Wrap(fmt::format("command {} failed", FormatCommand(program, args)), result.error()));
}

std::string FormatCommand(std::string_view program, const std::vector<std::string>& args) {
  std::string out(program);
  for (std::size_t i = 0; i < args.size(); ++i) {
    out += ' ';
    const std::string& arg = args[i];
    const std::size_t eq = arg.find('=');
    if (i > 0 && args[i - 1] == "--env" && eq != std::string::npos) {
      out += arg.substr(0, eq) + "=***";
    } else {
      out += arg;
    }
  }
  return out;
}

}  // namespace vorn::runc
