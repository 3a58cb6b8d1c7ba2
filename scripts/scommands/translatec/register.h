#pragma once
// The registration of the translation commands on a terminal: translate:json, translate:sync
// and translate:prune over one translation registry, and translate:markdown.

#include <memory>

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/translatec/sync_command.h"
#include "scripts/scommon/translate/registry.h"

namespace vorn::translatec {

/// Registers the catalog commands over `registry` and translate:markdown: translate:sync takes
/// its target languages from `languages`; both translating commands talk to their models
/// through the world's HTTP client and the OpenAI API of translate::kOpenAIBaseURL, read their
/// environment defaults from the world's environment and print on its standard streams, as
/// translate:prune does. `world`
/// must outlive the terminal. Raises vorn::Panic when a name is already registered.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world,
                      std::shared_ptr<translate::Registry> registry, LanguageResolver languages);

}  // namespace vorn::translatec
