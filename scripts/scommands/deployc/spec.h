#pragma once
// The --script action language of deploy and the whole deployment spec: the scope, the
// restart policy, the environment declarations, the services and the allow-listed actions,
// parsed and checked together by ParseDeploymentSpec and checked again by ValidateSpec before
// a consumer relies on a spec. Only the build context check of docker:build reads the disk
// (the working directory and the links on the path); every other rule is a text check.
// Failures are kInvalidArgument unless a wrapped cause says otherwise.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/scommands/deployc/declarations.h"

namespace vorn::deployc {

/// The allow-listed actions, one per command word of the --script language.
enum class ActionKind {
  kDockerBuild,                    // docker:build
  kRemoteUpload,                   // remote:upload
  kRemoteDockerComposeUp,          // remote:docker:compose:up
  kRemoteDockerComposeRun,         // remote:docker:compose:run
  kRemoteDockerComposePull,        // remote:docker:compose:pull
  kRemoteDockerComposeRunScript,   // remote:docker:compose:run:script
  kRemoteDockerComposeUpService,   // remote:docker:compose:up:service
  kRemoteDockerComposeStopService, // remote:docker:compose:stop:service
};

/// The command word of `kind`.
std::string_view ActionKindName(ActionKind kind);
/// The kind whose command word is exactly `word`, or nullopt.
std::optional<ActionKind> ParseActionKind(std::string_view word);

/// One line of the action script; the fields its kind takes no option for stay empty.
struct Action {
  ActionKind Kind = ActionKind::kRemoteDockerComposeUp;
  std::string Platform;               // --platform of docker:build
  std::string Context;                // --context of docker:build ("" means ".")
  std::string Image;                  // --image of docker:build and remote:docker:compose:pull
  std::string Service;                // --service of the run actions, --name of up/stop:service
  std::string Wait;                   // --wait of remote:docker:compose:up:service
  std::string Command;                // --command of remote:docker:compose:run
  std::string Source;                 // --source of remote:upload
  std::vector<std::string> Excludes;  // --exclude of remote:upload, split at every comma
  std::string Path;                   // --path of remote:docker:compose:run:script

  friend bool operator==(const Action&, const Action&) = default;
};

/// A server volume as the host configuration resolves it.
struct ResolvedServerVolume {
  std::string Device;
  bool ReadOnly = false;

  friend bool operator==(const ResolvedServerVolume&, const ResolvedServerVolume&) = default;
};

/// One deployment, built only by ParseDeploymentSpec; only ResolvedServerVolumes is filled
/// later, by the server volume resolution.
struct DeploymentSpec {
  std::string Scope;
  std::string Restart;
  std::vector<EnvDeclaration> Envs;
  std::vector<Service> Services;
  std::vector<Action> Actions;
  std::map<std::string, ResolvedServerVolume> ResolvedServerVolumes;

  friend bool operator==(const DeploymentSpec&, const DeploymentSpec&) = default;
};

/// The spec of the deploy options, stopping at the first failure: ValidateScope, the restart
/// policy ("--restart must be one of no, always, on-failure, or unless-stopped"),
/// ParseEnvDeclarations, ParseServiceDeclarations, ParseActions and ValidateSpec, each error
/// unchanged. `disk` stands for the whole disk; it serves the build context check.
[[nodiscard]] Expected<DeploymentSpec> ParseDeploymentSpec(const fs::FileReader& disk,
                                                           std::string_view scope,
                                                           std::string_view restart,
                                                           std::string_view envs,
                                                           std::string_view compose,
                                                           std::string_view script);

/// The actions of the --script text for `services`. Errors: "parse --script: %w", "--script
/// must declare deployment actions", per declaration N "--script line %d: action %q is not
/// allowed" and "--script line %d: %w" (ParseLongOptions, ValidateAction), then
/// ValidateActionOrder's unchanged.
[[nodiscard]] Expected<std::vector<Action>> ParseActions(const fs::FileReader& disk,
                                                         std::string_view text,
                                                         std::span<const Service> services);

/// The values of one action against the declared `services`. Errors: ValidateBuildContextPath's
/// unchanged, "--platform must use OS/ARCH format", "--image must select a declared service
/// image", "--source must be a clean path inside the repository", "--exclude must contain
/// clean source-relative paths", "--exclude paths must be unique", "--service must select a
/// declared service", "--command must be a single safe command name", "--path must be a .vorn
/// file inside duploads", "--name must select a service with a healthcheck and --wait=healthy",
/// "--name must select a declared service".
[[nodiscard]] Status ValidateAction(const fs::FileReader& disk, std::span<const Service> services,
                                    const Action& action);

/// The order rules of an action script. Errors: "--script must start with docker:build and end
/// with remote:docker:compose:up", "--script may contain docker:build only as its first
/// action", "remote:docker:compose:up must be the final action", "each remote:upload must be
/// followed by its script action", "remote:docker:compose:run:script requires a preceding
/// remote:upload", "fixture --path must be inside the uploaded --source",
/// "remote:upload must be followed by remote:docker:compose:run:script".
[[nodiscard]] Status ValidateActionOrder(std::span<const Action> actions);

/// The cleaned form of an upload source, exclude or script path (relative to the repository
/// locally and to duploads on the host); callers require it to equal the path. Refuses an
/// empty path, one starting with "/" or "~", holding a backslash, not clean, leaving its root,
/// or with an element outside ^[A-Za-z0-9][A-Za-z0-9._-]*$ ("upload path %q is not a clean
/// relative path"; callers word their own message).
[[nodiscard]] Expected<std::string> ValidateDUploadRelativePath(std::string_view path);

/// The checks of a whole spec, stopping at the first failure: "deployment spec is required",
/// ValidateScope's, "invalid restart policy", "invalid or duplicate environment declaration
/// %q", "invalid service declaration %q", "duplicate service declaration %q", "service %s has
/// an invalid volume", "service %s has an invalid server volume", "service %s: %w"
/// (ValidateMountTargets), "service %s has an invalid environment mapping", "service %s has
/// an invalid environment value", ValidatePortMapping's, "service %s has an invalid
/// healthcheck: %w", "service %s has an invalid dependency", then ValidateAction's and
/// ValidateActionOrder's unchanged.
[[nodiscard]] Status ValidateSpec(const fs::FileReader& disk, const DeploymentSpec* spec);

/// A docker:build context: ValidateLocalPath's error unchanged, then "--context must be a
/// normalized project-relative directory" unless the path is its own cleaned form and holds
/// none of backslash, carriage return, line feed, NUL, space and ":".
[[nodiscard]] Status ValidateBuildContextPath(const fs::FileReader& disk, std::string_view path);

}  // namespace vorn::deployc
