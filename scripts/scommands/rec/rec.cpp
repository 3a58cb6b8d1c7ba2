/*
 * Implements re by handing one fixed command line to the terminal it was built with, so a gen
 * command must be registered on that terminal by the time re runs, though not before re is
 * registered.
 */
#include "scripts/scommands/rec/rec.h"

#include <array>
#include <memory>
#include <string>

#include "app/terminal/option_fields.h"

namespace vorn::rec {

std::string CleanAndGenCodeCommand::Doc() const {
  return terminal::GenerateDoc(terminal::DocRecord{}, "rec", kInfo.short_desc);
}

Status CleanAndGenCodeCommand::Run(const Context& ctx) {
  const std::array<std::string, 2> words = {"gen", "--refresh"};
  return terminal_->RunCommand(ctx, words);
}

void RegisterCommands(terminal::Terminal& terminal) {
  terminal.SetCommand(std::string(CleanAndGenCodeCommand::kInfo.name),
                      std::make_shared<CleanAndGenCodeCommand>(terminal));
}

}  // namespace vorn::rec
