#pragma once
// The global workspace and module switches taken off the front of the command line, and
// their place in the command context.

#include <span>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::modulesc {

/// The module directory override and the frozen flag of the run.
struct Options {
  std::string Dir;
  bool Frozen = false;

  friend bool operator==(const Options&, const Options&) = default;
};

struct WorkspaceOption {
  std::vector<std::string> rest;
  std::string workspace;  // empty when not given
};

struct ModuleOptions {
  std::vector<std::string> rest;
  Options options;
};

/// Looks only at the first argument: "--workspace=PATH" with a non-empty absolute PATH is
/// taken off; an empty or relative PATH fails with "--workspace must name an absolute
/// workspace file".
[[nodiscard]] Expected<WorkspaceOption> ParseWorkspaceOption(std::span<const std::string> args);

/// Takes leading "--module-dir=DIR" (absolute, cleaned, the last one wins; otherwise
/// "--module-dir must name an absolute directory") and "--frozen-modules" arguments off, up
/// to the first other argument.
[[nodiscard]] Expected<ModuleOptions> ParseModuleOptions(std::span<const std::string> args);

Context WithOptions(const Context& ctx, Options options);
/// The module options of the context, or the zero value.
Options OptionsFrom(const Context& ctx);
Context WithWorkspace(const Context& ctx, std::string path);
/// The workspace file of the context, or "".
std::string WorkspaceFrom(const Context& ctx);

}  // namespace vorn::modulesc
