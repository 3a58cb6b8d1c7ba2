#pragma once
// The path rules every local run command shares. The context carries the working directory
// of the running script (chosen with run:script's --cwd; the terminal's own working-directory
// value, which every confined path resolution stays inside), the module root of the running
// script file and the project directory whose modules were already refreshed. Script paths
// become absolute, link-resolved paths inside the working directory.

#include <string>
#include <string_view>

#include "app/terminal/working_dir.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::runc {

/// A context whose working directory (the terminal's) is `directory`.
using terminal::WithWorkingDirectory;
/// terminal::ResolvePathWithin: module references expanded, a relative path joined to `base`,
/// links of the longest existing prefix resolved, the result inside the working directory.
using terminal::ResolvePathWithin;

/// The working directory: the context's override, or the terminal's working directory, both
/// absolute with their links resolved (terminal::ResolvePath of "."). Its errors unchanged.
[[nodiscard]] Expected<std::string> WorkingDirectory(const Context& ctx);

/// `path` resolved against the working directory: ResolvePathWithin(ctx, path,
/// WorkingDirectory(ctx)). A failing WorkingDirectory gives "get working directory: %w".
[[nodiscard]] Expected<std::string> ResolveCWDPathFrom(const Context& ctx, std::string_view path);

/// `path` resolved as a script path: a relative path without "@" written in a script of a
/// module is relative to that module's root (ModuleRoot); every other path as
/// ResolveCWDPathFrom resolves it.
[[nodiscard]] Expected<std::string> ResolveScriptPath(const Context& ctx, std::string_view path);

/// A directory chosen as working directory, resolved with ResolveCWDPathFrom ("working
/// directory: %w"), existing ("working directory %q: %w" with the resolved path and the stat
/// error) and a directory ("working directory %q is not a directory"); every link of the
/// result evaluated (that error unchanged).
[[nodiscard]] Expected<std::string> ResolveWorkingDirectory(const Context& ctx,
                                                            std::string_view directory);

/// The module root of a script file: the innermost directory whose parent is "modules"
/// inside ".vorn" (/p/.vorn/modules/shop/scripts/seed.vorn gives /p/.vorn/modules/shop), or
/// "" (also for a file directly inside .vorn/modules).
using terminal::DetectModuleRoot;

/// A context whose running script file lies in the module at `root` ("" for none), replacing
/// the value of an enclosing script.
Context WithModuleRoot(const Context& ctx, std::string root);
/// The module root of the running script file, or "".
std::string ModuleRoot(const Context& ctx);

/// A context that records `directory` as the project whose modules were refreshed in this
/// chain of contexts.
Context WithScriptModulesRoot(const Context& ctx, std::string directory);
/// The refreshed project directory of the chain, or nullptr.
const std::string* ScriptModulesRoot(const Context& ctx);

}  // namespace vorn::runc
