/*
 * Decides whether a local path stays inside the working directory, first on its text and then on
 * its link-resolved form. The text check needs no disk access and refuses plain ".." paths early;
 * the second check catches links that lead out.
 */
#include "scripts/scommands/deployc/local_path.h"

#include <string>

#include "platform/base/process_env.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"

namespace vorn::deployc {
namespace {

// The slash matters: "../x" is a parent reference, while "..cache/x" is an ordinary name.
bool IsParentReference(std::string_view cleaned) {
  return cleaned == ".." || cleaned.starts_with("../");
}

}  // namespace

Status ValidateLocalPath(const fs::FileReader& disk, std::string_view path) {
  if (path.empty() || gosem::IsAbs(path)) return FailInvalid(std::string(kPathNotRelative));
  const std::string cleaned = gosem::Clean(path);
  if (IsParentReference(cleaned)) return FailInvalid(std::string(kPathLeavesRepository));
  VORN_ASSIGN_OR_RETURN(const std::string working_dir, ProcessWorkingDirectory(), "");
  // The root must be resolved as well, or a working directory reached through a link would never
  // match the resolved path.
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::EvalSymlinks(disk, working_dir), "");
  VORN_ASSIGN_OR_RETURN(const std::string resolved,
                        deployc::ResolveExistingPrefix(disk, gosem::Join({root, cleaned})), "");
  if (!PathWithin(root, resolved)) return FailInvalid(std::string(kPathEscapesThroughSymlink));
  return Ok();
}

Expected<std::string> ResolveExistingPrefix(const fs::FileReader& disk, std::string_view path) {
  return fs::ResolveExistingPrefix(disk, path, fs::Missing::kNoEntry);
}

bool PathWithin(std::string_view base, std::string_view target) {
  // From "/r" to "/rx" the relative path is "../rx", so a shared text prefix does not count as
  // inside.
  const Expected<std::string> rel = gosem::Rel(gosem::Clean(base), gosem::Clean(target));
  return rel && !IsParentReference(*rel);
}

}  // namespace vorn::deployc
