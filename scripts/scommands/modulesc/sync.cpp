/*
 * Lays the options of one synchronisation over a parent context and runs module discovery with it.
 * Sync replaces the module options with the request's and, when credentials are given, adds a
 * private Git home and a copy of the credentials before it calls Discover. The command is a thin
 * caller that fills the request from the working directory, the context's global options and its
 * own skip list.
 */
#include "scripts/scommands/modulesc/sync.h"

#include <memory>
#include <optional>

#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/options.h"
#include "scripts/scommands/modulesc/private_home.h"
#include "scripts/scommands/modulesc/registry.h"
#include "scripts/scommon/gitauth/auth.h"

namespace vorn::modulesc {

Status Sync(const Context& parent, const outside::Outside& world, const SyncRequest& request,
            const gitauth::Auth* auth) {
  constexpr int64_t kSyncJobs = 4;
  Context ctx = WithOptions(parent, Options{.Dir = request.Dir, .Frozen = request.Frozen});
  // Declared outside the branch so that the directory lives until Sync returns; Discover needs it
  // after the branch has ended.
  std::optional<PrivateHome> home;
  if (auth != nullptr) {
    ctx = DeclarationContext(ctx, request.Root);
    Expected<PrivateHome> created = PrivateHome::Create(world);
    if (!created) return Fail(created.error());
    home.emplace(std::move(*created));
    ctx = WithSyncHome(ctx, home->path());
    ctx = WithSyncAuth(ctx, std::make_shared<const gitauth::Auth>(*auth));
  }
  ctx = WithFetchOnly(ctx, request.FetchOnly);
  VORN_TRY(Discover(ctx, world, request.Root, kSyncJobs, request.Skip), "");
  return Ok();
}

terminal::OptionFields<SyncOptions> SyncCommand::DescribeOptions() {
  return terminal::OptionFields<SyncOptions>().Option(
      "Skip", &SyncOptions::Skip, "skip",
      "aliases already materialized by the worker; skip downloading them");
}

Status SyncCommand::Validate() {
  if (!args().empty()) return Fail(SyncTakesNoArguments());
  return Ok();
}

Status SyncCommand::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(std::string root, terminal::ResolvePath(ctx, "."), "");
  // Sync overwrites the context's module options with the request's, so the global ones are copied
  // into the request or they would be lost.
  const Options global = OptionsFrom(ctx);
  return Sync(ctx, *world_,
              SyncRequest{.Root = std::move(root),
                          .Dir = global.Dir,
                          .Frozen = global.Frozen,
                          .Skip = options().Skip,
                          .FetchOnly = false});
}

std::shared_ptr<SyncCommand> NewSyncCommand(const outside::Outside& world) {
  return std::make_shared<SyncCommand>(world);
}

}  // namespace vorn::modulesc
