/*
 * Puts the worker commands on a terminal, each under the name in its own kInfo, so the lookup key
 * and the command's description come from one constant. The terminal is given shared pointers to
 * the commands, while the commands are built over references to world and, for some, to the
 * terminal itself. The callbacks for join and prepare are made here and left for those commands to
 * call.
 */
#include "scripts/scommands/workerc/register.h"

#include <memory>
#include <span>
#include <string>

#include "scripts/scommands/cryptc/prompts.h"
#include "scripts/scommands/workerc/ci_command.h"
#include "scripts/scommands/workerc/egress_command.h"
#include "scripts/scommands/workerc/join_command.h"
#include "scripts/scommands/workerc/machine_commands.h"
#include "scripts/scommands/workerc/main.h"
#include "scripts/scommands/workerc/pair_command.h"
#include "scripts/scommands/workerc/prepare_command.h"
#include "scripts/scommands/workerc/reconcile_command.h"
#include "scripts/scommands/workerc/recipe_command.h"
#include "scripts/scommands/workerc/sandbox.h"

namespace vorn::workerc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  terminal.SetCommand(std::string(PairOrchestratorCommand::kInfo.name),
                      std::make_shared<PairOrchestratorCommand>(world));
  // The prompt is passed in as a callback, so the join command is not tied to cryptc or to a
  // particular console.
  terminal.SetCommand(std::string(JoinOrchestratorCommand::kInfo.name),
                      std::make_shared<JoinOrchestratorCommand>(
                          world, [&world](const Context& ctx, std::string_view prompt) {
                            // world is captured by reference and its console is looked up when the
                            // prompt is shown, so the callback is usable only while world lives.
                            return cryptc::PromptSecret(ctx, world.console, prompt);
                          }));
  terminal.SetCommand(std::string(OrchestratorRunCommand::kInfo.name),
                      std::make_shared<OrchestratorRunCommand>(world));
  terminal.SetCommand(std::string(InfrastructureGatewayCommand::kInfo.name),
                      std::make_shared<InfrastructureGatewayCommand>(world));
  terminal.SetCommand(std::string(ReconcileOrchestratorCommand::kInfo.name),
                      std::make_shared<ReconcileOrchestratorCommand>(world));
  // The recipe runs on this same terminal.
  terminal.SetCommand(std::string(PrepareOrchestratorCommand::kInfo.name),
                      std::make_shared<PrepareOrchestratorCommand>(
                          [&terminal](const Context& ctx, std::span<const std::string> words) {
                            // Captures the terminal by reference, not by a shared pointer, so the
                            // command does not own the terminal that holds it. Names are resolved
                            // when prepare runs, so the recipe can also use commands registered
                            // after this one.
                            return terminal.RunCommand(ctx, words);
                          }));
  terminal.SetCommand(std::string(Command::kInfo.name), std::make_shared<Command>(world));
  // Takes the terminal as well as world, so the terminal must still exist when this command runs.
  terminal.SetCommand(std::string(OrchestratorRecipeCommand::kInfo.name),
                      std::make_shared<OrchestratorRecipeCommand>(terminal, world));
  terminal.SetCommand(std::string(DockerFilterCommand::kInfo.name),
                      std::make_shared<DockerFilterCommand>(world));
  terminal.SetCommand(std::string(EgressCommand::kInfo.name),
                      std::make_shared<EgressCommand>(world));
  terminal.SetCommand(std::string(CICommand::kInfo.name), std::make_shared<CICommand>(world));
}

}  // namespace vorn::workerc
