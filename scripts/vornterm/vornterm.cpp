#include "scripts/vornterm/vornterm.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "app/envfiles/envfiles.h"
#include "app/terminal/untrusted.h"
#include "scripts/scommon/commandpolicy/untrusted_commands.h"
#include "scripts/scommon/sandboxnet/network.h"

namespace vorn::vornterm {

// TODO: the application services container of generated applications (a later issue).
Status RegisterAppCommands(const Context& /*ctx*/, terminal::Terminal& /*terminal*/) {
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
  if (const char* network = std::getenv("VORN_SANDBOX_NETWORK");
      network != nullptr && sandboxnet::ValidNetwork(network)) {
    variables.emplace("VORN_SANDBOX_NETWORK", network);
  }
  if (const char* artifacts = std::getenv("VORN_ARTIFACTS_DIR");
      artifacts != nullptr && *artifacts != '\0') {
    variables.emplace("VORN_ARTIFACTS_DIR", artifacts);
  }
  terminal::SetUntrustedEnv(untrusted, variables);

  // Added after the two process variables, which therefore win over the files.
  auto files = envfiles::Read(directory, {envfiles::Kind::Dev, envfiles::Kind::Private});
  if (!files) return std::unexpected(files.error());
  terminal::SetUntrustedEnv(untrusted, *files);
  return untrusted;
}

}  // namespace vorn::vornterm
