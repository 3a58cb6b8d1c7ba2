#pragma once
// worker:ai:dockerfilter: the sandbox's Docker API filter as a command. The sandbox runner
// starts it in a sidecar container with the Engine's socket mounted and the options below,
// whose names and value forms are its contract with the runner; it serves until its context
// ends (SIGTERM included), which is success.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::workerc {

/// The text Validate fails with when --module-volumes is not a JSON object of strings.
inline constexpr std::string_view kInvalidModuleVolumes = "invalid module volume mapping";

/// The options, fields in order.
struct DockerFilterOptions {
  std::string Listen = ":2375";
  std::string Socket = "/var/run/docker.sock";
  std::string Runner;
  std::string Checkout;
  std::string CheckoutVolume;
  std::string Modules;
  std::string ModulesVolume;
  std::string ModuleVolumes = "{}";
  bool ProtectGit = false;
  bool CheckoutReadOnly = false;
  std::vector<std::string> WritableModules;
  std::string Network;
  std::string Proxy;
  std::string GoProxy;
  std::vector<std::string> GoPrivateHosts;
  std::vector<std::string> Registries;
};

class DockerFilterCommand : public terminal::CommandBase<DockerFilterCommand, DockerFilterOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:ai:dockerfilter",
      .short_desc = "Serve the AI worker sandbox's filtered Docker API (started by worker:ai:run)"};
  static terminal::OptionFields<DockerFilterOptions> DescribeOptions();

  /// The filter buffers build contexts on the world's disk, in its temporary directory.
  explicit DockerFilterCommand(const outside::Outside& world) : world_(&world) {}

  const DockerFilterOptions& parsed_options() const { return options(); }
  /// --registries as the filter compares them: in lower case, as every registry a reference
  /// names is.
  const std::vector<std::string>& registries() const { return registries_; }

  /// Serves the filter on --listen, dialling --socket, until `ctx` ends (success); the listen
  /// error ("listen on ADDRESS: REASON") otherwise. Build contexts are buffered in the
  /// system's temporary directory ($TMPDIR, else /tmp).
  Status Run(const Context& ctx) override;

 protected:
  /// --module-volumes must be a JSON object of strings (kInvalidModuleVolumes); then --runner,
  /// --checkout, --checkout-volume, --modules, --modules-volume and --network, in that order,
  /// must not be empty ("--NAME is required"). --registries is lower-cased.
  Status Validate() override;

 private:
  const outside::Outside* world_;
  std::map<std::string, std::string> module_volumes_;
  std::vector<std::string> registries_;
};

}  // namespace vorn::workerc
