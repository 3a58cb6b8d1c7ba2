#pragma once
// run:script: runs a script file on the main terminal with script arguments, optionally in
// another working directory. Before the first script of a project directory runs, that
// project's workspace modules are refreshed once per chain of contexts; a script inside a
// module resolves its relative paths against the module's root.

#include <functional>
#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::runc {

/// Refreshes the workspace modules of the project at the absolute directory `root`.
using RefreshModulesFn = std::function<Status(const Context& ctx, const std::string& root)>;

/// modulesc::Discover of `root` with 4 concurrent fetches and no skipped module, its registry
/// dropped; `world` outlives the function.
RefreshModulesFn DiscoverModules(const outside::Outside& world);

struct ScriptOptions {
  std::string Path;
  std::string CWD;
};

class ScriptCommand : public terminal::CommandBase<ScriptCommand, ScriptOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "run:script",
      .short_desc =
          "Run a vorn script file (arguments after -- are available as {{args}}, "
          "{{args.name}} and {{arg.name}})",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ScriptOptions> DescribeOptions();

  /// Scripts run on `terminal` (the main terminal); `refresh` brings the modules up to date.
  /// The terminal outlives the command and its parsed copies.
  ScriptCommand(terminal::Terminal& terminal, RefreshModulesFn refresh)
      : terminal_(&terminal), refresh_(std::move(refresh)) {}

  /// With --cwd the working directory becomes ResolveWorkingDirectory's; the project
  /// directory is the working directory; its modules are refreshed unless this chain did
  /// ("refresh modules before running script: %w"); the file is resolved (ResolveCWDPathFrom
  /// with --cwd, else ResolveScriptPath) and run with the arguments, its module root in the
  /// context. The script's error is returned unchanged.
  Status Run(const Context& ctx) override;

 private:
  terminal::Terminal* terminal_;
  RefreshModulesFn refresh_;
};

}  // namespace vorn::runc
