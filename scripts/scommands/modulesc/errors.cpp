/*
 * Turns the failures of the module commands into Error values with a fixed text and code, and the
 * two warnings into plain strings. Invalid and Precondition choose the code for texts built here
 * alone; the kNotFound errors name theirs directly. Where another error is the reason, Error::Wrap
 * or Error::WithCause takes it along, so that callers can still reach it. The functions keep no
 * state and decide nothing: the caller has already made the check and picks the function that
 * fits.
 */
#include "scripts/scommands/modulesc/errors.h"

#include <cerrno>
#include <string>

#include <fmt/core.h>

#include "platform/confined/errors.h"
#include "platform/gosem/strconv.h"

namespace vorn::modulesc {
namespace {

using gosem::Quote;

// For input that is wrong whatever the disk or the repository holds, such as a bad option, URL or
// path. The message is taken by value and moved on, so a temporary from fmt::format isn't copied.
Error Invalid(std::string message) {
  return Error(std::move(message), ErrorCode::kInvalidArgument);
}

// For input that may be well formed while the state found on disk or in the checkout forbids going
// on, such as a symlink or a foreign origin.
Error Precondition(std::string message) {
  return Error(std::move(message), ErrorCode::kFailedPrecondition);
}

}  // namespace

// Registry::Pull clones when this is true for the module directory, so a wider test would start a
// clone after, say, a permission failure. Only ENOENT counts.
bool IsNotExist(const Error& error) { return confined::ErrnoOf(error) == ENOENT; }

Error UnsupportedPullType(std::string_view type) {
  return Invalid("unsupported pull type " + Quote(type));
}
Error InvalidModuleName(std::string_view name) { return Invalid("invalid --name " + Quote(name)); }
Error FromRequired() { return Invalid("--from is required"); }
Error OneRevisionOnly() { return Invalid("only one of --tag, --branch, and --commit may be used"); }
Error BlankTakesNoSource() {
  return Invalid("--type=blank does not accept --from, --tag, --branch, or --commit");
}
Error DeclaredTwice(std::string_view alias) {
  return Invalid(fmt::format("module {} is declared more than once", Quote(alias)));
}
Error CopyEndsRequired() { return Invalid("--from and --to are required"); }
Error InvalidReplace(std::string_view replacement) {
  return Invalid(fmt::format("invalid --replace {}; expected old=>new", Quote(replacement)));
}
Error EmptyReplacementSource() { return Invalid("replacement source must not be empty"); }
Error SyncTakesNoArguments() { return Invalid("modules:sync accepts no arguments"); }

Error JobsNotPositive() { return Invalid("module jobs must be greater than zero"); }
Error InvalidSkippedAlias() { return Invalid("invalid skipped module alias"); }
// Wrap puts the cause's text after this one and a colon, so the reader sees both the module and
// why its script could not be used.
Error ModuleManifestMissing(std::string_view alias, const Error& cause) {
  return Error::Wrap(fmt::format("module {}: required script _module_main.vorn", Quote(alias)),
                     cause);
}
// Registry::Pull uses this when the stat reports ENOENT, and ModulePathNotDir when something other
// than a directory is there. With "frozen" and ".vorn/modules/lib" the text is: frozen module
// directory ".vorn/modules/lib" does not exist.
Error ModuleDirMissing(std::string_view kind, std::string_view shown) {
  return Error(fmt::format("{} module directory {} does not exist", kind, Quote(shown)),
               ErrorCode::kNotFound);
}
Error ModulePathNotDir(std::string_view kind, std::string_view shown) {
  return Error(fmt::format("{} module path {} is not a directory", kind, Quote(shown)),
               ErrorCode::kFailedPrecondition);
}

Error RepositoryUrlNotAllowed(std::string_view url) {
  return Invalid(fmt::format("repository URL {} is not allowed", Quote(url)));
}
// Chosen over RepositoryUrlNotAllowed when the text has no forbidden character but matches none of
// the accepted forms, so that listing the forms helps the user.
Error RepositoryUrlForm(std::string_view url) {
  return Invalid(fmt::format(
      "repository URL {} is not allowed: use https://, ssh:// or user@host:path", Quote(url)));
}
Error ReferenceNotAllowed(std::string_view ref) {
  return Invalid(fmt::format("reference {} is not allowed", Quote(ref)));
}
Error ModuleDirIsLink(std::string_view dir) {
  return Precondition(fmt::format("module directory {} must not be a symlink", Quote(dir)));
}
// The directory goes in unquoted, unlike in ModuleDirIsLink. The tests compare whole messages, so
// a change of quoting shows there.
Error NotAGitRepository(std::string_view dir) {
  return Precondition(fmt::format("{} is not a Git repository", dir));
}
// Both parameters have the same type, so swapped arguments would still compile: the URL read from
// the checkout comes first, the declared one second.
Error OriginMismatch(std::string_view found, std::string_view expected) {
  return Precondition(fmt::format("origin is {}, expected {}", Quote(found), Quote(expected)));
}
Error DefaultBranchUnresolved(const Error& cause) {
  return Error::Wrap("resolve origin default branch", cause);
}
// WithCause is used because the output follows the cause's message, whereas Wrap ends with the
// cause. A failed fetch reads "git fetch origin: exit status 1: ..." and the exit status can still
// be taken from the error.
Error GitFailed(std::string_view args, const Error& cause, std::string_view output) {
  return Error::WithCause(fmt::format("git {}: {}: {}", args, cause.message(), output), cause);
}
// The line feed is part of the text because the result is a finished line for the caller's Warn.
// It is no Error: Registry::Pull succeeds after it.
std::string LocalChangesWarning(std::string_view alias) {
  return fmt::format("module {}: warning: repository has local changes; skipping fetch and "
                     "checkout\n",
                     Quote(alias));
}
// Registry::CheckoutBranch warns with this and then does a plain checkout, since resetting the
// branch to origin would drop the local commits from it.
std::string DivergedBranchWarning(std::string_view alias, std::string_view branch) {
  return fmt::format("module {}: warning: branch {} has commits that are not on origin; "
                     "checking it out without updating\n",
                     Quote(alias), Quote(branch));
}

Error LabelledPathIsLink(std::string_view label, std::string_view path) {
  return Precondition(fmt::format("{} {} must not be a symlink", label, path));
}
Error LabelledPathNotDir(std::string_view label, std::string_view path) {
  return Precondition(fmt::format("{} {} is not a directory", label, path));
}
Error GitDirNotDirectory(std::string_view dir) {
  return Precondition(
      fmt::format("{}: .git must be a directory, not a symlink or gitdir file", dir));
}
Error GitFileNotAllowed(std::string_view dir, std::string_view name) {
  return Precondition(fmt::format("{}: .git/{} is not allowed in a module", dir, name));
}
Error GitConfigUnreadable(std::string_view dir, const Error& cause) {
  return Error::Wrap(fmt::format("{}: read .git/config", dir), cause);
}
Error GitConfigNotRegular(std::string_view dir) {
  return Precondition(fmt::format("{}: .git/config must be a regular file", dir));
}
// The directory alone is the context, because the wrapped error already names the Git command that
// failed.
Error GitConfigListFailed(std::string_view dir, const Error& cause) {
  return Error::Wrap(dir, cause);
}
// The key is printed as the caller passes it. The tests expect lower case here, so SshCommand in
// the file appears as "core.sshcommand".
Error ForbiddenGitSetting(std::string_view dir, std::string_view key) {
  return Precondition(fmt::format(
      "{}: .git/config sets {}, which can run programs or redirect Git; remove it before "
      "updating the module",
      dir, Quote(key)));
}
Error AttributesWithFilters(std::string_view dir, std::string_view key) {
  return Precondition(fmt::format(
      "{}: .git/info/attributes is not allowed while Git filters ({}) are configured", dir,
      Quote(key)));
}

Error AbsoluteModulePath() { return Invalid("absolute module path is not allowed"); }
Error ModulePathEscapes(std::string_view path) {
  return Invalid(fmt::format("module path {} escapes module", Quote(path)));
}
Error ModulePathLeavesThroughLink(std::string_view path) {
  return Invalid(fmt::format("module path {} follows a symlink outside module", Quote(path)));
}
Error AbsoluteOutputPath(std::string_view path) {
  return Invalid(fmt::format("absolute output path {} is not allowed", Quote(path)));
}
Error ApplicationPathIsLink(std::string_view path) {
  return Invalid(fmt::format("application path {} must not be a symlink", Quote(path)));
}
Error OutputPathEscapes(std::string_view path) {
  return Invalid(fmt::format("output path {} escapes application path", Quote(path)));
}
Error OutputPathLeavesThroughLink(std::string_view path) {
  return Invalid(
      fmt::format("output path {} follows a symlink outside application path", Quote(path)));
}

Error UnsupportedWorkspaceVersion(int64_t version) {
  return Invalid(fmt::format("unsupported workspace version {}", version));
}
Error RootNotInWorkspace() {
  return Error("application root is not declared as a project in the workspace",
               ErrorCode::kNotFound);
}
// Unlike ModuleManifestMissing this has no underlying error to wrap, so it sets kNotFound itself.
Error WorkspaceModuleWithoutManifest(std::string_view alias) {
  return Error(fmt::format("module {} has no _module_main.vorn", Quote(alias)),
               ErrorCode::kNotFound);
}
// One text serves both the empty and the absolute path, which is why it quotes no value.
Error WorkspacePathNotRelative() { return Invalid("path must be a non-empty relative path"); }
Error WorkspacePathEscapes(std::string_view path) {
  return Invalid(fmt::format("path {} escapes the workspace", Quote(path)));
}
Error WorkspacePathLeavesThroughLink(std::string_view path) {
  return Invalid(fmt::format("path {} escapes the workspace through a symlink", Quote(path)));
}

}  // namespace vorn::modulesc
