#pragma once
// The commands of a recipe inside an execution container: the project operations, each of
// which becomes one request to the gateway's recipe endpoint (remote:upload, run:docker,
// remote:service:up, ...), remote:execution, which brackets changes to the world outside the
// server between a "begin" and a "complete" request, and run:script, which runs another
// approved script of the read-only snapshot. installRecipeCommands puts them on the terminal
// that runs the release's script (recipe_command.h).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command.h"
#include "app/terminal/command_base.h"
#include "app/terminal/syntax/source_location.h"
#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/sservices/orchestrator/recipe.h"

namespace vorn::workerc {

/// The line and help of every gateway command.
inline constexpr std::string_view kGatewayCommandDesc =
    "Perform a provisioned project operation through the restricted gateway";
/// The most bytes one remote:upload sends (4 MiB).
inline constexpr std::size_t kMaxUploadBytes = 4 << 20;

/// The options of the gateway commands; each command declares those of its kind.
struct RecipeRemoteOptions {
  std::string Domain;
  std::string Action;
  std::string Path;
  std::string From;
  std::string To;
  std::string Image;
  std::string Body;
  std::string User;
  std::string Service;
  std::string Stdin;   // --stdin-file
  std::string Stdout;  // --stdout-file
  std::vector<std::string> EnvPass;  // --env-pass
  std::vector<std::string> Env;
  std::vector<std::string> Command;
  std::vector<std::string> Exposes;  // --expose
  std::vector<std::string> Volumes;  // --volume
};

/// The part of a gateway command that does not depend on its kind: the shared client, the
/// refusal of positional arguments, and Run, which builds the request of Derived::kKind from
/// the options and sends it. `Derived` provides kInfo, kKind, DescribeOptions and
/// `static bool Complete(const RecipeRemoteOptions&)` (its required options are given).
template <class Derived>
class RecipeRemoteCommand : public terminal::CommandBase<Derived, RecipeRemoteOptions> {
 public:
  /// `client` is shared by every gateway command of the terminal.
  RecipeRemoteCommand(std::shared_ptr<orchestrator::RecipeClient> client,
                      RecipeRemoteOptions defaults = {})
      : terminal::CommandBase<Derived, RecipeRemoteOptions>(std::move(defaults)),
        client_(std::move(client)) {}

  std::string Doc() const override { return std::string(kGatewayCommandDesc); }

  /// The request of the kind (see BuildRecipeRequest) sent with the client's Call; its error
  /// unchanged ("approved recipe operation failed", "recipe gateway status %d", "recipe
  /// gateway outcome unknown"). The reply's output is not printed.
  Status Run(const Context& ctx) override;

 protected:
  /// "project gateway commands accept no positional or identity arguments", then "missing
  /// project operation options".
  Status Validate() override;

