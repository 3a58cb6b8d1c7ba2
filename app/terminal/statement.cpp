/*
 * Parses the whole body first and only then runs its lines in order through InvokeCommand, so a
 * syntax error is returned before any statement has run. Each failure is an early return: lines
 * already applied stay applied and later ones never start.
 */
#include "app/terminal/statement.h"

#include <vector>

#include "app/terminal/invocation.h"
#include "app/terminal/syntax/script_parser.h"

namespace vorn::terminal {

Status RunStatements(const Context& ctx, const CommandMap& commands, std::string_view text,
                     const SourceLocation& first_line, const UnknownStatement& unknown) {
  VORN_ASSIGN_OR_RETURN(std::vector<DeclarationSyntax> lines,
                        ParseDeclarationsString(text, first_line.Path, first_line.Line), "");
  // Declarations never fall back on the environment, so no prefix is needed; the untrusted
  // policy judged the statement that holds the body.
  const InvocationRules rules{.commands = &commands, .untrusted_policy = false};
  for (DeclarationSyntax& line : lines) {
    VORN_TRY(ctx.Check(), "");
    // A line without words has no front() to look up.
    if (line.Arguments.empty()) continue;
    const auto found = commands.find(line.Arguments.front());
    // Stays null for an unknown name. Without a hook InvokeCommand reports it; the hook's error is
    // made here, so the location is added here too.
    std::shared_ptr<const Command> command = found == commands.end() ? nullptr : found->second;
    if (!command && unknown) {
      return std::unexpected(WrapSource(line.Source, unknown(line.Arguments.front())));
    }
    VORN_TRY(InvokeCommand(ctx,
                           CommandInvocation{.args = std::move(line.Arguments),
                                             .source = std::move(line.Source),
                                             .arg_sources = std::move(line.ArgumentSources),
                                             .command = std::move(command)},
                           rules),
             "");
  }
  return Ok();
}

}  // namespace vorn::terminal
