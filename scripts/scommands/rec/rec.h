#pragma once
// re: regenerates an application project's sources in place and removes the generated files
// that no template asks for any more, by running "gen --refresh" on the top-level terminal.

#include "app/terminal/command_base.h"
#include "app/terminal/runners.h"
#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::rec {

class CleanAndGenCodeCommand
    : public terminal::CommandBase<CleanAndGenCodeCommand, terminal::NoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "re",
      .short_desc = "Regenerate code in place and remove orphaned generated files",
      .positional = terminal::PositionalArgs::kAll};

  /// `terminal` (not owned) is the top-level terminal whose gen this runs; it must outlive
  /// the command.
  explicit CleanAndGenCodeCommand(terminal::CommandLineRunner& terminal) : terminal_(&terminal) {}

  /// The help under the package's name, "rec".
  std::string Doc() const override;
  /// "gen --refresh" on the terminal, its arguments ignored; gen's error is the result.
  Status Run(const Context& ctx) override;

 private:
  terminal::CommandLineRunner* terminal_;
};

/// Registers re on `terminal`, running gen on that same terminal. Raises vorn::Panic when
/// the name is taken.
void RegisterCommands(terminal::Terminal& terminal);

}  // namespace vorn::rec
