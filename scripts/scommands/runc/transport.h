#pragma once
// The Docker transport of the container diagnostics, image and Compose commands: the local
// docker client with its current context, the local client with a named context, or the
// docker client of a server reached over ssh. ContainerLogsCommand holds the transport and
// the options of docker:logs; docker:inspect and docker:exec fill Tail and Since with the
// presets, callers that address no container fill Container with a placeholder that passes
// Validate.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/process/process_launcher.h"

namespace vorn::runc {

/// The preset lookback of the diagnostics commands, and its limit.
inline constexpr std::string_view kDefaultSince = "30m";
inline constexpr std::int64_t kDefaultTail = 200;
/// The time every container diagnostics run has before its child is killed.
inline constexpr auto kDiagnosticsDeadline = std::chrono::seconds(60);

struct ContainerLogsCommand {
  std::string SSH;
  std::string DockerPath = "docker";
  std::string Context;
  std::string Container;
  std::int64_t Tail = kDefaultTail;
  std::string Since = std::string(kDefaultSince);

  /// The first failure, in this order: "--ssh must be user@host", "--docker-path must select
  /// a standard Docker executable", "--context must be a named Docker context", "--container
  /// must be an exact container name or ID", "--tail must be between 1 and 10000", "--since
  /// must be a positive duration no greater than 168h" (all kInvalidArgument).
  [[nodiscard]] Status Validate() const;

  /// The program and arguments that run docker with `docker_args` over this transport:
  /// "--context NAME" first when a context is named; over ssh, "ssh -o BatchMode=yes -o
  /// StrictHostKeyChecking=yes -o ConnectTimeout=20 -T -- TARGET LINE" where LINE is the
  /// program and every argument single-quoted for a POSIX shell.
  struct Invocation {
    std::string program;
    std::vector<std::string> args;
  };
  Invocation DockerCommand(const std::vector<std::string>& docker_args) const;

  /// DockerCommand run by RunOSCommandEnv (the tool's directory and environment).
  [[nodiscard]] Status RunDocker(const vorn::Context& ctx, process::ProcessLauncher& launcher,
                                 const std::vector<std::string>& docker_args) const;
};

/// `word` in single quotes for a POSIX shell, each single quote inside written as '\''.
std::string ShellQuote(std::string_view word);

}  // namespace vorn::runc
