/*
 * Asks the deployment host questions by running small shell scripts over ssh and reading what they
 * print. A script reports an expected condition with a marker word and a zero exit, so a failed
 * run means that the script or the connection broke. The configuration is loaded first, because
 * the home it reports supplies the default root. Mounted volume names are then resolved to real
 * host directories and stored in the spec, and the check of existing Docker volumes compares
 * against those stored devices.
 */
#include "scripts/scommands/deployc/server_config.h"

#include <fmt/format.h>

#include <set>
#include <utility>
#include <vector>

#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "scripts/scommands/deployc/compose_bundle.h"
#include "scripts/scommands/deployc/local_path.h"
#include "scripts/scommands/deployc/ssh_transport.h"

namespace vorn::deployc {
namespace {

// The scripts below spell these marker words out literally instead of formatting them in, so a
// change to a constant must be made in the script text too.
constexpr std::string_view kHomeMarker = "VORN_SERVER_HOME=";
constexpr std::string_view kConfigMissing = "VORN_SERVER_CONFIG_MISSING";
constexpr std::string_view kRootMissing = "VORN_SERVER_ROOT_MISSING";
constexpr std::string_view kVolumeMissing = "VORN_SERVER_VOLUME_MISSING";
constexpr std::string_view kVolumeAbsent = "VORN_SERVER_VOLUME_ABSENT";
// The tilde form is only for RemoteRoot. ResolveServerVolumes puts its root in single quotes,
// where a shell expands no tilde, so it builds the default from the reported home instead.
constexpr std::string_view kDefaultRemoteRoot = "~/deploy";

// Steps, in order, each stopping the script when it fails: a home, the home line, then the
// file: a link is refused, an existing path must be a readable regular file.
constexpr std::string_view kLoadScript =
    "set -e\n"
    "test -n \"$HOME\"\n"
    "printf 'VORN_SERVER_HOME=%s\\n' \"$HOME\"\n"
    "config=\"$HOME/.vorn.server.json\"\n"
    "if [ -L \"$config\" ]; then exit 1; fi\n"
    "if [ -e \"$config\" ]; then\n"
    "  if [ ! -f \"$config\" ]; then exit 1; fi\n"
    "  cat -- \"$config\"\n"
    "else\n"
    "  printf '%s\\n' VORN_SERVER_CONFIG_MISSING\n"
    "fi\n";

// What `docker volume inspect --format '{{json .}}'` tells of a volume.
struct DockerVolume {
  std::string Driver;
  // Lookups treat an option that is not in the map as an empty string.
  std::map<std::string, std::string> Options;
};

// The table is a function-local static, built on first use, so the returned reference stays valid
// for later calls.
const json::Record<DockerVolume>& DockerVolumeJson() {
  static const json::Record<DockerVolume> table =
      json::Fields<DockerVolume>("deployc.dockerVolume")
          .Text("Driver", &DockerVolume::Driver)
          .Map("Options", &DockerVolume::Options);
  return table;
}

// The script is handed over as a single list element, not split into words, so its newlines and
// quoting stay together.
Expected<std::string> RunScript(const Context& ctx, CommandRunner& runner, const LocalTemp& temp,
                                std::string script, const DeployCredentials& credentials) {
  return CaptureRemoteOutput(ctx, runner, temp, SSHCommand({std::move(script)}, credentials));
}

// The distinct server volume names the services mount, in order of first use.
std::vector<std::string> MountedServerVolumes(const DeploymentSpec& spec) {
  std::vector<std::string> names;
  // The set detects repeats while the vector keeps the order: an app mounting media and a worker
  // mounting logs and media give {media, logs}.
  std::set<std::string, std::less<>> seen;
  for (const Service& service : spec.Services) {
    for (const ServerVolumeMount& mount : service.ServerVolumes) {
      if (seen.insert(mount.Name).second) names.push_back(mount.Name);
    }
  }
  return names;
}

std::string JoinSlash(std::string_view base, std::string_view rest) {
  const std::string_view parts[] = {base, rest};
  return gosem::Join(parts);
}

}  // namespace

const json::Record<ServerVolumeDefinition>& ServerVolumeDefinitionJson() {
  static const json::Record<ServerVolumeDefinition> table =
      json::Fields<ServerVolumeDefinition>("deployc.serverVolumeDefinition")
          .Text("path", &ServerVolumeDefinition::Path)
          .Bool("readOnly", &ServerVolumeDefinition::ReadOnly);
  return table;
}

// `home` has no entry here, so a "home" member in the file is ignored like other unknown members
// and cannot replace what the host reported.
const json::Record<ServerConfig>& ServerConfigJson() {
  static const json::Record<ServerConfig> table =
      json::Fields<ServerConfig>("deployc.serverConfig")
          .Text("root", &ServerConfig::Root)
          .Map("volumes", &ServerConfig::Volumes, ServerVolumeDefinitionJson())
          .Text("helperImage", &ServerConfig::HelperImage)
          .Bool("skipBackup", &ServerConfig::SkipBackup);
  return table;
}

// The command is taken by value because its StdoutPath is overwritten here.
Expected<std::string> CaptureRemoteOutput(const Context& ctx, CommandRunner& runner,
                                          const LocalTemp& temp, PlannedCommand command) {
  if (temp.disk == nullptr) return Fail("no local disk for remote output", ErrorCode::kInternal);
  // The file is removed when `output` goes, on every path.
  VORN_ASSIGN_OR_RETURN(fs::TempFile output,
                        fs::TempFile::Create(*temp.disk, fs::DiskName(temp.dir),
                                             "vorn-server-check-"),
                        "");
  // Closes this process's handle before the command writes to the file by name; `output` still
  // owns the name and removes it later.
  VORN_TRY(output.Close(), "");
  // The temporary file's name comes without a leading slash, and the runner needs an absolute
  // path.
  command.StdoutPath = "/" + output.name();
  // A failed run returns here, so partial output of a failed command never reaches the caller.
  VORN_TRY(runner.Run(ctx, command), "");
  // The result is built before `output` is destroyed, so the file still exists while it is read.
  return fs::ReadFileAt(*temp.disk, command.StdoutPath, kMaxRemoteOutputBytes);
}

// The response is the home line followed by either the missing marker or the file's own bytes.
// Splitting at the first newline is enough, whatever the file holds after it.
Expected<ServerConfig> LoadServerConfig(const Context& ctx, CommandRunner& runner,
                                        const LocalTemp& temp, bool required,
                                        const DeployCredentials& credentials) {
  Expected<std::string> output =
      RunScript(ctx, runner, temp, std::string(kLoadScript), credentials);
  if (!output) return Fail(Wrapf(output.error(), "read ~/.vorn.server.json from server"));
  const std::size_t feed = output->find('\n');
  // The marker must stand at offset 0, so a login banner printed ahead of it makes the response
  // invalid instead of being taken for configuration.
  if (feed == std::string::npos || !std::string_view(*output).starts_with(kHomeMarker)) {
    return FailInvalid("invalid response while reading server configuration");
  }
  // For "VORN_SERVER_HOME=/home/deploy\n" the marker is 17 characters and the newline is at 29, so
  // 12 characters are taken: "/home/deploy".
  const std::string home = output->substr(kHomeMarker.size(), feed - kHomeMarker.size());
  if (!ValidAbsoluteServerPath(home)) return FailInvalid("invalid remote home directory");
  // A view into `output`, which lives until the function returns.
  const std::string_view rest = std::string_view(*output).substr(feed + 1);

  ServerConfig config;
  if (gosem::TrimSpace(rest) == kConfigMissing) {
    if (required) return FailInvalid("~/.vorn.server.json is required for --server-volume");
    config.home = home;
    return config;
  }
  // A file that exists but is empty gets here and fails to parse; only an absent file counts as an
  // empty configuration.
  Expected<json::Value> parsed = json::Parse(rest);
  if (!parsed) return Fail(Wrapf(parsed.error(), "parse ~/.vorn.server.json"));
  Expected<ServerConfig> read = ServerConfigJson().Read(*parsed);
  if (!read) return Fail(Wrapf(read.error(), "parse ~/.vorn.server.json"));
  config = *std::move(read);

  if (!config.Root.empty() && !ValidAbsoluteServerPath(config.Root)) {
    return FailInvalid("server configuration root must be a normalized absolute path");
  }
  if (!config.HelperImage.empty() && !ValidDockerImage(config.HelperImage)) {
    return FailInvalid("server configuration helperImage {} is not a valid Docker image",
                       gosem::Quoted(config.HelperImage));
  }
  // Every defined volume is checked, even one that no service mounts, so one bad entry fails the
  // whole load.
  for (const auto& [name, volume] : config.Volumes) {
    if (!ValidServerVolumeName(name)) {
      return FailInvalid("invalid server volume name {}", gosem::Quoted(name));
    }
    // Only the verdict is used. Path keeps its spelling from the file, such as "./media", and is
    // normalized again when it is resolved.
    if (Expected<std::string> source = ValidateServerVolumeSource(volume.Path); !source) {
      return Fail(Wrapf(source.error(), "server volume {}", gosem::Quoted(name)));
    }
  }
  // Set last because the assignment from `read` replaced the whole struct, home included.
  config.home = home;
  return config;
}

Expected<DeployCredentials> ConfigureRemoteRoot(const Context& ctx, CommandRunner& runner,
                                                const LocalTemp& temp,
                                                DeployCredentials credentials) {
  VORN_ASSIGN_OR_RETURN(const ServerConfig config,
                        LoadServerConfig(ctx, runner, temp, false, credentials), "");
  // Both fields are overwritten unconditionally, so a helper image already in the credentials does
  // not survive a configuration that names none.
  credentials.RemoteRoot = config.Root.empty() ? std::string(kDefaultRemoteRoot) : config.Root;
  credentials.HelperImage = config.HelperImage;
  return credentials;
}

Expected<std::string> ValidateServerVolumeSource(std::string_view path) {
  // The explicit length 5 keeps the NUL and what follows it in the set; built from the bare
  // literal, the view would end after the colon and the backslash.
  if (path.empty() || path.starts_with('/') || path.starts_with('~') ||
      path.find_first_of(std::string_view(":\\\0\r\n", 5)) != std::string_view::npos) {
    return FailInvalid("path must be relative to root");
  }
  VORN_ASSIGN_OR_RETURN(std::string relative, ValidateDeploymentRelativePath(path), "");
  if (relative.starts_with("./")) relative.erase(0, 2);
  return relative;
}

Status ResolveServerVolumes(const Context& ctx, CommandRunner& runner, const LocalTemp& temp,
                            DeploymentSpec& spec, const DeployCredentials& credentials,
                            const ServerConfig& config) {
  // Results are gathered here and moved into the spec only after every name has resolved, so an
  // error in the loop leaves the spec's earlier map untouched.
  std::map<std::string, ResolvedServerVolume> resolved;
  for (const std::string& name : MountedServerVolumes(spec)) {
    const auto it = config.Volumes.find(name);
    if (it == config.Volumes.end()) return FailInvalid("unknown server volume: {}", name);
    // Repeated here because a ServerConfig need not come from LoadServerConfig, and because the
    // normalized form is needed for the join.
    Expected<std::string> relative = ValidateServerVolumeSource(it->second.Path);
    if (!relative) return Fail(Wrapf(relative.error(), "server volume {}", gosem::Quoted(name)));
    const std::string root = config.Root.empty() ? JoinSlash(config.home, "deploy") : config.Root;
    const std::string path = JoinSlash(root, *relative);
    // The script prints one marker, or two lines with the real root and the real volume directory.
    // `realpath -e` follows links and fails on a path that does not exist, and `set -e` turns that
    // into a failed run.
    const std::string script = fmt::format(
        "set -e\n"
        "root={}\n"
        "volume={}\n"
        "if [ ! -d \"$root\" ]; then\n"
        "  printf '%s\\n' VORN_SERVER_ROOT_MISSING\n"
        "elif [ ! -d \"$volume\" ]; then\n"
        "  printf '%s\\n' VORN_SERVER_VOLUME_MISSING\n"
        "else\n"
        "  realpath -e -- \"$root\"\n"
        "  realpath -e -- \"$volume\"\n"
        "fi\n",
        gosem::ShellQuote(root), gosem::ShellQuote(path));
    Expected<std::string> output = RunScript(ctx, runner, temp, script, credentials);
    if (!output) {
      return Fail(Wrapf(output.error(), "inspect server volume {}", gosem::Quoted(name)));
    }
    const std::string_view trimmed = gosem::TrimSpace(*output);
    if (trimmed == kRootMissing) {
      return FailInvalid("server root points to missing directory: {}", root);
    }
    if (trimmed == kVolumeMissing) {
      return FailInvalid("server volume {} points to missing directory: {}", gosem::Quoted(name),
                         path);
    }
    std::string_view text = *output;
    // Only one final newline is dropped. Further blank lines then count as lines and fail the test
    // for exactly two.
    if (text.ends_with('\n')) text.remove_suffix(1);
    const std::vector<std::string_view> lines = gosem::SplitString(text, "\n");
    // Containment is tested on the link-free paths, so a link leading out of the root is refused.
    // It is no plain prefix test: "/home/deploy/deployed" is not within "/home/deploy/deploy".
    if (lines.size() != 2 || !ValidAbsoluteServerPath(lines[0]) ||
        !ValidAbsoluteServerPath(lines[1]) || !PathWithin(lines[0], lines[1])) {
      return FailInvalid("server volume {} escapes server root or has an invalid source",
                         gosem::Quoted(name));
    }
    // The path is copied because `lines` points into this iteration's output.
    resolved[name] = ResolvedServerVolume{.Device = std::string(lines[1]),
                                          .ReadOnly = it->second.ReadOnly};
  }
  // Replaces the map, which also drops stale names, and must precede the check below, which looks
  // up its devices in the spec.
  spec.ResolvedServerVolumes = std::move(resolved);
  return CheckExistingServerVolumes(ctx, runner, temp, spec, credentials);
}

Status CheckExistingServerVolumes(const Context& ctx, CommandRunner& runner,
                                  const LocalTemp& temp, const DeploymentSpec& spec,
                                  const DeployCredentials& credentials) {
  const std::string project = ComposeProjectName(spec.Scope);
  for (const std::string& name : MountedServerVolumes(spec)) {
    // Compose's own naming, project and volume joined by an underscore: "shop-example-com_media".
    const std::string volume = project + "_" + name;
    const std::string quoted = gosem::ShellQuote(volume);
    // The first inspect only decides by its exit status whether the volume exists; the second
    // prints it. The braces are doubled for fmt, so the host receives '{{json .}}'.
    const std::string script = fmt::format(
        "if docker volume inspect {0} >/dev/null 2>&1; then docker volume inspect --format "
        "'{{{{json .}}}}' {0}; else printf '%s\\n' VORN_SERVER_VOLUME_ABSENT; fi",
        quoted);
    Expected<std::string> output = RunScript(ctx, runner, temp, script, credentials);
    const auto inspect_failed = [&volume](const Error& cause) {
      return Fail(Wrapf(cause, "inspect existing Docker volume {}", gosem::Quoted(volume)));
    };
    if (!output) return inspect_failed(output.error());
    if (gosem::TrimSpace(*output) == kVolumeAbsent) continue;
    Expected<json::Value> parsed = json::Parse(*output);
    if (!parsed) return inspect_failed(parsed.error());
    // Valid JSON of another kind, such as an array, is reported as a type mismatch before any
    // member is read.
    if (parsed->IfObject() == nullptr) {
      return inspect_failed(json::CannotUnmarshal(json::KindName(parsed->kind()),
                                                  DockerVolumeJson().go_type()));
    }
    Expected<DockerVolume> existing = DockerVolumeJson().Read(*parsed);
    if (!existing) return inspect_failed(existing.error());
    const auto option = [&existing](std::string_view key) -> std::string_view {
      const auto it = existing->Options.find(std::string(key));
      return it == existing->Options.end() ? std::string_view() : std::string_view(it->second);
    };
    const auto resolved = spec.ResolvedServerVolumes.find(name);
    // A name that was never resolved yields an empty device, which is refused below if its Docker
    // volume exists.
    const std::string_view device =
        resolved == spec.ResolvedServerVolumes.end() ? std::string_view() : resolved->second.Device;
    // Docker fixes a volume's options when it is created, so a device changed in the configuration
    // would not reach an existing volume. The device must match the resolved real path character
    // for character.
    if (existing->Driver != "local" || device.empty() || option("device") != device ||
        option("type") != "none" || option("o") != "bind") {
      return FailInvalid(
          "existing Docker volume {} has different bind options; remove it after reviewing its "
          "use",
          gosem::Quoted(volume));
    }
  }
  return Ok();
}

}  // namespace vorn::deployc
