// The fetch step of module discovery: modules resolved by the workspace file are used in
// place, blank and frozen modules are checked on disk, and a Git module is cloned or fetched
// and checked out at its declared revision under the rules of fetch_rules.h, with every Git
// command run through git.h and every existing checkout checked before Git works in it.

#include <string>

#include "app/terminal/working_dir.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/fetch_rules.h"
#include "scripts/scommands/modulesc/git.h"
#include "scripts/scommands/modulesc/options.h"
#include "scripts/scommands/modulesc/paths.h"
#include "scripts/scommands/modulesc/pull_all.h"
#include "scripts/scommands/modulesc/registry.h"
#include "scripts/scommands/modulesc/repository_check.h"
#include "scripts/scommon/gitauth/auth.h"

namespace vorn::modulesc {
namespace {

constexpr std::string_view kOriginBranchPrefix = "refs/remotes/origin/";

}  // namespace

Status Registry::PullAll(const Context& ctx) {
  return modulesc::PullAll(
      ctx, pulls_, Jobs, [this](const Context& c, const PullSpec& spec) { return Pull(c, spec); });
}

Status Registry::Pull(const Context& parent, const PullSpec& spec) {
  const Context ctx = WithSyncTarget(parent, spec.From);
  if (!spec.resolvedDir.empty()) return Ok();
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  if (spec.Type == "blank" || frozen_) {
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

  VORN_TRY(ValidateRepositoryUrl(spec.From), "");
  if (const gitauth::Auth* auth = SyncAuthFrom(ctx)) VORN_TRY(auth->ValidateTarget(spec.From), "");
  for (const std::string* ref : {&spec.Tag, &spec.Branch, &spec.Commit}) {
    VORN_TRY(CheckRefName(*ref), "");
  }
  VORN_ASSIGN_OR_RETURN(const std::string dir, ModuleDir(*disk, spec.Name), "");
  const Expected<fs::FileInfo> existing = fs::LstatAt(*disk, dir);
  if (existing) {
    VORN_TRY(CheckRepository(ctx, launcher(), *disk, dir), "");
    const Expected<std::string> work_tree =
        GitOutput(ctx, launcher(), dir, {"rev-parse", "--is-inside-work-tree"});
    if (!work_tree || gosem::TrimSpace(*work_tree) != "true") {
      return Fail(NotAGitRepository(dir));
    }
    VORN_ASSIGN_OR_RETURN(const std::string changes,
                          GitOutput(ctx, launcher(), dir,
                                    {"status", "--porcelain", "--ignore-submodules=all"}),
                          "");
    if (!gosem::TrimSpace(changes).empty()) {
      // A checkout with local changes is left exactly as it is.
      Warn(LocalChangesWarning(spec.Name));
      return Ok();
    }
    VORN_ASSIGN_OR_RETURN(const std::string origin,
                          GitOutput(ctx, launcher(), dir, {"remote", "get-url", "origin"}), "");
    if (gosem::TrimSpace(origin) != spec.From) {
      return Fail(OriginMismatch(gosem::TrimSpace(origin), spec.From));
    }
  } else if (IsNotExist(existing.error())) {
    // The parent is made through the disk: the module directory root need not exist yet.
    VORN_TRY(disk->MakeDirs(fs::DiskName(gosem::Dir(dir)), 0755), "");
    VORN_TRY(RunGit(ctx, launcher(), "", {"clone", "--", spec.From, dir}), "");
  } else {
    return Fail(existing.error());
  }
  VORN_TRY(CheckRepository(ctx, launcher(), *disk, dir), "");
  VORN_TRY(RunGit(ctx, launcher(), dir, {"fetch", "--prune", "--tags", "origin"}), "");
  VORN_TRY(CheckRepository(ctx, launcher(), *disk, dir), "");
  return CheckOutRevision(ctx, dir, spec);
}

Status Registry::CheckOutRevision(const Context& ctx, const std::string& dir,
                                  const PullSpec& spec) {
  if (!spec.Branch.empty()) return CheckoutBranch(ctx, dir, spec.Name, spec.Branch);
  if (!spec.Tag.empty()) {
    return RunGit(ctx, launcher(), dir, {"checkout", "--detach", "refs/tags/" + spec.Tag});
  }
  if (!spec.Commit.empty()) {
    return RunGit(ctx, launcher(), dir, {"checkout", "--detach", spec.Commit});
  }
  const Expected<std::string> head =
      GitOutput(ctx, launcher(), dir, {"symbolic-ref", "refs/remotes/origin/HEAD"});
  if (!head) return Fail(DefaultBranchUnresolved(head.error()));
  std::string_view branch = gosem::TrimSpace(*head);
  if (branch.starts_with(kOriginBranchPrefix)) branch.remove_prefix(kOriginBranchPrefix.size());
  return CheckoutBranch(ctx, dir, spec.Name, branch);
}

Expected<std::string> Registry::ModuleDir(const fs::FileReader& disk,
                                          std::string_view alias) const {
  if (dir_.empty()) {
    return ConfinedPath(disk, Root, std::string(kDefaultModulesDir) + "/" + std::string(alias));
  }
  // The override is the user's own directory, not confined to the project.
  const Expected<fs::FileInfo> info = fs::LstatAt(disk, dir_);
  if (info && info->type == fs::FileType::kSymlink) return Fail(ModuleDirIsLink(dir_));
  return gosem::Join({std::string_view(dir_), alias});
}

Status Registry::CheckoutBranch(const Context& ctx, const std::string& dir, std::string_view alias,
                                std::string_view branch) {
  VORN_TRY(CheckRefName(branch), "");
  const std::string name(branch);
  const bool local =
      RunGit(ctx, launcher(), dir, {"show-ref", "--verify", "--quiet", "refs/heads/" + name})
          .has_value();
  if (local && !RunGit(ctx, launcher(), dir,
                       {"merge-base", "--is-ancestor", "refs/heads/" + name,
                        std::string(kOriginBranchPrefix) + name})
                    .has_value()) {
    Warn(DivergedBranchWarning(alias, branch));
    return RunGit(ctx, launcher(), dir, {"checkout", name});
  }
  return RunGit(ctx, launcher(), dir, {"checkout", "--track", "-B", name, "origin/" + name});
}

}  // namespace vorn::modulesc
