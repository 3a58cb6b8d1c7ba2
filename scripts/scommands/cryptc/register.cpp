/*
 * Puts encrypt and decrypt on a terminal under the names in their kInfo. Each command gets a
 * password reader and a retry question of its own, built over the same world, so both use one
 * console and one environment.
 */
#include "scripts/scommands/cryptc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/cryptc/archive_commands.h"
#include "scripts/scommands/cryptc/prompts.h"

namespace vorn::cryptc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  terminal.SetCommand(std::string(EncryptCommand::kInfo.name),
                      std::make_shared<EncryptCommand>(world, NewPasswordReader(world),
                                                       NewRetryPrompter(world)));
  terminal.SetCommand(std::string(DecryptCommand::kInfo.name),
                      std::make_shared<DecryptCommand>(world, NewPasswordReader(world),
                                                       NewRetryPrompter(world)));
}

}  // namespace vorn::cryptc
