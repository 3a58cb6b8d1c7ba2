#pragma once
// docker:drop-fs-cache: makes the virtual machine of Docker Desktop forget its cached
// file-system lookups, so that containers see files the generator has just rewritten; on any
// other engine it says so and does nothing.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::runc {

/// The alpine image the cache drop runs, pinned by digest (alpine 3.21.3).
inline constexpr std::string_view kAlpineImage =
    "alpine@sha256:a8560b36e8b8210634f77d9f7f9efd7ffa463e380b75e2e74aff4511df3ef88c";

/// The engine's operating system name; fails with "docker info failed: %w".
using DockerOperatingSystemFn = std::function<Expected<std::string>(const Context&)>;
/// Runs docker with the arguments on the tool's streams; fails with "command %s failed: %w".
using RunDockerFn = std::function<Status(const Context&, const std::vector<std::string>&)>;

/// "docker info --format {{.OperatingSystem}}" through `world`'s launcher, its output
/// trimmed.
DockerOperatingSystemFn DockerOperatingSystem(const outside::Outside& world);
/// The local docker client through `world`'s launcher (RunOSCommandEnv).
RunDockerFn RunDocker(const outside::Outside& world);

class DropFSCacheCommand : public terminal::CommandBase<DropFSCacheCommand, terminal::NoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "docker:drop-fs-cache",
      .short_desc =
          "Drop Docker Desktop's filesystem lookup caches so containers see regenerated files",
      .positional = terminal::PositionalArgs::kSome};

  /// The skip line goes to `out`; both collaborators and `out` outlive the parsed copies.
  DropFSCacheCommand(DockerOperatingSystemFn operating_system, RunDockerFn docker,
                     std::ostream& out)
      : operating_system_(std::move(operating_system)), docker_(std::move(docker)), out_(&out) {}

  /// The engine's name (its error unchanged); without "Docker Desktop" in it the line
  /// "docker:drop-fs-cache: skipped, %q is not Docker Desktop" and success; otherwise one
  /// privileged, network-less, read-only kAlpineImage container that syncs and drops the
  /// kernel's caches, whose result is the command's.
  Status Run(const Context& ctx) override;

 protected:
  /// "docker:drop-fs-cache takes no arguments".
  Status Validate() override;

 private:
  DockerOperatingSystemFn operating_system_;
  RunDockerFn docker_;
  std::ostream* out_;
};

}  // namespace vorn::runc
