#pragma once
// Stage profiles: the stages a project declares in herd/deploy.json (scope, image, runtime
// values file, encrypted secrets archive and host ports of each), the proof that a stage
// deployment stays inside its stage, and the decryption of a stage's archive into a private
// directory of the project for the length of one command. Each reader of herd/deploy.json
// decodes only the keys it uses, so a wrongly typed value fails only the readers of its key.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/json/record.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/cryptc/prompts.h"
#include "scripts/scommands/deployc/spec.h"

namespace vorn::deployc {

/// The project file of stage profiles and exposures, relative to the project directory.
inline constexpr std::string_view kStageProfilesFile = "herd/deploy.json";

/// One stage of "stages".
struct StageProfile {
  std::string SecretArchive;  // "secret_archive"
  std::string Scope;          // "scope"
  std::string Image;          // "image"
  std::string EnvFile;        // "env_file"
  int64_t AppPort = 0;        // "app_port"
  int64_t DBPort = 0;         // "db_port"
  std::string AppBind;        // "app_bind", carried only
  std::string DBBind;         // "db_bind", carried only
  std::vector<std::string> AppUDPPorts;  // "app_udp_ports": "[IPv4:]host:container" each

  friend bool operator==(const StageProfile&, const StageProfile&) = default;
};

/// One element of "exposes".
struct Exposure {
  std::string Name;      // "name"
  int64_t Port = 0;      // "port"
  std::string Protocol;  // "protocol"

  friend bool operator==(const Exposure&, const Exposure&) = default;
};

/// What the deployment commands read of herd/deploy.json.
struct DeployProfiles {
  std::string Scope;                            // "scope"
  std::map<std::string, StageProfile> Stages;  // "stages", by stage name

  friend bool operator==(const DeployProfiles&, const DeployProfiles&) = default;
};

const json::Record<StageProfile>& StageProfileJson();
const json::Record<Exposure>& ExposureJson();
/// "stages" alone: the stage checks of deploy.
const json::Record<DeployProfiles>& DeployStagesJson();
/// "scope" and "stages": the readers that fall back to the scope of a project without stages.
const json::Record<DeployProfiles>& DeployScopeAndStagesJson();

/// Fails unless the deployment of `spec` for `stage`, with the --env-file and --stage-archive
/// texts as the user wrote them, stays inside its stage as herd/deploy.json of `project_dir`
/// declares it; stages are checked in name order and the first violation is returned (the
/// messages: "read stage profiles: %w", "unknown deployment stage %q", and the stage rules'
/// "stage %s ..." texts). `disk` stands for the whole disk.
[[nodiscard]] Status ValidateStageDeployment(const fs::FileReader& disk,
                                             std::string_view project_dir, std::string_view stage,
                                             std::string_view env_file, const DeploymentSpec& spec,
                                             std::string_view stage_archive);

/// The decrypted content of one stage archive.
struct StageRuntime {
  std::string RuntimeFile;      // the extracted runtime values file
  std::string CredentialsFile;  // env/deploy.local.env of the extracted content
  /// Removes the directory with everything in it; run it exactly once.
  std::function<void()> Cleanup;
};

/// Decrypts `archive` (as the user wrote it, resolved against the running script's working
/// directory) into a fresh "stage-secrets-*" directory (0700) of .tmp/deploy in `project_dir`
/// and returns the runtime file `runtime_file` (relative) inside it. The password is
/// VORN_ENCRYPT_PASSWORD as the script sees it, else `read_password` without confirmation;
/// it is wiped on every path. The decryption runs to its end whatever `ctx` says. Errors:
/// "stage deployment requires an encrypted --stage-archive", "stage archive: %w"
/// (ValidateLocalPath), "stage archive password is empty", "stage secrets directory escapes
/// project", "decrypt stage archive: %w", "stage archive does not contain required runtime
/// file %q"; those of the path resolution, the password reader and the directories
/// unchanged. On failure no directory is left behind.
[[nodiscard]] Expected<StageRuntime> StageRuntimeFromArchive(
    const Context& ctx, const outside::Outside& world, const cryptc::passwordReader& read_password,
    std::string_view project_dir, std::string_view archive, std::string_view runtime_file);

}  // namespace vorn::deployc
