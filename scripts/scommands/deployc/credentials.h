#pragma once
// The record of one deployment host and its local credentials file: the six VORN_DEPLOY_
// keys read from the project's deploy.local.env (or the legacy .deploy.local.env), overlaid
// by an environment lookup, and checked. No message holds a value; the registry password is
// never formatted, printed or placed in an argument vector.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/terminal/arg_decoder.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::deployc {

/// One deployment host. The loaders fill the first fields; the SSH session opener sets
/// SSHControlDir and the host configuration RemoteRoot and HelperImage.
struct DeployCredentials {
  std::string SSHDestination;  // host or user@host
  int64_t SSHPort = 0;         // 1 to 65535; 0: no port option, the client's default
  std::string RemotePath;      // the remote PATH of ssh commands; empty: the login's own
  std::string RemoteRoot;      // the deployment root on the host; empty: "~/deploy"
  std::string HelperImage;     // the helper containers' image; empty: the default
  std::string RegistryHost;    // optional; must equal the application image's registry host
  std::string RegistryUsername;
  std::string RegistryPassword;  // a secret: only ever the standard input of a registry login
  std::string SSHControlDir;     // the connection-sharing socket's directory; empty: off

  friend bool operator==(const DeployCredentials&, const DeployCredentials&) = default;
};

/// An environment lookup: a key's value, nullopt when it is not set (an empty value counts as
/// set).
using EnvLookup = terminal::EnvLookup;

/// The messages of the key rules; they name keys, never values.
inline constexpr std::string_view kSSHDestRequired =
    "VORN_DEPLOY_SSH_DEST is required and must be an SSH host or user@host";
inline constexpr std::string_view kSSHPortRange = "VORN_DEPLOY_SSH_PORT must be between 1 and 65535";
inline constexpr std::string_view kRemotePathInvalid =
    "VORN_DEPLOY_REMOTE_PATH must contain normalized absolute directories";
inline constexpr std::string_view kRegistryHostInvalid = "VORN_DEPLOY_REGISTRY_HOST is invalid";
inline constexpr std::string_view kRegistryUsernameRequired =
    "VORN_DEPLOY_REGISTRY_USERNAME is required";
inline constexpr std::string_view kRegistryPasswordRequired =
    "VORN_DEPLOY_REGISTRY_PASSWORD is required";
inline constexpr std::string_view kImageWithoutRegistry =
    "application image must include an explicit registry host";

/// `directory` joined with the project's local credentials file (envfiles::Kind::DeployLocal):
/// "env/deploy.local.env" when it has an env directory, else ".deploy.local.env".
std::string LocalDeployEnvPath(const fs::FileReader& disk, std::string_view directory);

/// The credentials of the file at `path` (read through `disk`, which stands for the whole
/// disk; a missing file is an empty table) overlaid, key by key in the order SSH_DEST,
/// SSH_PORT, REMOTE_PATH, REGISTRY_HOST, REGISTRY_USERNAME, REGISTRY_PASSWORD, by what
/// `lookup` finds (an empty value found clears the file's). Errors: "read local deployment
/// credentials %q: %w", "parse local deployment credentials %q: %w", "%s may contain only
/// VORN_DEPLOY_* settings" (a key without that prefix), then, in this order, the remote path,
/// port, destination, user name, password and registry host rules.
[[nodiscard]] Expected<DeployCredentials> LoadDeployCredentialsWithLookup(
    const fs::FileReader& disk, std::string_view path, const EnvLookup& lookup);

/// The reduced loader of the remote commands: only SSHDestination and SSHPort, from the file
/// overlaid by `lookup` (the process environment unless told otherwise) for those two keys;
/// the file's other VORN_DEPLOY_ values are ignored. Errors as the full loader's, port before
/// destination.
[[nodiscard]] Expected<DeployCredentials> LoadUploadCredentials(
    const fs::FileReader& disk, std::string_view path, const EnvLookup& lookup = {});

/// The registry host of an image reference: the text before its first "/". Fails with
/// kImageWithoutRegistry when there is no "/" or that text is not RegistryHostValid.
[[nodiscard]] Expected<std::string> RegistryHostForImage(std::string_view image);

/// True for a host without NUL, CR, LF, "/", space and "@", not starting with "-", holding a
/// "." or a ":" or being exactly "localhost".
bool RegistryHostValid(std::string_view host);

/// True for a host or user@host of letters, digits, ".", "_" and "-" that does not start
/// with "-" (an ssh option).
bool ValidSSHDestination(std::string_view destination);

/// True for a normalized absolute server path: ^/[A-Za-z0-9/._-]+$ and its own clean form.
bool ValidAbsoluteServerPath(std::string_view path);

/// The VORN_DEPLOY_REMOTE_PATH rule: empty, or ":"-separated ValidAbsoluteServerPath pieces;
/// else kRemotePathInvalid.
[[nodiscard]] Status ValidateRemotePath(std::string_view remote_path);

}  // namespace vorn::deployc
