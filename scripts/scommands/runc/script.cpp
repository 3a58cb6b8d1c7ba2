/*
 * Runs a script file in a context prepared step by step: working directory, module refresh, file
 * path, then module root. Each step reads what the earlier ones put into the context, so their
 * order matters.
 */
#include "scripts/scommands/runc/script.h"

#include <memory>
#include <utility>

#include "scripts/scommands/modulesc/registry.h"
#include "scripts/scommands/runc/paths.h"

namespace vorn::runc {

RefreshModulesFn DiscoverModules(const outside::Outside& world) {
  // Captures world by reference. The registry is dropped on return, so callers learn just whether
  // discovery succeeded.
  return [&world](const Context& ctx, const std::string& root) -> Status {
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<modulesc::Registry> registry,
                          modulesc::Discover(ctx, world, root, 4), "");
    return Ok();
  };
}

terminal::OptionFields<ScriptOptions> ScriptCommand::DescribeOptions() {
  using O = ScriptOptions;
  return terminal::OptionFields<O>()
      .Option("Path", &O::Path, "path",
              "path to the vorn script file (@module/... references a file inside "
              ".vorn/modules/<module>; @/... the project root)")
      .Required()
      .Option("CWD", &O::CWD, "cwd", "working directory for the vorn script");
}

Status ScriptCommand::Run(const Context& parent) {
  const ScriptOptions& o = options();
  Context ctx = parent;
  if (!o.CWD.empty()) {
    VORN_ASSIGN_OR_RETURN(std::string directory, ResolveWorkingDirectory(ctx, o.CWD), "");
    ctx = WithWorkingDirectory(ctx, std::move(directory));
  }
  // Resolving "." gives an absolute path that can be compared with the recorded one. After
  // --cwd=sub it differs from the enclosing project, so sub gets a refresh of its own.
  VORN_ASSIGN_OR_RETURN(std::string project, ResolveCWDPathFrom(ctx, "."), "");
  if (const std::string* refreshed = ScriptModulesRoot(ctx);
      refreshed == nullptr || *refreshed != project) {
    if (Status status = refresh_(ctx, project); !status) {
      return Fail(Error::Wrap("refresh modules before running script", status.error()));
    }
    // Recorded after success only, and in the derived context, so nested scripts skip the refresh
    // while a separate call from the parent context repeats it.
    ctx = WithScriptModulesRoot(ctx, project);
  }
  VORN_ASSIGN_OR_RETURN(
      std::string file,
      o.CWD.empty() ? ResolveScriptPath(ctx, o.Path) : ResolveCWDPathFrom(ctx, o.Path), "");
  // Set even when the file is in no module: the empty root then hides the one inherited from a
  // calling module script.
  ctx = WithModuleRoot(ctx, DetectModuleRoot(file));
  return terminal_->RunCommandsFileWithArgs(ctx, file, args());
}

}  // namespace vorn::runc
