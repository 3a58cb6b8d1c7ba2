#include "scripts/vornterm/vornterm.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/core/config.h"
#include "app/envfiles/envfiles.h"
#include "app/services/config/config_provider.h"
#include "app/services/db/pgdb.h"
#include "app/services/gen_services.h"
#include "app/services/iam/iam.h"
#include "app/services/models/models_provider.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "platform/base/process_env.h"
#include "scripts/scommon/commandpolicy/untrusted_commands.h"
#include "scripts/scommon/sandboxnet/network.h"

namespace vorn::vornterm {

Status RegisterAppCommands(const Context& ctx, terminal::Terminal& /*terminal*/,
                           const outside::Outside& world) {
  const core::AppDef app{.Name = "vornapp", .Version = "0.0.1", .Terminal = {.EnvPrefix = "vorn"}};
  VORN_ASSIGN_OR_RETURN(core::Config config, core::ReadConfig(app), "");
  // Built, started and dropped: no command of the tool uses these services, and the database
  // service opens no connection until it is asked for one.
  db::PGDB database(ctx, config.DB.Main);
  iam::Service identity(world.clock);
  models::ModelsProvider models;
  config::ConfigProvider configuration(std::move(config));
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<services::GenServices> container,
                        services::NewGenServices({.IAM = &identity,
                                                  .Config = &configuration,
                                                  .DB = &database,
                                                  .Models = &models}),
                        "");
  IgnoreError(container->Close(), "closing the unused container always succeeds");
  return Ok();
}

Expected<Context> WithUntrusted(const Context& ctx, const terminal::Terminal& terminal,
                                const std::string& directory) {
  // The names registered now: every top-level command off the allow-list is refused, while
  // names that only script languages define stay allowed.
  const auto names = terminal.CommandNames();
  auto registered =
      std::make_shared<const std::set<std::string, std::less<>>>(names.begin(), names.end());
  Context untrusted = terminal::WithUntrusted(ctx, [registered](std::string_view name) {
    return commandpolicy::IsUntrustedCommand(name) || !registered->contains(name);
  });

  std::map<std::string, std::string> variables;
  if (std::optional<std::string> network = LookupProcessEnv("VORN_SANDBOX_NETWORK");
      network && sandboxnet::ValidNetwork(*network)) {
    variables.emplace("VORN_SANDBOX_NETWORK", std::move(*network));
  }
  if (std::optional<std::string> artifacts = LookupProcessEnv("VORN_ARTIFACTS_DIR");
      artifacts && !artifacts->empty()) {
    variables.emplace("VORN_ARTIFACTS_DIR", std::move(*artifacts));
  }
  terminal::SetUntrustedEnv(untrusted, variables);

  // Added after the two process variables, which therefore win over the files.
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  auto files = envfiles::Read(*disk, directory, {envfiles::Kind::Dev, envfiles::Kind::Private});
  if (!files) return std::unexpected(files.error());
  terminal::SetUntrustedEnv(untrusted, *files);
  return untrusted;
}

}  // namespace vorn::vornterm
