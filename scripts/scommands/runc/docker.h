#pragma once
// run:docker: runs a shell script body in a throw-away container through the docker client,
// with one project directory mounted as its work area, extra directory mounts, published
// ports, container environment and an optional input and output file. The generator's
// template compile builds one in process with a decoder of its own.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "platform/process/process_launcher.h"

namespace vorn::runc {

/// The name by which a container reaches the Docker host.
inline constexpr std::string_view kHostGatewayAlias = "host.docker.internal";
/// The most --alias names one container takes.
inline constexpr std::size_t kMaxAliases = 4;

struct DockerOptions {
  std::vector<std::string> EnvPass;
  std::string StdinFile;
  std::string StdoutFile;
  std::chrono::nanoseconds Timeout{0};
  std::chrono::nanoseconds StopTimeout = std::chrono::seconds(20);
  std::string Platform;
  std::string Image;
  std::string CWD;
  std::string Mount = ".";
  std::vector<std::string> Volumes;
  std::vector<std::string> ScriptVolumes;
  std::vector<std::string> Ports;
  std::vector<std::string> Aliases;
  std::vector<std::string> Env;
  std::string User;
  std::string Entrypoint;
  bool TTY = false;
  bool Interactive = true;
  std::string Body;
};

class DockerCommand : public terminal::CommandBase<DockerCommand, DockerOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "run:docker",
                                               .short_desc = "Run a shell script inside docker",
                                               .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<DockerOptions> DescribeOptions();

  /// The launcher of `world` runs the docker client; its clock bounds the clean-up, its
  /// process id and random source name the containers. `world` must outlive the command and
  /// its parsed copies.
  explicit DockerCommand(const outside::Outside& world) : world_(&world) {}

  /// The generated help and the note on positional arguments.
  std::string Doc() const override;

  /// Runs the container to its end (see the package notes in docker.cpp for the order of
  /// the checks); a failed container keeps the client's exit status in the error ("command
  /// %s failed: %w"), a run whose context ended is "command %s aborted: %w" after the
  /// container is stopped and removed.
  Status Run(const Context& ctx) override;

  /// The container arguments after the command name (positional arguments become $1 ...).
  std::vector<std::string> positional() const { return args(); }

 protected:
  /// "timeouts must be nonnegative", "--image is required", the image reference and platform
  /// checks, "--body is required", then the alias checks.
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

/// The detail of a failed forced container removal: the container may still exist. Callers
/// that must not go on past a left-behind container (watch:changes) find it with
/// Error::As<DockerCleanupError>() anywhere in a run's error.
class DockerCleanupError : public ErrorDetail {
 public:
  explicit DockerCleanupError(Error err) : Err(std::move(err)) {}
  ~DockerCleanupError() override;

  /// The failure of the removal ("remove docker container %q: %s", or its bound's expiry).
  Error Err;
};

/// "docker cleanup: " and the message of `cause`, carrying a DockerCleanupError; the chain
/// continues with `cause` (its code kept), so Error::Is finds the cause too.
[[nodiscard]] Error NewDockerCleanupError(const Error& cause);

/// The context value through which a caller lowers the stop grace period of every run:docker
/// run under it: a run uses the smaller of its --stop-timeout and this duration.
const ContextKey<std::chrono::nanoseconds>& DockerStopTimeoutKey();
/// `ctx` carrying `timeout` under DockerStopTimeoutKey.
Context WithDockerStopTimeout(const Context& ctx, std::chrono::nanoseconds timeout);

/// "%s %q is not a valid image reference" unless `ref` is 1 to 255 characters of
/// [A-Za-z0-9._/:@-], starting with a letter or digit, without "//".
[[nodiscard]] Status ValidateImageReference(std::string_view option, std::string_view ref);
/// "--platform %q must be os/arch[/variant]" unless empty or of that form.
[[nodiscard]] Status ValidatePlatform(std::string_view platform);
/// None when no image `image` exists (or docker cannot say) or it carries the label
/// vorn.untrusted=1; else "untrusted docker:build cannot replace existing image %q; use a new
/// tag": an untrusted build never overwrites an image that trusted work produced.
[[nodiscard]] Status RefuseTrustedTag(const Context& ctx, process::ProcessLauncher& launcher,
                                      std::string_view image);

}  // namespace vorn::runc
