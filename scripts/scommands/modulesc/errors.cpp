#include "scripts/scommands/modulesc/errors.h"

#include <cerrno>
#include <string>

#include <fmt/core.h>

#include "platform/confined/errors.h"
#include "platform/gosem/strconv.h"

namespace vorn::modulesc {
namespace {

using gosem::Quote;

Error Invalid(std::string message) {
  return Error(std::move(message), ErrorCode::kInvalidArgument);
}

}  // namespace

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
Error ModuleManifestMissing(std::string_view alias, const Error& cause) {
  return Error::Wrap(fmt::format("module {}: required script _module_main.vorn", Quote(alias)),
                     cause);
}
Error ModuleDirMissing(std::string_view kind, std::string_view shown) {
  return Error(fmt::format("{} module directory {} does not exist", kind, Quote(shown)),
               ErrorCode::kNotFound);
}
Error ModulePathNotDir(std::string_view kind, std::string_view shown) {
  return Error(fmt::format("{} module path {} is not a directory", kind, Quote(shown)),
               ErrorCode::kFailedPrecondition);
}
Error GitFetchNotInThisBuild() {
  return Error("fetching Git modules is not available in this build", ErrorCode::kUnimplemented);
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
Error WorkspaceModuleWithoutManifest(std::string_view alias) {
  return Error(fmt::format("module {} has no _module_main.vorn", Quote(alias)),
               ErrorCode::kNotFound);
}
Error WorkspacePathNotRelative() { return Invalid("path must be a non-empty relative path"); }
Error WorkspacePathEscapes(std::string_view path) {
  return Invalid(fmt::format("path {} escapes the workspace", Quote(path)));
}
Error WorkspacePathLeavesThroughLink(std::string_view path) {
  return Invalid(fmt::format("path {} escapes the workspace through a symlink", Quote(path)));
}

}  // namespace vorn::modulesc
