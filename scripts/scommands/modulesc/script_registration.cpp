/*
 * Turns a script path from a module manifest into a checked absolute path and adds it to the list
 * of one phase.
 */
#include "scripts/scommands/modulesc/script_registration.h"

#include "app/terminal/working_dir.h"
#include "platform/fs/resolve.h"
#include "scripts/scommands/modulesc/paths.h"

namespace vorn::modulesc {

Status RegisterModuleScript(const Context& ctx, Module& module,
                            std::vector<std::string> Module::*list, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  VORN_ASSIGN_OR_RETURN(const std::string script, ModuleSourcePath(*disk, module.Dir, path), "");
  // This runs before the append, so a missing script leaves the list unchanged.
  VORN_TRY(fs::StatAt(*disk, script), "");
  (module.*list).push_back(script);
  return Ok();
}

}  // namespace vorn::modulesc
