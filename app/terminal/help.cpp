#include "app/terminal/help.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

#include "app/terminal/option_fields.h"
#include "platform/base/process_streams.h"

namespace vorn::terminal {

HelpCommand::HelpCommand(core::AppDef app_def, std::shared_ptr<const CommandMap> commands)
    : app_def_(std::move(app_def)), commands_(std::move(commands)) {}

namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string HelpCommand::ListText() const {
  std::string text = "Usage: app <command> [options]\n\nAvailable commands:\n";
  // A line is about 70 bytes: one allocation for the whole list.
  if (commands_) text.reserve(text.size() + 96 * commands_->size() + 64);
  if (commands_) {
    for (const auto& [name, command] : *commands_) {
      // Names are padded to 12 columns. An ASCII name's width is its length; fmt measures
      // any other (the list is printed at every bare start, so the common case stays cheap).
      if (!IsAscii(name)) {
        text += fmt::format("  {:<12} {}\n", name, command ? command->ShortDesc() : "");
        continue;
      }
      text += "  ";
      text += name;
      if (name.size() < 12) text.append(12 - name.size(), ' ');
      text += ' ';
      if (command) command->AppendShortDesc(text);
      text += '\n';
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
