// The fetch step of module discovery as this build has it: modules resolved by the workspace
// file are used in place, blank and frozen modules are checked on disk, and a Git module that
// would have to be cloned or updated is refused.

#include <string>

#include "app/terminal/working_dir.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/pull_all.h"
#include "scripts/scommands/modulesc/registry.h"

namespace vorn::modulesc {

Status Registry::PullAll(const Context& ctx) {
  return modulesc::PullAll(
      ctx, pulls_, Jobs, [this](const Context& c, const PullSpec& spec) { return Pull(c, spec); });
}

Status Registry::Pull(const Context& parent, const PullSpec& spec) {
  const Context ctx = WithSyncTarget(parent, spec.From);
  if (!spec.resolvedDir.empty()) return Ok();
  if (spec.Type == "blank" || frozen_) {
    VORN_ASSIGN_OR_RETURN(const fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
    const std::string_view kind = frozen_ ? "frozen" : "blank";
    // The message names the default place whatever the module directory root is.
    const std::string shown = std::string(kDefaultModulesDir) + "/" + spec.Name;
    const Expected<fs::FileInfo> info = fs::StatAt(*disk, gosem::Join({ModulesDir(), spec.Name}));
    if (!info) {
      if (IsNotExist(info.error())) return Fail(ModuleDirMissing(kind, shown));
      return Fail(info.error());
    }
    if (info->type != fs::FileType::kDirectory) return Fail(ModulePathNotDir(kind, shown));
    return Ok();
  }
  // TODO: the hardened Git fetch (URL and revision rules, clone, fetch and checkout) takes
  // this place together with the task credentials.
  return Fail(GitFetchNotInThisBuild());
}

}  // namespace vorn::modulesc
