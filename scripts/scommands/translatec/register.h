#pragma once
// The registration of translate:json, translate:sync and translate:prune on a terminal, all
// three over one translation registry.

#include <memory>

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/translatec/sync_command.h"
#include "scripts/scommon/translate/registry.h"

namespace vorn::translatec {

/// Registers the three commands over `registry`: translate:sync takes its target languages
/// from `languages` and talks to the providers through the world's HTTP client and the OpenAI
/// API of translate::kOpenAIBaseURL; its and translate:prune's lines go to the world's
/// standard streams, its environment defaults come from the world's environment. `world`
/// must outlive the terminal. Raises vorn::Panic when a name is already registered.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world,
                      std::shared_ptr<translate::Registry> registry, LanguageResolver languages);

}  // namespace vorn::translatec
