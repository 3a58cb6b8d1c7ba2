#pragma once
// worker:orchestrator:recipe: the entry point of every execution container the gateway starts
// for a recipe. It reads the capability the gateway wrote into the container, puts the recipe
// commands (recipe_commands.h) on the tool's terminal so that each project operation becomes
// one approved request to the gateway, and runs the release's approved script from the
// read-only snapshot in the container's work directory. The outcome is reported in a phase
// file of the work directory; the script's own failure text never leaves the container.

#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/scheduler/job.h"

namespace vorn::workerc {

/// Where the container holds what the entry point reads and where the script runs. The
/// program always uses the defaults, which the gateway mounts; tests point them elsewhere.
struct RecipePaths {
  std::string Capability = "/run/vorn/execution.json";
  std::string Socket = "/run/vorn/gateway.sock";
  std::string Snapshot = "/snapshot";
  std::string Work = "/work";
};

/// The phase file, relative to the work directory.
inline constexpr std::string_view kPhaseFile = ".vorn-infra/execution-phase.json";

/// The failure code a script's error message gives: the first row of the table whose text
/// it holds ("Unknown command:" unknown_command, "permission denied" filesystem_permission,
/// "is not set" missing_environment, "gateway status" gateway_rejected, "read template"
/// template_unavailable, "parse template" template_invalid), else "recipe_failed".
std::string_view recipeFailureCode(std::string_view message);

/// The scheduler preparation hook of a recipe run: the declared jobs, each with an empty
/// stage given `stage` and normalized (Normalize's error returned), must equal `approved` in
/// every field, else "runtime scheduler declaration differs from the approved preparation".
scheduler::PreparationHook recipeSchedulerHook(std::string stage, scheduler::Definition approved);

/// worker:orchestrator:recipe, with no options or arguments.
class OrchestratorRecipeCommand final
    : public terminal::CommandBase<OrchestratorRecipeCommand, terminal::NoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:orchestrator:recipe",
      .short_desc = "Execute the gateway-provisioned immutable recipe (internal entrypoint)",
      .positional = terminal::PositionalArgs::kAll};

  /// `terminal` is the terminal the command is registered in and runs the script; it and
  /// `world` (not owned) must outlive the command and its parsed copies.
  OrchestratorRecipeCommand(terminal::Terminal& terminal, const outside::Outside& world,
                            RecipePaths paths = {})
      : term_(&terminal), world_(&world), paths_(std::move(paths)) {}

  std::string Doc() const override { return std::string(kInfo.short_desc); }

  /// "recipe entrypoint requires gateway provisioning" in untrusted mode; the provisioning
  /// reader's refusals for the capability; "incomplete execution capability"; ReplaceCommand's
  /// error; "approved infrastructure recipe failed; output withheld" when the script fails,
  /// after the failed phase with its code is written.
  Status Run(const Context& ctx) override;

 protected:
  /// "recipe entrypoint accepts no arguments".
  Status Validate() override;

 private:
  terminal::Terminal* term_;
  const outside::Outside* world_;
  RecipePaths paths_;
};

}  // namespace vorn::workerc
