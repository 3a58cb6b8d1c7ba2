#pragma once
// The texts of workspace modules that users see: declarations, discovery, the Git fetch and
// its checks, module and project path rules, the workspace file, file copies and
// modules:sync. Causes are wrapped Go-style ("what failed: cause"); every text here is built
// only by these functions.

#include <cstdint>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::modulesc {

/// True when the file-status error says that nothing is there (ENOENT), as Go's
/// os.IsNotExist: a path through a file (ENOTDIR) is another failure.
bool IsNotExist(const Error& error);

// ---- declarations (kInvalidArgument) ------------------------------------------------------

/// "unsupported pull type %q".
Error UnsupportedPullType(std::string_view type);
/// "invalid --name %q".
Error InvalidModuleName(std::string_view name);
/// "--from is required".
Error FromRequired();
/// "only one of --tag, --branch, and --commit may be used".
Error OneRevisionOnly();
/// "--type=blank does not accept --from, --tag, --branch, or --commit".
Error BlankTakesNoSource();
/// "module %q is declared more than once".
Error DeclaredTwice(std::string_view alias);
/// "--from and --to are required".
Error CopyEndsRequired();
/// "invalid --replace %q; expected old=>new".
Error InvalidReplace(std::string_view replacement);
/// "replacement source must not be empty".
Error EmptyReplacementSource();
/// "modules:sync accepts no arguments".
Error SyncTakesNoArguments();

// ---- discovery ----------------------------------------------------------------------------

/// "module jobs must be greater than zero" (kInvalidArgument).
Error JobsNotPositive();
/// "invalid skipped module alias" (kInvalidArgument).
Error InvalidSkippedAlias();
/// "module %q: required script _module_main.vorn: %w".
Error ModuleManifestMissing(std::string_view alias, const Error& cause);
/// "%s module directory %q does not exist" (kNotFound): `kind` is "blank" or "frozen", `shown`
/// the directory as ".vorn/modules/ALIAS".
Error ModuleDirMissing(std::string_view kind, std::string_view shown);
/// "%s module path %q is not a directory" (kFailedPrecondition).
Error ModulePathNotDir(std::string_view kind, std::string_view shown);

// ---- the Git fetch ------------------------------------------------------------------------

/// "repository URL %q is not allowed" (kInvalidArgument).
Error RepositoryUrlNotAllowed(std::string_view url);
/// "repository URL %q is not allowed: use https://, ssh:// or user@host:path"
/// (kInvalidArgument).
Error RepositoryUrlForm(std::string_view url);
/// "reference %q is not allowed" (kInvalidArgument).
Error ReferenceNotAllowed(std::string_view ref);
/// "module directory %q must not be a symlink" (kFailedPrecondition).
Error ModuleDirIsLink(std::string_view dir);
/// "%s is not a Git repository" (kFailedPrecondition).
Error NotAGitRepository(std::string_view dir);
/// "origin is %q, expected %q" (kFailedPrecondition).
Error OriginMismatch(std::string_view found, std::string_view expected);
/// "resolve origin default branch: %w".
Error DefaultBranchUnresolved(const Error& cause);
/// "git %s: %w: %s": the caller's arguments joined by spaces, the run's error, the output
/// without surrounding white space. The code is the cause's.
Error GitFailed(std::string_view args, const Error& cause, std::string_view output);
/// "module %q: warning: repository has local changes; skipping fetch and checkout\n".
std::string LocalChangesWarning(std::string_view alias);
/// "module %q: warning: branch %q has commits that are not on origin; checking it out
/// without updating\n".
std::string DivergedBranchWarning(std::string_view alias, std::string_view branch);

// ---- checks of a module checkout (kFailedPrecondition unless a cause is wrapped) ----------

/// "%s %s must not be a symlink" (label, path).
Error LabelledPathIsLink(std::string_view label, std::string_view path);
/// "%s %s is not a directory" (label, path).
Error LabelledPathNotDir(std::string_view label, std::string_view path);
/// "%s: .git must be a directory, not a symlink or gitdir file".
Error GitDirNotDirectory(std::string_view dir);
/// "%s: .git/%s is not allowed in a module".
Error GitFileNotAllowed(std::string_view dir, std::string_view name);
/// "%s: read .git/config: %w".
Error GitConfigUnreadable(std::string_view dir, const Error& cause);
/// "%s: .git/config must be a regular file".
Error GitConfigNotRegular(std::string_view dir);
/// "%s: %w": the listing of a checkout's configuration failed.
Error GitConfigListFailed(std::string_view dir, const Error& cause);
/// "%s: .git/config sets %q, which can run programs or redirect Git; remove it before
/// updating the module".
Error ForbiddenGitSetting(std::string_view dir, std::string_view key);
/// "%s: .git/info/attributes is not allowed while Git filters (%q) are configured".
Error AttributesWithFilters(std::string_view dir, std::string_view key);

// ---- module and project paths (kInvalidArgument) ------------------------------------------

/// "absolute module path is not allowed".
Error AbsoluteModulePath();
/// "module path %q escapes module".
Error ModulePathEscapes(std::string_view path);
/// "module path %q follows a symlink outside module".
Error ModulePathLeavesThroughLink(std::string_view path);
/// "absolute output path %q is not allowed".
Error AbsoluteOutputPath(std::string_view path);
/// "application path %q must not be a symlink".
Error ApplicationPathIsLink(std::string_view path);
/// "output path %q escapes application path".
Error OutputPathEscapes(std::string_view path);
/// "output path %q follows a symlink outside application path".
Error OutputPathLeavesThroughLink(std::string_view path);

// ---- the workspace file -------------------------------------------------------------------

/// "unsupported workspace version %d" (kInvalidArgument).
Error UnsupportedWorkspaceVersion(int64_t version);
/// "application root is not declared as a project in the workspace" (kNotFound).
Error RootNotInWorkspace();
/// "module %q has no _module_main.vorn" (kNotFound).
Error WorkspaceModuleWithoutManifest(std::string_view alias);
/// "path must be a non-empty relative path" (kInvalidArgument).
Error WorkspacePathNotRelative();
/// "path %q escapes the workspace" (kInvalidArgument).
Error WorkspacePathEscapes(std::string_view path);
/// "path %q escapes the workspace through a symlink" (kInvalidArgument).
Error WorkspacePathLeavesThroughLink(std::string_view path);

}  // namespace vorn::modulesc
