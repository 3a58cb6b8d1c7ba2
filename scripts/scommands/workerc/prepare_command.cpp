/*
 * Runs a recipe script with a hook in its context that catches the schedules it declares, and
 * writes the last accepted one to a file in the working directory. Run builds the context in two
 * layers, the stage variable and then the hook, and passes it to run_command_; the hook fills a
 * local definition, which is written only once the recipe has succeeded.
 */
#include "scripts/scommands/workerc/prepare_command.h"

#include <map>
#include <vector>

#include "app/terminal/option_fields.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "platform/gosem/rfc3339.h"
#include "platform/json/writer.h"
#include "scripts/scommands/workerc/errors.h"
#include "scripts/sservices/scheduler/job.h"
#include "scripts/sservices/scheduler/state.h"

namespace vorn::workerc {
namespace {

// The Unix epoch: a prepared schedule depends on nothing of the machine that prepared it.
constexpr gosem::Time kEpoch{0, 0, 0};

bool ValidStage(std::string_view stage) {
  // The length 5 is given because the set holds a NUL: measured as a C string it would end after
  // "/" and "\", and CR and LF would get through.
  return !stage.empty() &&
         stage.find_first_of(std::string_view("/\\\0\r\n", 5)) == std::string_view::npos;
}

}  // namespace

terminal::OptionFields<PrepareOptions> PrepareOrchestratorCommand::DescribeOptions() {
  return terminal::OptionFields<PrepareOptions>()
      .Option("Path", &PrepareOptions::Path, "path", "pinned preparation recipe")
      .Option("Stage", &PrepareOptions::Stage, "stage", "prepared stage");
}

Status PrepareOrchestratorCommand::Validate() {
  const PrepareOptions& o = options();
  if (!args().empty() || o.Path.empty() || !ValidStage(o.Stage)) {
    return Fail(ErrPrepareArguments());
  }
  return Ok();
}

Status PrepareOrchestratorCommand::Run(const Context& ctx) {
  if (terminal::IsUntrusted(ctx)) return Fail(ErrPreparationUntrusted());
  const std::string stage = options().Stage;
  const Context scoped = terminal::WithScriptEnvironment(ctx, {{"VORN_STAGE", stage}});

  // The recipe runs on this thread, so the hook fills the local definition directly.
  scheduler::Definition captured;
  // Capturing locals by reference is sound only while the hook is called before Run returns.
  const Context prepared =
      scheduler::WithPreparation(scoped, [&captured, &stage](const scheduler::Definition& declared) -> Status {
        scheduler::Definition staged = declared;
        for (scheduler::Job& job : staged.Jobs) {
          // Filled in before the comparison: for stage "prod", an empty stage becomes "prod" and
          // passes, while "staging" fails.
          if (job.Stage.empty()) job.Stage = stage;
          if (job.Stage != stage) return Fail(ErrScheduleCrossesStage());
        }
        scheduler::State state = scheduler::NewState();
        VORN_TRY(state.Apply(staged, kEpoch), "");
        // Reached only when Apply succeeds, so a refused declaration does not disturb the earlier
        // capture.
        captured = std::move(state.Definition);
        return Ok();
      });
  const std::vector<std::string> line = {"run:script", "--path=" + options().Path};
  VORN_TRY(run_command_(prepared, line), "");
  // Uses the caller's ctx, not the recipe's context with its stage variable and hook.
  return terminal::WriteFileWithin(
      ctx, kPreparedSchedulePath,
      json::WriteCompact(scheduler::DefinitionJson().Write(captured)), 0600);
}

}  // namespace vorn::workerc
