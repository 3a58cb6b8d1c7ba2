#pragma once
// The deployment's Compose project file, generated line by line from a checked spec (no YAML
// library: every user value is a double-quoted scalar, the names the declaration rules
// restrict are written bare), and the private bundle directory that holds it with the runtime
// environment file .env until the deployment has uploaded both.

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/fs/temp_file.h"
#include "scripts/scommands/deployc/runtime_values.h"
#include "scripts/scommands/deployc/spec.h"

namespace vorn::deployc {

/// The bundle of one deploy run: a "vorn-deploy-*" directory (0700) in the system's temporary
/// directory with compose.yaml and .env (both 0600). Move-only; the directory goes with the
/// value unless Remove took it first.
class DeploymentBundle {
 public:
  std::string Directory;    // absolute
  std::string ComposePath;  // Directory + "/compose.yaml"
  std::string EnvPath;      // Directory + "/.env"

  /// Removes Directory with everything below it; nothing when there is none. Reports
  /// nothing.
  void Remove();

 private:
  friend Expected<DeploymentBundle> MaterializeBundle(fs::FileSystem& disk,
                                                      std::string_view temp_dir,
                                                      const DeploymentSpec& spec,
                                                      const RuntimeValues& values);
  std::unique_ptr<fs::TempDir> directory_;
};

/// The Compose project name of `scope`: every "." replaced by "-".
std::string ComposeProjectName(std::string_view scope);

/// `text` as a YAML double-quoted scalar with the same value (Go's strconv.Quote).
std::string YamlQuote(std::string_view text);

/// Fails unless `source`, a bind source below the deployment root `root` (a local directory,
/// read through `disk`, the whole disk), stays inside the link-resolved root once the links
/// of its existing part are followed. Errors: "deployment root is required",
/// ValidateDeploymentRelativePath's unchanged, "resolve deployment root: %w", "resolve bind
/// source: %w", "bind source %q escapes the deployment root through a symlink".
[[nodiscard]] Status ValidateBindSymlinks(const fs::FileReader& disk, std::string_view root,
                                          std::string_view source);

/// The compose.yaml text of `spec`, after ValidateSpec (its error unchanged) and
/// ValidateBindSymlinks of every bind source against `root` ("service %s: %w"). A mounted
/// server volume without a resolved device fails with "server volume %q has not been
/// resolved".
[[nodiscard]] Expected<std::string> GenerateCompose(const fs::FileReader& disk,
                                                    const DeploymentSpec& spec,
                                                    std::string_view root);

/// Makes the bundle in `temp_dir` (absolute, an existing directory) on `disk`: both texts
/// (GenerateCompose against the bundle directory, MarshalRuntimeValues of spec.Envs) before
/// either file is written. Errors: "create deployment bundle: %w", "write generated Compose
/// file: %w", "write generated runtime environment: %w", the two generators' unchanged; on
/// any failure nothing is left on disk.
[[nodiscard]] Expected<DeploymentBundle> MaterializeBundle(fs::FileSystem& disk,
                                                           std::string_view temp_dir,
                                                           const DeploymentSpec& spec,
                                                           const RuntimeValues& values);

}  // namespace vorn::deployc