 private:
  std::shared_ptr<orchestrator::RecipeClient> client_;
};

/// The request of `kind` made of `options` in `ctx` (whose working directory is the
/// execution's): the texts that are set, then the kind's own members. upload reads the source
/// below the working directory ("upload source escapes the execution", "upload accepts
/// regular files only", "upload exceeds limit"); the service kinds build their environment
/// and volumes ("invalid service environment", "volumes are NAME:/container/path[:ro]"); tool
/// its user, environment, body and redirections ("tool user is fixed by the gateway profile",
/// "invalid tool environment", "tool input/output must remain inside the execution").
[[nodiscard]] Expected<orchestrator::RecipeRequest> BuildRecipeRequest(
    const Context& ctx, std::string_view kind, const RecipeRemoteOptions& options);

#define VORN_RECIPE_REMOTE_COMMAND(Class, Name, Kind)                                   \
  class Class final : public RecipeRemoteCommand<Class> {                              \
   public:                                                                              \
    static constexpr terminal::CommandInfo kInfo{                                       \
        .name = Name,                                                                   \
        .short_desc = kGatewayCommandDesc,                                              \
        .positional = terminal::PositionalArgs::kSome};                                 \
    static constexpr std::string_view kKind = Kind;                                     \
    static terminal::OptionFields<RecipeRemoteOptions> DescribeOptions();               \
    static bool Complete(const RecipeRemoteOptions& options);                           \
    explicit Class(std::shared_ptr<orchestrator::RecipeClient> client);                 \
  }

VORN_RECIPE_REMOTE_COMMAND(RemoteUploadCommand, "remote:upload", "upload");
VORN_RECIPE_REMOTE_COMMAND(RemoteRunScriptCommand, "remote:run:script", "script");
VORN_RECIPE_REMOTE_COMMAND(RemoteActionRunCommand, "remote:action:run", "action");
VORN_RECIPE_REMOTE_COMMAND(RemoteComposeExecCommand, "remote:docker:compose:exec", "exec");
VORN_RECIPE_REMOTE_COMMAND(RemoteComposeRunCommand, "remote:docker:compose:run", "run");
VORN_RECIPE_REMOTE_COMMAND(RemoteVersionActivateCommand, "remote:version:activate", "activate");
VORN_RECIPE_REMOTE_COMMAND(RemoteVersionRollbackCommand, "remote:version:rollback", "rollback");
VORN_RECIPE_REMOTE_COMMAND(RecipeToolCommand, "run:docker", "tool");
VORN_RECIPE_REMOTE_COMMAND(RemoteServiceUpCommand, "remote:service:up", "service-up");
VORN_RECIPE_REMOTE_COMMAND(RemoteServiceRunCommand, "remote:service:run", "service-run");
VORN_RECIPE_REMOTE_COMMAND(RemoteServiceDownCommand, "remote:service:down", "service-down");

#undef VORN_RECIPE_REMOTE_COMMAND

struct RecipeExecutionOptions {
  std::string Body;
};

/// remote:execution --body=SCRIPT: the body run as a nested block between a "begin" and a
/// "complete" request; "complete" is sent only when the body succeeds.
class RecipeExecutionCommand final
    : public terminal::CommandBase<RecipeExecutionCommand, RecipeExecutionOptions>,
      public terminal::DeferredScriptCommand {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "remote:execution",
      .short_desc = "Run a Vorn pipeline inside a provisioned remote execution block",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<RecipeExecutionOptions> DescribeOptions();

  /// `runner` (not owned) runs the body and must outlive the command.
  RecipeExecutionCommand(terminal::BlockRunner& runner,
                         std::shared_ptr<orchestrator::RecipeClient> client)
      : runner_(&runner), client_(std::move(client)) {}

  std::string Doc() const override;
  std::vector<std::string> DeferredScriptArgs() const override { return {"body"}; }

  /// "remote execution blocks cannot be nested" inside another block; the "begin" request's
  /// error; the body's error (no "complete" then); the "complete" request's error.
  Status Run(const Context& ctx) override;

 protected:
  /// "remote:execution requires --body and accepts no positional arguments".
  Status Validate() override;

 private:
  terminal::BlockRunner* runner_;
  std::shared_ptr<orchestrator::RecipeClient> client_;
};

struct SnapshotScriptOptions {
  std::string Path;
};

/// run:script --path=APPROVED [ARGS...] inside the container: another approved script of the
/// snapshot, run with ARGS in the caller's working directory.
class SnapshotScriptCommand final
    : public terminal::CommandBase<SnapshotScriptCommand, SnapshotScriptOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "run:script",
      .short_desc = "Run a recipe from the approved snapshot",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<SnapshotScriptOptions> DescribeOptions();

  /// `terminal` (not owned) runs the script and must outlive the command.
  SnapshotScriptCommand(terminal::Terminal& terminal, std::vector<std::string> scripts,
                        std::string snapshot_root)
      : terminal_(&terminal), scripts_(std::move(scripts)), root_(std::move(snapshot_root)) {}

  std::string Doc() const override { return std::string(kInfo.short_desc); }
  Status Run(const Context& ctx) override;

 protected:
  /// "script is absent from the gateway profile" for a path not approved exactly.
  Status Validate() override;

 private:
  terminal::Terminal* terminal_;
  std::vector<std::string> scripts_;
  std::string root_;
};

/// Replaces (ReplaceCommand) or adds (SetCommand) the thirteen commands on `terminal`, the
/// gateway commands over `client` and run:script over `scripts` below `snapshot_root`.
/// ReplaceCommand's error is returned.
[[nodiscard]] Status installRecipeCommands(terminal::Terminal& terminal,
                                           std::shared_ptr<orchestrator::RecipeClient> client,
                                           std::vector<std::string> scripts,
                                           std::string snapshot_root);

/// Runs `script`, resolved inside `snapshot_root` (module aliases allowed, links resolved;
/// ResolvePath's error returned), with `args` on `terminal` in `ctx`, whose working directory
/// stays the caller's.
[[nodiscard]] Status runSnapshotScript(const Context& ctx, terminal::Terminal& terminal,
                                       std::string_view snapshot_root, std::string_view script,
                                       std::vector<std::string> args);

}  // namespace vorn::workerc
