#include "app/terminal/help.h"

#include <ostream>

#include <fmt/format.h>

#include "app/terminal/option_fields.h"
#include "platform/base/process_streams.h"

namespace vorn::terminal {

HelpCommand::HelpCommand(core::AppDef app_def, std::shared_ptr<const CommandMap> commands)
    : app_def_(std::move(app_def)), commands_(std::move(commands)) {}

std::string HelpCommand::ListText() const {
  std::string text = "Usage: app <command> [options]\n\nAvailable commands:\n";
  if (commands_) {
    for (const auto& [name, command] : *commands_) {
      text += fmt::format("  {:<12} {}\n", name, command ? command->ShortDesc() : "");
    }
  }
  text += "\nRun 'app help <command>' for details.\n";
  return text;
}

Status HelpCommand::Run(const Context& /*ctx*/) {
  std::ostream& out = ProcessStdout();
  out << ListText();
  out.flush();  // write errors are ignored
  return Ok();
}

std::shared_ptr<HelpCommand> NewHelpCommand(core::AppDef app_def,
                                            std::shared_ptr<const CommandMap> commands) {
  return std::make_shared<HelpCommand>(std::move(app_def), std::move(commands));
}

}  // namespace vorn::terminal
