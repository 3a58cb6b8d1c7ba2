#pragma once
// The help listing of a terminal (HelpCommand). The documentation of one command comes from
// its Doc, usually GenerateDoc over its option fields (option_fields.h).

#include <memory>
#include <span>
#include <string>

#include "app/core/app_def.h"
#include "app/terminal/command.h"
#include "app/terminal/command_base.h"
#include "app/terminal/deferred_commands.h"

namespace vorn::terminal {

/// The command list of a terminal. Holds the terminal's identity and command table (the same
/// table object, so commands registered later are listed too).
class HelpCommand : public CommandBase<HelpCommand, NoOptions> {
 public:
  /// Every argument is ignored.
  static constexpr CommandInfo kInfo{
      .name = "help", .short_desc = "Show help", .positional = PositionalArgs::kAll};

  HelpCommand(core::AppDef app_def, std::shared_ptr<const CommandMap> commands);

  /// Prints the list on the process's standard output; always succeeds.
  Status Run(const Context& ctx) override;

  /// The list text itself.
  std::string ListText() const;

  /// Lists also the commands of `deferred` whose groups are not registered yet, each with its
  /// row's line (Terminal::DeferCommands). Not owned; null lists the table alone.
  void ListDeferred(const DeferredCommands* deferred) { deferred_ = deferred; }

 private:
  // Hands the list to `emit` piece by piece (std::string_view).
  template <typename Sink>
  void EmitList(Sink& emit) const;

  core::AppDef app_def_;
  std::shared_ptr<const CommandMap> commands_;
  const DeferredCommands* deferred_ = nullptr;
};

std::shared_ptr<HelpCommand> NewHelpCommand(core::AppDef app_def,
                                            std::shared_ptr<const CommandMap> commands);

}  // namespace vorn::terminal
