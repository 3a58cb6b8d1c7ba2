// The script runners of Terminal: every script text, file and block runs here, line by line,
// through the invocation step.

#include <cerrno>
#include <fstream>

#include "app/terminal/script_parser.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/terminal.h"
#include "platform/base/errno_error.h"

namespace vorn::terminal {

Status Terminal::RunLines(const Context& parent, std::shared_ptr<ScriptScope> scope,
                          std::span<const ScriptLine> lines) {
  const Context ctx = WithScope(parent, scope);
  for (const ScriptLine& line : lines) {
    VORN_TRY(ctx.Check(), "");
    if (line.Words.empty()) continue;
    CommandInvocation invocation{.source = line.Source, .arg_sources = line.OptionSources};
    if (declarations_only_) {
      invocation.args = line.Words;
      VORN_TRY(RunInvocation(ctx, invocation), "");
      continue;
    }
    // The first word names the command whose deferred options stay unexpanded.
    std::vector<std::string> deferred;
    if (auto first = ExpandScriptLine(ctx, *scope, std::span(line.Words).first(1), {});
        first && !first->empty()) {
      if (const auto command = FindCommand(first->front())) {
        if (const auto* d = dynamic_cast<const DeferredScriptCommand*>(command.get())) {
          deferred = d->DeferredScriptArgs();
        }
      }
    }
    VORN_ASSIGN_OR_RETURN(invocation.args, ExpandScriptLine(ctx, *scope, line.Words, deferred), "");
    if (invocation.args.empty()) continue;
    if (invocation.args.front() == "set") {
      VORN_TRY(scope->Set(invocation.args), "");
      continue;
    }
    VORN_TRY(RunInvocation(ctx, invocation), "");
  }
  return Ok();
}

Status Terminal::RunCommands(const Context& ctx, std::span<const std::vector<std::string>> lines) {
  std::vector<ScriptLine> script;
  script.reserve(lines.size());
  for (const auto& words : lines) script.push_back(ScriptLine{.Words = words});
  return RunLines(ctx, ScopeFrom(ctx, {}), script);
}

Status Terminal::RunCommandsReader(const Context& ctx, std::istream& in) {
  VORN_ASSIGN_OR_RETURN(const auto lines, ParseScriptReader(in, "", 0), "");
  return RunLines(ctx, ScopeFrom(ctx, {}), lines);
}

Status Terminal::RunCommandsString(const Context& ctx, std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const auto lines, ParseScript(text, "", 0), "");
  return RunLines(ctx, ScopeFrom(ctx, {}), lines);
}

Status Terminal::RunCommandsStringAt(const Context& ctx, std::string_view text,
                                     const SourceLocation& location) {
  VORN_ASSIGN_OR_RETURN(const auto lines, ParseScript(text, location.Path, location.Line), "");
  return RunLines(ctx, ScopeFrom(ctx, {}), lines);
}

Status Terminal::RunCommandsFile(const Context& ctx, const std::string& path) {
  return RunCommandsFileWithArgs(ctx, path, {});
}

Status Terminal::RunCommandsFileWithArgs(const Context& ctx, const std::string& path,
                                         std::vector<std::string> args) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(ErrnoError("open", path, errno));
  VORN_ASSIGN_OR_RETURN(const auto lines, ParseScriptReader(in, path, 1), "");
  return RunLines(ctx, ScopeFrom(ctx, std::move(args)), lines);
}

Status Terminal::RunScriptBlock(const Context& ctx, std::string_view text,
                                const SourceLocation& location,
                                const std::map<std::string, std::string>& variables) {
  VORN_ASSIGN_OR_RETURN(const auto lines, ParseScript(text, location.Path, location.Line), "");
  const auto running = ScopeOf(ctx);
  auto scope = running ? running->Clone(running->args()) : ScopeFrom(ctx, {});
  for (const auto& [name, value] : variables) scope->SetValue(name, value);
  return RunLines(ctx, std::move(scope), lines);
}

}  // namespace vorn::terminal
