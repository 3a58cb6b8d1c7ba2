/*
 * Builds the four translation commands and puts them on the terminal under the names in their
 * kInfo. The three catalog commands share one registry, so keys defined by one are visible to the
 * others before anything is flushed.
 */
#include "scripts/scommands/translatec/register.h"

#include <string>
#include <utility>

#include "scripts/scommands/translatec/json_command.h"
#include "scripts/scommands/translatec/markdown_command.h"
#include "scripts/scommands/translatec/prune_command.h"
#include "scripts/scommon/translate/openai_provider.h"

namespace vorn::translatec {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world,
                      std::shared_ptr<translate::Registry> registry, LanguageResolver languages) {
  // This command and prune take copies of the shared pointer, which leaves `registry` valid for
  // the sync command below.
  terminal.SetCommand(std::string(JSONCommand::kInfo.name), NewJSONCommand(registry));
  terminal.SetCommand(std::string(PruneCommand::kInfo.name),
                      std::make_shared<PruneCommand>(registry, world.out));
  // The last user of `registry` and `languages`, so both are moved; a command added after this
  // point can't use them. The fixed language list stays empty, because Run replaces it with the
  // resolver's answer when a resolver is set.
  terminal.SetCommand(std::string(SyncCommand::kInfo.name),
                      std::make_shared<SyncCommand>(
                          std::move(registry),
                          SyncServices{.resolver = std::move(languages),
                                       .http = world.http,
                                       .openai_base_url = std::string(translate::kOpenAIBaseURL),
                                       .env = world.env,
                                       .out = world.out,
                                       .err = world.err}));
  // Works without the registry, so its place in the order is free.
  terminal.SetCommand(std::string(MarkdownCommand::kInfo.name),
                      std::make_shared<MarkdownCommand>(MarkdownServices{
                          .http = world.http,
                          .openai_base_url = std::string(translate::kOpenAIBaseURL),
                          .env = world.env,
                          .out = world.out}));
}

}  // namespace vorn::translatec
