#pragma once
// Sync: fetching or updating a project's modules without generating anything, and
// modules:sync, the command that runs it for the user.

#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/modulesc/options.h"

namespace vorn::modulesc {

/// What one synchronisation applies.
struct SyncRequest {
  /// The project root.
  std::string Root;
  /// The module directory override ("" for the default) and the frozen-modules option.
  std::string Dir;
  bool Frozen = false;
  /// Aliases that are neither fetched nor loaded.
  std::vector<std::string> Skip;
  /// Stop after the fetch: no module manifest is run.
  bool FetchOnly = false;
};

/// Discovers the project's modules with 4 parallel fetches, the request's options in the
/// context, and drops the registry: Discover's error, or none. With task credentials (`auth`
/// not null) the manifests run in the declaration context, every repository must be an
/// HTTPS URL without credentials, and every Git process gets the credentials' environment
/// with a private home: a fresh "vorn-module-auth-" directory (mode 0700) in the system's
/// temporary directory, removed with its contents whichever way Sync returns (its creation
/// error, "mkdirtemp DIR/vorn-module-auth-*: REASON", is returned as it is).
/// Git and the manifests run in `world`.
[[nodiscard]] Status Sync(const Context& ctx, const outside::Outside& world,
                          const SyncRequest& request, const gitauth::Auth* auth = nullptr);

struct SyncOptions {
  std::vector<std::string> Skip;
};

/// modules:sync [--skip=a,b]: Sync of the working directory with the global module options
/// of the context, no credentials and every module manifest loaded. Prints nothing; module
/// warnings go to standard error. A positional argument fails with "modules:sync accepts no
/// arguments" before anything is read.
class SyncCommand : public terminal::CommandBase<SyncCommand, SyncOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "modules:sync",
      .short_desc = "Fetch or update the project's modules",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<SyncOptions> DescribeOptions();

  /// `world` must outlive the command and its parsed copies.
  explicit SyncCommand(const outside::Outside& world) : world_(&world) {}

  Status Run(const Context& ctx) override;

 protected:
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

/// The command value the command table registers.
std::shared_ptr<SyncCommand> NewSyncCommand(const outside::Outside& world);

}  // namespace vorn::modulesc
