#pragma once
// The deployment host's own configuration, ~/.vorn.server.json in the SSH user's home: where
// deployments live there, the host directories services may mount by name (server
// volumes), the helper containers' image and the backup policy. Read over SSH by read-only
// scripts, checked, and used to resolve server volumes into real host directories and to
// check the Docker volumes an earlier deployment made from them. Nothing here changes the
// host.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/json/record.h"
#include "scripts/scommands/deployc/command_runner.h"
#include "scripts/scommands/deployc/credentials.h"
#include "scripts/scommands/deployc/spec.h"

namespace vorn::deployc {

/// The most bytes CaptureRemoteOutput reads back of a host command's output.
inline constexpr std::size_t kMaxRemoteOutputBytes = std::size_t{16} << 20;

/// A host directory that services may mount by name.
struct ServerVolumeDefinition {
  std::string Path;  // relative to the server root
  bool ReadOnly = false;

  friend bool operator==(const ServerVolumeDefinition&, const ServerVolumeDefinition&) = default;
};

/// The content of ~/.vorn.server.json, and the home directory the host reported.
struct ServerConfig {
  std::string Root;  // empty: "deploy" in the home directory
  std::map<std::string, ServerVolumeDefinition> Volumes;
  std::string HelperImage;  // empty: the default helper image
  bool SkipBackup = false;
  /// The SSH user's home as the host reports it; set by LoadServerConfig, never read from
  /// the file.
  std::string home;

  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

/// The JSON members of the file: "root", "volumes" ("path", "readOnly"), "helperImage",
/// "skipBackup", matched as Go matches them (exactly, then without regard to case); unknown
/// members are ignored and a member of the wrong type fails.
const json::Record<ServerVolumeDefinition>& ServerVolumeDefinitionJson();
const json::Record<ServerConfig>& ServerConfigJson();

/// Where local temporary files go: `disk` (the whole disk, not owned) and the system's
/// temporary directory `dir` (absolute).
struct LocalTemp {
  fs::FileSystem* disk = nullptr;
  std::string dir;
};

/// Runs `command` through `runner` with its standard output sent to a fresh private
/// "vorn-server-check-*" file in `temp`, and returns what it wrote; the file is removed on
/// every path. Output over kMaxRemoteOutputBytes fails ("read NAME: file too large (over N
/// bytes)"). The errors of the file and of the run are returned unchanged.
[[nodiscard]] Expected<std::string> CaptureRemoteOutput(const Context& ctx, CommandRunner& runner,
                                                        const LocalTemp& temp,
                                                        PlannedCommand command);

/// Reads and checks the host's configuration with one script over ssh. Without the file the
/// configuration is empty (with `home`), unless `required`. Errors: "read ~/.vorn.server.json
/// from server: %w" (also a link, a non-regular or unreadable file), "invalid response while
/// reading server configuration", "invalid remote home directory", "~/.vorn.server.json is
/// required for --server-volume", "parse ~/.vorn.server.json: %w", "server configuration root
/// must be a normalized absolute path", "server configuration helperImage %q is not a valid
/// Docker image", "invalid server volume name %q", "server volume %q: %w".
[[nodiscard]] Expected<ServerConfig> LoadServerConfig(const Context& ctx, CommandRunner& runner,
                                                      const LocalTemp& temp, bool required,
                                                      const DeployCredentials& credentials);

/// `credentials` with RemoteRoot set to the configuration's root ("~/deploy" when it names
/// none) and HelperImage to its helper image (cleared when it names none). LoadServerConfig's
/// errors (the file not required) unchanged.
[[nodiscard]] Expected<DeployCredentials> ConfigureRemoteRoot(const Context& ctx,
                                                              CommandRunner& runner,
                                                              const LocalTemp& temp,
                                                              DeployCredentials credentials);

/// The normalized relative form (no leading "./") of a server volume path. Errors: "path must
/// be relative to root" (empty, starting with "/" or "~", holding ":", backslash, NUL, CR or
/// LF), then ValidateDeploymentRelativePath's unchanged.
[[nodiscard]] Expected<std::string> ValidateServerVolumeSource(std::string_view path);

/// Fills spec.ResolvedServerVolumes with the real host directory of every server volume the
/// services mount (in order of first use; no host script when there is none), then runs
/// CheckExistingServerVolumes. Errors: "unknown server volume: %s", "server volume %q: %w",
/// "inspect server volume %q: %w", "server root points to missing directory: %s", "server
/// volume %q points to missing directory: %s", "server volume %q escapes server root or has
/// an invalid source"; CheckExistingServerVolumes' unchanged.
[[nodiscard]] Status ResolveServerVolumes(const Context& ctx, CommandRunner& runner,
                                          const LocalTemp& temp, DeploymentSpec& spec,
                                          const DeployCredentials& credentials,
                                          const ServerConfig& config);

/// Passes when every server volume's Docker volume (PROJECT_NAME) is absent or a local bind
/// of exactly its resolved device; never removes one. Errors: "inspect existing Docker volume
/// %q: %w", "existing Docker volume %q has different bind options; remove it after reviewing
/// its use".
[[nodiscard]] Status CheckExistingServerVolumes(const Context& ctx, CommandRunner& runner,
                                                const LocalTemp& temp, const DeploymentSpec& spec,
                                                const DeployCredentials& credentials);

}  // namespace vorn::deployc
