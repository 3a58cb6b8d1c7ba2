/*
 * Decides from file status and Git's configuration listings whether a checkout may be used. The
 * file checks come first, so Git is not started until .git is known to be a real directory and its
 * config a regular file. Each step relies on the ones before it, and the first failure ends the
 * check.
 */
#include "scripts/scommands/modulesc/repository_check.h"

#include <string>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/fetch_rules.h"
#include "scripts/scommands/modulesc/git.h"

namespace vorn::modulesc {
namespace {

// Whether something is at `path` (not following a final link); a status error other than
// "not there" is returned unchanged.
Expected<bool> Exists(const fs::FileReader& disk, const std::string& path) {
  // The link itself is examined, so a dangling link counts as present.
  const Expected<fs::FileInfo> info = fs::LstatAt(disk, path);
  if (info) return true;
  if (IsNotExist(info.error())) return false;
  return Fail(info.error());
}

}  // namespace

Status RequireRealDir(const fs::FileReader& disk, std::string_view label, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, fs::LstatAt(disk, path), "");
  // Links are tested first to get their own message; otherwise they would be reported as "not a
  // directory".
  if (info.type == fs::FileType::kSymlink) return Fail(LabelledPathIsLink(label, path));
  if (info.type != fs::FileType::kDirectory) return Fail(LabelledPathNotDir(label, path));
  return Ok();
}

Status CheckRepository(const Context& ctx, process::ProcessLauncher& launcher,
                       const fs::FileReader& disk, std::string_view dir) {
  VORN_TRY(RequireRealDir(disk, "module directory", dir), "");
  const std::string git_dir = gosem::Join({dir, ".git"});
  const Expected<fs::FileInfo> git = fs::LstatAt(disk, git_dir);
  if (!git) {
    if (IsNotExist(git.error())) return Fail(NotAGitRepository(dir));
    return Fail(git.error());
  }
  if (git->type != fs::FileType::kDirectory) return Fail(GitDirNotDirectory(dir));

  // Git reads shared data from wherever commondir points, and config.worktree can hold settings
  // that a listing of .git/config would not show.
  for (const std::string_view name : {"commondir", "config.worktree"}) {
    VORN_ASSIGN_OR_RETURN(const bool present, Exists(disk, gosem::Join({git_dir, name})), "");
    if (present) return Fail(GitFileNotAllowed(dir, name));
  }

  const std::string config = gosem::Join({git_dir, "config"});
  const Expected<fs::FileInfo> config_info = fs::LstatAt(disk, config);
  if (!config_info) return Fail(GitConfigUnreadable(dir, config_info.error()));
  if (config_info->type != fs::FileType::kRegular) return Fail(GitConfigNotRegular(dir));
  // Only this file is listed, so an entry reported below is the repository's own and not one from
  // the user's settings.
  const Expected<std::vector<ConfigEntry>> own =
      GitConfigList(ctx, launcher, {"--file", config});
  if (!own) return Fail(GitConfigListFailed(dir, own.error()));
  for (const ConfigEntry& entry : *own) {
    if (ForbiddenConfig(entry.key, entry.value)) return Fail(ForbiddenGitSetting(dir, entry.key));
  }

  VORN_ASSIGN_OR_RETURN(const bool attributes,
                        Exists(disk, gosem::Join({git_dir, "info", "attributes"})), "");
  if (!attributes) return Ok();
  // Attributes can assign a filter that is defined in any configuration file, so the full
  // configuration is listed this time. A user's own "filter.lfs.clean", for example, is enough to
  // refuse the checkout.
  VORN_ASSIGN_OR_RETURN(const std::vector<ConfigEntry> effective,
                        GitConfigList(ctx, launcher, {}), "");
  for (const ConfigEntry& entry : effective) {
    if (entry.key.starts_with("filter.")) return Fail(AttributesWithFilters(dir, entry.key));
  }
  return Ok();
}

}  // namespace vorn::modulesc
