#include "scripts/scommands/modulesc/paths.h"

#include "platform/confined/is_within.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/modulesc/errors.h"

namespace vorn::modulesc {

Expected<std::string> ModuleSourcePath(const fs::FileReader& disk, std::string_view module_dir,
                                       std::string_view path) {
  if (gosem::IsAbs(path)) return Fail(AbsoluteModulePath());
  VORN_ASSIGN_OR_RETURN(const std::string base, fs::Abs(module_dir), "");
  VORN_ASSIGN_OR_RETURN(const std::string target, fs::Abs(gosem::Join({base, path})), "");
  if (!confined::IsWithin(base, target)) return Fail(ModulePathEscapes(path));
  // A missing target is the caller's to report.
  if (!fs::LstatAt(disk, target)) return target;
  VORN_ASSIGN_OR_RETURN(const std::string resolved_target, fs::EvalSymlinks(disk, target), "");
  VORN_ASSIGN_OR_RETURN(const std::string resolved_base, fs::EvalSymlinks(disk, base), "");
  if (!confined::IsWithin(resolved_base, resolved_target)) {
    return Fail(ModulePathLeavesThroughLink(path));
  }
  return target;
}

Expected<std::string> ConfinedPath(const fs::FileReader& disk, std::string_view root,
                                   std::string_view path) {
  if (gosem::IsAbs(path)) return Fail(AbsoluteOutputPath(path));
  VORN_ASSIGN_OR_RETURN(const std::string base, fs::Abs(root), "");
  // A root that does not exist yet is fine; only a root that is itself a link is refused.
  if (const auto info = fs::LstatAt(disk, base); info && info->type == fs::FileType::kSymlink) {
    return Fail(ApplicationPathIsLink(base));
  }
  VORN_ASSIGN_OR_RETURN(const std::string target, fs::Abs(gosem::Join({base, gosem::Clean(path)})),
                        "");
  if (!confined::IsWithin(base, target)) return Fail(OutputPathEscapes(path));
  VORN_ASSIGN_OR_RETURN(const std::string rel, gosem::Rel(base, target), "");
  if (rel == ".") return target;
  std::string prefix = base;
  for (const std::string_view element : gosem::SplitString(rel, "/")) {
    prefix = gosem::Join({std::string_view(prefix), element});
    const Expected<fs::FileInfo> info = fs::LstatAt(disk, prefix);
    if (!info) {
      if (IsNotExist(info.error())) return target;
      return Fail(info.error());
    }
    if (info->type != fs::FileType::kSymlink) continue;
    VORN_ASSIGN_OR_RETURN(const std::string resolved, fs::EvalSymlinks(disk, prefix), "");
    if (!confined::IsWithin(base, resolved)) return Fail(OutputPathLeavesThroughLink(path));
  }
  return target;
}

}  // namespace vorn::modulesc
