// The script runners of Terminal: every script text, file and block runs here, line by line,
// through the invocation step.

#include <string>

#include "app/terminal/script_scope.h"
#include "app/terminal/syntax/script_parser.h"
#include "app/terminal/terminal.h"
#include "app/terminal/working_dir.h"
#include "platform/fs/resolve.h"

namespace vorn::terminal {

Status Terminal::RunLines(const Context& parent, std::shared_ptr<ScriptScope> scope,
                          std::vector<ScriptLine> lines) {
  ScopeWriter writer(std::move(scope));
  const Context ctx = WithRunningScript(parent, writer);
  const ScriptScope& running = *writer.scope();
  for (ScriptLine& line : lines) {
    VORN_TRY(ctx.Check(), "");
    if (line.Words.empty()) continue;
    // A line runs once: its words move on into the invocation, so that a block held in one
    // of them is not kept here while it runs.
    CommandInvocation invocation{.source = std::move(line.Source),
                                 .arg_sources = std::move(line.OptionSources)};
    if (!dialect_.expansion) {
      invocation.args = std::move(line.Words);
      VORN_TRY(RunInvocation(ctx, std::move(invocation)), "");
      continue;
    }
    // The first word names the command whose deferred options stay unexpanded.
    std::vector<std::string> deferred;
    if (auto first = ExpandScriptLine(ctx, running, std::span(line.Words).first(1), {});
        first && !first->empty()) {
      if (const auto command = FindCommand(first->front())) {
        if (const auto* d = dynamic_cast<const DeferredScriptCommand*>(command.get())) {
          deferred = d->DeferredScriptArgs();
        }
      }
    }
    auto expanded = ExpandScriptLine(ctx, running, std::move(line.Words), deferred);
    if (!expanded) {
      // The bounds of expansion name the line; the other expansion errors are reported as
      // they are.
      if (expanded.error().HasCode(ErrorCode::kResourceExhausted)) {
        return std::unexpected(WrapSource(invocation.source, expanded.error()));
      }
      return std::unexpected(expanded.error());
    }
    invocation.args = std::move(*expanded);
    if (invocation.args.empty()) continue;
    if (invocation.args.front() == "set") {
      VORN_TRY(writer.Set(invocation.args), "");
      continue;
    }
    VORN_TRY(RunInvocation(ctx, std::move(invocation)), "");
  }
  return Ok();
}

Status Terminal::RunCommands(const Context& ctx, std::span<const std::vector<std::string>> lines) {
  std::vector<ScriptLine> script;
  script.reserve(lines.size());
  for (const auto& words : lines) script.push_back(ScriptLine{.Words = words});
  return RunLines(ctx, ScopeFrom(ctx, {}), std::move(script));
}

Status Terminal::RunCommandsReader(const Context& ctx, std::istream& in) {
  VORN_ASSIGN_OR_RETURN(auto lines, ParseScriptReader(in, "", 0), "");
  return RunLines(ctx, ScopeFrom(ctx, {}), std::move(lines));
}

Status Terminal::RunCommandsString(const Context& ctx, std::string_view text) {
  VORN_ASSIGN_OR_RETURN(auto lines, ParseScript(text, "", 0), "");
  return RunLines(ctx, ScopeFrom(ctx, {}), std::move(lines));
}

Status Terminal::RunCommandsStringAt(const Context& ctx, std::string_view text,
                                     const SourceLocation& location) {
  VORN_ASSIGN_OR_RETURN(auto lines, ParseScript(text, location.Path, location.Line), "");
  return RunLines(ctx, ScopeFrom(ctx, {}), std::move(lines));
}

Status Terminal::RunCommandsFile(const Context& ctx, const std::string& path) {
  return RunCommandsFileWithArgs(ctx, path, {});
}

Status Terminal::RunCommandsFileWithArgs(const Context& ctx, const std::string& path,
                                         std::vector<std::string> args) {
  VORN_ASSIGN_OR_RETURN(const fs::FileSystem* const disk, FileSystemOf(ctx), "");
  VORN_ASSIGN_OR_RETURN(const std::string text, fs::ReadFileAt(*disk, path), "");
  VORN_ASSIGN_OR_RETURN(auto lines, ParseScript(text, path, 1), "");
  return RunLines(ctx, ScopeFrom(ctx, std::move(args)), std::move(lines));
}

Status Terminal::RunScriptBlock(const Context& ctx, std::string text,
                                const SourceLocation& location,
                                const std::map<std::string, std::string>& variables) {
  VORN_ASSIGN_OR_RETURN(auto lines, ParseScript(text, location.Path, location.Line), "");
  // The lines own their words: the text (its buffer too) is not kept while they run.
  std::string().swap(text);
  const auto running = ScopeOf(ctx);
  auto scope = running ? running->Clone(running->args()) : ScopeFrom(ctx, {});
  for (const auto& [name, value] : variables) scope->SetValue(name, value);
  return RunLines(ctx, std::move(scope), std::move(lines));
}

}  // namespace vorn::terminal
