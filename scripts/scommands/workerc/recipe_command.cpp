/*
 * Turns a capability read from disk into one script run and reduces the result to a phase file and
 * a fixed error. The refusals come first, while no phase has been written; then the client, the
 * commands, the script environment and the scheduler hook are set up from the capability's fields,
 * and the script starts last. A script's error message is used just to look up a short code, so
 * the caller gets the same withheld error whatever went wrong inside the script.
 */
#include "scripts/scommands/workerc/recipe_command.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/terminal/script_scope.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "platform/base/no_destructor.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/scommands/workerc/provisioning.h"
#include "scripts/scommands/workerc/recipe_commands.h"
#include "scripts/sservices/orchestrator/recipe.h"

namespace vorn::workerc {
namespace {

// Defines a function that builds its error on the first call and returns the same object
// afterwards. NoDestructor keeps the error from being destroyed at exit, so the reference stays
// valid during shutdown.
#define VORN_RECIPE_REFUSAL(name, text, code)                     \
  const Error& name() {                                          \
    static const NoDestructor<Error> error(text, ErrorCode::code); \
    return *error;                                               \
  }
VORN_RECIPE_REFUSAL(ErrRecipeArguments, "recipe entrypoint accepts no arguments",
                    kInvalidArgument)
VORN_RECIPE_REFUSAL(ErrRecipeUntrusted, "recipe entrypoint requires gateway provisioning",
                    kPermissionDenied)
VORN_RECIPE_REFUSAL(ErrIncompleteCapability, "incomplete execution capability",
                    kFailedPrecondition)
VORN_RECIPE_REFUSAL(ErrRecipeWithheld, "approved infrastructure recipe failed; output withheld",
                    kUnknown)
VORN_RECIPE_REFUSAL(ErrScheduleDiffers,
                    "runtime scheduler declaration differs from the approved preparation",
                    kFailedPrecondition)
#undef VORN_RECIPE_REFUSAL

struct FailureCode {
  std::string_view text;
  std::string_view code;
};
// Order decides when a message holds two texts: "gateway status 403: permission denied" gives
// filesystem_permission. Keep the size equal to the number of rows, because a spare row would have
// an empty text, which matches every message and yields an empty code.
constexpr std::array<FailureCode, 6> kFailureCodes = {{
    {"Unknown command:", "unknown_command"},
    {"permission denied", "filesystem_permission"},
    {"is not set", "missing_environment"},
    {"gateway status", "gateway_rejected"},
    {"read template", "template_unavailable"},
    {"parse template", "template_invalid"},
}};

// The phase file's content, written as the execution's outward report; a failed write does
// not change the outcome.
// With a failure code, the failed phase; without, "recipe-loaded".
void WritePhase(const Context& ctx, std::string_view code = {}) {
  json::Value phase(json::Object{});
  // An empty code means "loaded", so a failure must come with a non-empty one; recipeFailureCode
  // falls back to "recipe_failed" for that reason.
  if (code.empty()) {
    phase.Add("phase", "recipe-loaded");
  } else {
    phase.Add("code", code);
    phase.Add("phase", "failed");
  }
  // kPhaseFile is relative, so ctx must already carry the work directory.
  static_cast<void>(terminal::WriteFileWithin(ctx, kPhaseFile, json::WriteCompact(phase), 0600));
}

}  // namespace

std::string_view recipeFailureCode(std::string_view message) {
  for (const FailureCode& row : kFailureCodes) {
    if (message.find(row.text) != std::string_view::npos) return row.code;
  }
  return "recipe_failed";
}

scheduler::PreparationHook recipeSchedulerHook(std::string stage,
                                               scheduler::Definition approved) {
  return [stage = std::move(stage),
          approved = std::move(approved)](const scheduler::Definition& declared) -> Status {
    // Works on a copy because Normalize changes the jobs. The approved side is compared as it
    // stands and so must already be in normalized form.
    scheduler::Definition definition = declared;
    for (scheduler::Job& job : definition.Jobs) {
      // A job that names its own stage keeps it, and the comparison below then refuses it if the
      // approved job has another.
      if (job.Stage.empty()) job.Stage = stage;
      VORN_TRY(job.Normalize(), "");
    }
    if (definition != approved) return Fail(ErrScheduleDiffers());
    return Ok();
  };
}

Status OrchestratorRecipeCommand::Validate() {
  // An option-like word such as --config=/x is refused here too, since it arrives among the
  // positional arguments.
  if (!args().empty()) return Fail(ErrRecipeArguments());
  return Ok();
}

Status OrchestratorRecipeCommand::Run(const Context& parent) {
  // Checked before the capability is read from disk.
  if (terminal::IsUntrusted(parent)) return Fail(ErrRecipeUntrusted());
  VORN_ASSIGN_OR_RETURN(orchestrator::RecipeProvisioning capability,
                        readMachineProvisioning(world_->disk, paths_.Capability,
                                                orchestrator::RecipeProvisioningJson()),
                        "");
  // The script to run must itself be on the approved list, and the lengths are inclusive minimums:
  // a key of 12 characters passes, one of 11 does not.
  if (std::find(capability.Scripts.begin(), capability.Scripts.end(), capability.Script) ==
          capability.Scripts.end() ||
      capability.Run.empty() || capability.Token.size() < 32 || capability.Key.size() < 12) {
    return Fail(ErrIncompleteCapability());
  }

  auto client = std::make_shared<orchestrator::RecipeClient>(world_->http, world_->random);
  client->Run = capability.Run;
  client->Token = capability.Token;
  client->Socket = paths_.Socket;
  VORN_TRY(installRecipeCommands(*term_, client, capability.Scripts, paths_.Snapshot), "");

  Context ctx = terminal::WithWorkingDirectory(parent, paths_.Work);
  ctx = terminal::WithScriptEnvironment(ctx, {{"VORN_RUN", capability.Run},
                                              {"VORN_STAGE", capability.Stage},
                                              {"VORN_ENCRYPT_PASSWORD", capability.Key}});
  // Moves just the schedule out; the script name and arguments are still needed below.
  ctx = scheduler::WithPreparation(
      ctx, recipeSchedulerHook(capability.Stage, std::move(capability.Schedule)));

  // Written before the script starts, and a successful run leaves it as the final phase.
  WritePhase(ctx);
  Status ran = runSnapshotScript(ctx, *term_, paths_.Snapshot, capability.Script,
                                 std::move(capability.Arguments));
  if (ran) return Ok();
  WritePhase(ctx, recipeFailureCode(ran.error().message()));
  return Fail(ErrRecipeWithheld());
}

}  // namespace vorn::workerc
