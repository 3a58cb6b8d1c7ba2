#pragma once
// The deployment plan: every described step of one deploy run (registry logins, build and
// push, the remote directories and owners, the compose file and runtime environment, the
// capture of the running image, the actions), generated and checked whole before anything
// runs. Also the remote deployment layout every remote command shares, the helper container
// (a throw-away root container without network, from a pinned image), and the local checks
// of build contexts and upload sources.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/fs/temp_file.h"
#include "scripts/scommands/deployc/command_runner.h"
#include "scripts/scommands/deployc/compose_bundle.h"
#include "scripts/scommands/deployc/credentials.h"
#include "scripts/scommands/deployc/server_config.h"
#include "scripts/scommands/deployc/spec.h"

namespace vorn::deployc {

/// The helper containers' image when the host configuration names none: busybox 1.37 pinned
/// by its digest, so the host always runs exactly that image.
inline constexpr std::string_view kDefaultHelperImage =
    "busybox:1.37@sha256:bdf57e528e45e4433820e045b29b4597825a1c9e38353532d90a01445013f82e";

/// The deployment root when the credentials name none.
inline constexpr std::string_view kDefaultDeployRoot = "~/deploy";

/// Where one scope's deployment lives on the host. Every path is plain text made of checked
/// parts, written unquoted into remote words so that the remote shell expands a leading "~".
struct RemoteLayout {
  std::string Root;       // RemoteRoot of the credentials, kDefaultDeployRoot when empty
  std::string Site;       // Root/SCOPE: the Compose project directory
  std::string SecretEnv;  // Root/secrets/SCOPE/.env
  std::string SiteEnv;    // Site/.env
  std::string Compose;    // Site/compose.yaml
  std::string DUploads;   // Site/duploads
};

/// The layout of `scope` under the credentials' root.
RemoteLayout DeploymentLayout(const DeployCredentials& credentials, std::string_view scope);

/// A host path as one remote shell word that the shell does not expand, except for a leading
/// "~/": that becomes "$HOME"/ followed by the shell-quoted rest (a quoted "~" would stay a
/// literal directory name); any other path is shell-quoted whole.
std::string QuoteRemotePath(std::string_view path);

/// HelperImage of the credentials, or kDefaultHelperImage when it is empty.
std::string HelperImageOf(const DeployCredentials& credentials);

/// The helper container's words: "docker run --rm --user 0:0 --network none --log-driver
/// none", "--volume" and each mount (HOST:CONTAINER[:ro]) in order, the helper image, then
/// `command`.
std::vector<std::string> HelperWords(const std::vector<std::string>& mounts,
                                     const std::vector<std::string>& command,
                                     const DeployCredentials& credentials);

/// HelperWords joined by single spaces, no word quoted: the caller quotes what needs quoting
/// and passes the text as one remote word.
std::string HelperScript(const std::vector<std::string>& mounts,
                         const std::vector<std::string>& command,
                         const DeployCredentials& credentials);

/// "Set owner of PATH to UID:GID": the helper container with `path` mounted at /vorn-volume
/// running "chown -R -h UID:GID /vorn-volume" (only the owner's UID and GID are used).
PlanStep VolumeOwnerStep(std::string_view path, const VolumeOwner& owner,
                         const DeployCredentials& credentials);

/// "Capture current application image": one remote word "docker image inspect
/// --format='{{.Id}}' 'IMAGE' 2>/dev/null || true" whose standard output goes to
/// `capture_file`, so the file holds the image that carries `image`'s name on the host, or
/// nothing when there is none.
PlanStep CaptureImageIDStep(std::string_view image, std::string_view capture_file,
                            const DeployCredentials& credentials);

/// Called for each entry of a walk with its path relative to the walked directory ("/"
/// separators) and its own facts (a symbolic link is reported, not followed).
using LocalTreeVisitor = std::function<Status(std::string_view rel, const fs::FileInfo& info)>;

/// Visits every entry below the absolute directory `dir` (not `dir` itself) depth first, the
/// entries of each directory in byte order of their names, a directory before its contents;
/// links are not followed. The first failure of a lookup or of `visit` stops the walk and is
/// returned unchanged.
[[nodiscard]] Status WalkLocalTree(const fs::FileReader& disk, std::string_view dir,
                                   const LocalTreeVisitor& visit);

/// Whether the upload `source` (project-relative, "/" separators) below `project_dir` is a
/// directory. Refuses, with `source` as written: "upload source %q: %w" (ValidateLocalPath),
/// "inspect upload source %q: %w" (the lookup, or a directory tree holding "contains symlink
/// %q" or "contains non-regular file %q" with the entry's path as walked), "upload source %q
/// must not be a symlink", "upload source %q must be a regular file or directory". `disk`
/// stands for the whole disk.
[[nodiscard]] Expected<bool> InspectUploadSourceAt(const fs::FileReader& disk,
                                                   std::string_view project_dir,
                                                   std::string_view source);

/// Fails unless `context` (a docker:build context other than ".") is a chain of real
/// directories below the link-resolved `project_dir` holding a regular Dockerfile:
/// ValidateBuildContextPath's and the project's link resolution's errors unchanged, "build
/// context: %w", "build context must contain only real directories", "build context requires
/// a regular Dockerfile".
[[nodiscard]] Status ValidateBuildContext(const fs::FileReader& disk,
                                          std::string_view project_dir, std::string_view context);

/// One deploy run's steps, its application image and the empty local file the capture step
/// writes into. Move-only; the capture file goes with the value unless RemoveCaptureFile took
/// it first.
class CommandPlan {
 public:
  std::vector<PlanStep> Steps;
  std::string Image;        // the docker:build action's image
  std::string CaptureFile;  // absolute, "vorn-deploy-previous-image-*" (0600)

  /// Removes the capture file; reports nothing.
  void RemoveCaptureFile();

 private:
  friend Expected<CommandPlan> GenerateCommandPlanAt(const LocalTemp& temp,
                                                     const DeploymentSpec& spec,
                                                     const DeploymentBundle& bundle,
                                                     std::string_view project_dir,
                                                     const DeployCredentials& credentials);
  std::unique_ptr<fs::TempFile> capture_;
};

/// The whole plan of `spec`, after its checks in this order (the first failure returns with no
/// plan and no capture file): ValidateSpec's error unchanged; "generated Compose and
/// environment files are required"; ValidateBuildContext of a context other than ".";
/// RegistryHostForImage's error; "VORN_DEPLOY_REGISTRY_HOST %q does not match image registry
/// %q"; "validated deployment credentials are required"; InspectUploadSourceAt of every
/// upload. Then the capture file in `temp` ("create previous image capture file: %w") and the
/// steps; an action the plan has no step for fails with "unsupported planned action %s".
/// `temp.disk` stands for the whole disk; the registry password appears only as the standard
/// input of the two logins.
[[nodiscard]] Expected<CommandPlan> GenerateCommandPlanAt(const LocalTemp& temp,
                                                          const DeploymentSpec& spec,
                                                          const DeploymentBundle& bundle,
                                                          std::string_view project_dir,
                                                          const DeployCredentials& credentials);

}  // namespace vorn::deployc
