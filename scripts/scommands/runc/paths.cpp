/*
 * Turns script paths and directory arguments into resolved paths, and keeps two per-script values
 * in the context. Resolution starts from the working directory, or from the module root when a
 * module's script names a relative path. The setters return a derived context, so a value reaches
 * nested scripts but not the caller's own context.
 */
#include "scripts/scommands/runc/paths.h"

#include <fmt/format.h>

#include <utility>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"

namespace vorn::runc {
namespace {

const ContextKey<std::string> kModuleRoot{"module root"};
const ContextKey<std::string> kScriptModulesRoot{"script modules root"};

}  // namespace

Expected<std::string> WorkingDirectory(const Context& ctx) {
  return terminal::ResolvePath(ctx, ".");
}

Expected<std::string> ResolveCWDPathFrom(const Context& ctx, std::string_view path) {
  Expected<std::string> working = WorkingDirectory(ctx);
  if (!working) return Fail(Error::Wrap("get working directory", working.error()));
  return ResolvePathWithin(ctx, path, *working);
}

Expected<std::string> ResolveScriptPath(const Context& ctx, std::string_view path) {
  const std::string root = ModuleRoot(ctx);
  // With the root /p/.vorn/modules/shop, "other.vorn" becomes /p/.vorn/modules/shop/other.vorn.
  // Absolute paths and "@" references skip the root and resolve as they would outside a module.
  if (!root.empty() && !gosem::IsAbs(path) && !path.starts_with('@')) {
    return ResolvePathWithin(ctx, path, root);
  }
  return ResolveCWDPathFrom(ctx, path);
}

Expected<std::string> ResolveWorkingDirectory(const Context& ctx, std::string_view directory) {
  Expected<std::string> resolved = ResolveCWDPathFrom(ctx, directory);
  if (!resolved) return Fail(Error::Wrap("working directory", resolved.error()));
  VORN_ASSIGN_OR_RETURN(const fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  // The stat comes before the type check so that a missing directory and a plain file give
  // different errors.
  const Expected<fs::FileInfo> info = fs::StatAt(*disk, *resolved);
  if (!info) {
    return Fail(Wrapf(info.error(), "working directory {}", gosem::Quote(*resolved)));
  }
  if (info->type != fs::FileType::kDirectory) {
    return FailInvalid("working directory {} is not a directory", gosem::Quote(*resolved));
  }
  return fs::EvalSymlinks(*disk, *resolved);
}

Context WithModuleRoot(const Context& ctx, std::string root) {
  return ctx.WithValue(kModuleRoot, std::move(root));
}

std::string ModuleRoot(const Context& ctx) {
  const std::string* root = ctx.Value(kModuleRoot);
  // No value and a stored empty root look the same to callers; both mean that the script is in no
  // module.
  return root ? *root : std::string();
}

Context WithScriptModulesRoot(const Context& ctx, std::string directory) {
  return ctx.WithValue(kScriptModulesRoot, std::move(directory));
}

const std::string* ScriptModulesRoot(const Context& ctx) { return ctx.Value(kScriptModulesRoot); }

}  // namespace vorn::runc
