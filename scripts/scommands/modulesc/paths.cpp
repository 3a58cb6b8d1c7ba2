#include "scripts/scommands/modulesc/paths.h"

#include "platform/fs/confine.h"
#include "platform/gosem/path.h"
#include "scripts/scommands/modulesc/errors.h"

namespace vorn::modulesc {
namespace {

// The cause of a refusal by fs::Confine, or nullopt for a lookup's own error.
std::optional<fs::ConfineCause> Refused(const Error& error) {
  const fs::ConfineDetail* detail = error.As<fs::ConfineDetail>();
  if (detail == nullptr || detail->cause == fs::ConfineCause::kTooManyLinks) return std::nullopt;
  return detail->cause;
}

}  // namespace

Expected<std::string> ModuleSourcePath(const fs::FileReader& disk, std::string_view module_dir,
                                       std::string_view path) {
  if (gosem::IsAbs(path)) return Fail(AbsoluteModulePath());
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot root,
                        fs::ConfinedRoot::ResolveExisting(disk, module_dir), "");
  Expected<std::string> target = fs::Confine(
      disk, root, path, fs::ConfineRules{.links = fs::ConfineRules::Links::kExistingTarget});
  if (target) return target;
  const std::optional<fs::ConfineCause> cause = Refused(target.error());
  if (!cause) return Fail(target.error());
  if (*cause == fs::ConfineCause::kClimbsOut) return Fail(ModulePathEscapes(path));
  return Fail(ModulePathLeavesThroughLink(path));
}

Expected<std::string> ConfinedPath(const fs::FileReader& disk, std::string_view root,
                                   std::string_view path) {
  if (gosem::IsAbs(path)) return Fail(AbsoluteOutputPath(path));
  // A root that does not exist yet is fine; only a root that is itself a link is refused, and
  // links on the way are judged against the root as given.
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot base, fs::ConfinedRoot::AsGiven(root), "");
  Expected<std::string> target =
      fs::Confine(disk, base, path,
                  fs::ConfineRules{.links = fs::ConfineRules::Links::kEachLink,
                                   .root_not_link = true,
                                   .links_against_given = true});
  if (target) return target;
  const std::optional<fs::ConfineCause> cause = Refused(target.error());
  if (!cause) return Fail(target.error());
  switch (*cause) {
    case fs::ConfineCause::kRootIsLink: return Fail(ApplicationPathIsLink(base.given()));
    case fs::ConfineCause::kClimbsOut: return Fail(OutputPathEscapes(path));
    default: return Fail(OutputPathLeavesThroughLink(path));
  }
}

}  // namespace vorn::modulesc
