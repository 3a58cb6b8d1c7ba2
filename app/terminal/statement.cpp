#include "app/terminal/statement.h"

#include "app/terminal/syntax/script_parser.h"
#include "app/terminal/terminal.h"

namespace vorn::terminal {

Status RunStatements(const Context& ctx, const core::AppDef& app_def,
                     std::shared_ptr<CommandMap> commands, std::string_view text,
                     const SourceLocation& first_line, const UnknownStatement& unknown) {
  VORN_ASSIGN_OR_RETURN(std::vector<DeclarationSyntax> lines,
                        ParseDeclarationsString(text, first_line.Path, first_line.Line), "");
  const std::unique_ptr<Terminal> terminal =
      NewDeclarationTerminal(TerminalParams{.AppDef = app_def, .Commands = std::move(commands)});
  for (DeclarationSyntax& line : lines) {
    VORN_TRY(ctx.Check(), "");
    if (line.Arguments.empty()) continue;
    std::shared_ptr<const Command> command = terminal->FindCommand(line.Arguments.front());
    if (!command && unknown) {
      return std::unexpected(WrapSource(line.Source, unknown(line.Arguments.front())));
    }
    VORN_TRY(terminal->RunInvocation(
                 ctx, CommandInvocation{.args = std::move(line.Arguments),
                                        .source = std::move(line.Source),
                                        .arg_sources = std::move(line.ArgumentSources),
                                        .command = std::move(command)}),
             "");
  }
  return Ok();
}

}  // namespace vorn::terminal
