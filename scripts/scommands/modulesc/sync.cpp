#include "scripts/scommands/modulesc/sync.h"

#include <memory>

#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/options.h"
#include "scripts/scommands/modulesc/registry.h"

namespace vorn::modulesc {

Status Sync(const Context& parent, const SyncRequest& request) {
  constexpr int64_t kSyncJobs = 4;
  Context ctx = WithOptions(parent, Options{.Dir = request.Dir, .Frozen = request.Frozen});
  // TODO: with task credentials, the discovery runs in the declaration context with a private
  // temporary home and the credentials in the context, added with the credentialed fetch.
  ctx = WithFetchOnly(ctx, request.FetchOnly);
  VORN_TRY(Discover(ctx, request.Root, kSyncJobs, request.Skip), "");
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
  const Options global = OptionsFrom(ctx);
  return Sync(ctx, SyncRequest{.Root = std::move(root),
                               .Dir = global.Dir,
                               .Frozen = global.Frozen,
                               .Skip = options().Skip,
                               .FetchOnly = false});
}

std::shared_ptr<SyncCommand> NewSyncCommand() { return std::make_shared<SyncCommand>(); }

}  // namespace vorn::modulesc
