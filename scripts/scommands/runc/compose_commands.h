#pragma once
// docker:compose:generate writes the starting Compose file of a project (one application
// image beside one PostgreSQL database); docker:compose runs one action of a fixed vocabulary
// against the project's validated Compose file locally, or against an existing project on a
// server over SSH.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/fs/temp_file.h"
#include "platform/outside/outside.h"

namespace vorn::runc {

/// The options of docker:compose:generate, fields in the order of its option table.
struct ComposeGenerateOptions {
  std::string Image;
  std::int64_t Port = 48550;
  std::string Output = "docker-compose.yml";
  bool Overwrite = false;
  std::string Deployment;
};

/// "--output must be a relative file path inside the current directory" for an empty or
/// absolute path, or one that is "." or climbs out once cleaned.
[[nodiscard]] Status validateComposeOutput(std::string_view output);
/// The first of: "--image is required and must be a Docker image reference", "--port must be
/// between 1 and 65535", validateDeployment's.
[[nodiscard]] Status validateComposeSettings(std::string_view image, std::int64_t port,
                                             std::string_view deployment);
/// The generated file: 33 lines, two spaces per level, values unquoted but where Compose
/// needs quotes.
std::string composeYAML(std::string_view image, std::int64_t port, std::string_view deployment);

class ComposeGenerateCommand
    : public terminal::CommandBase<ComposeGenerateCommand, ComposeGenerateOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "docker:compose:generate",
      .short_desc = "Generate a restricted production Docker Compose file",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ComposeGenerateOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies.
  explicit ComposeGenerateCommand(const outside::Outside& world) : world_(&world) {}

  /// Writes the file (parents made 0755; the file through a temporary file renamed over it,
  /// 0644 less the umask), refusing an existing one without --overwrite.
  Status Run(const Context& ctx) override;

 protected:
  /// validateComposeOutput, then validateComposeSettings; words left over are ignored.
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

/// The options of docker:compose, fields in the order of its option table.
struct ComposeOptions {
  std::string DockerPath = "docker";
  std::string DockerContext;
  std::string SSH;
  std::string File;
  std::string OverrideFile;
  std::string Service;
  std::int64_t StopTimeout = 30;
  std::string Action;
  std::string Deployment;
};

/// No error for an empty value or user@host (letters, digits, "_", "." and "-", each part
/// beginning with a letter or digit); else "--ssh must be user@host".
[[nodiscard]] Status validateDockerSSH(std::string_view ssh);
/// An absolute, clean path with no NUL, CR or LF whose extension is ".yaml", ".yml" or ".json".
bool validRemoteComposePath(std::string_view path);

/// The Compose file `name` of `dir` (the working directory's handle, so that nothing outside
/// it is read) read whole: at most 1048576 bytes; messages name it as `shown`.
[[nodiscard]] Expected<std::string> readComposeFile(const fs::FileReader& dir,
                                                    std::string_view name,
                                                    std::string_view shown);
/// A new private (0600, created exclusively) "vorn-compose-*.yml" in the system's temporary
/// directory (`world`'s TMPDIR, else /tmp) holding `bytes`, closed; removed when the value goes.
[[nodiscard]] Expected<fs::TempFile> writeValidatedComposeFile(const outside::Outside& world,
                                                               std::string_view bytes);

class ComposeCommand : public terminal::CommandBase<ComposeCommand, ComposeOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "docker:compose",
      .short_desc = "Run an allowed action from the generated deployment Compose file",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ComposeOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies.
  explicit ComposeCommand(const outside::Outside& world) : world_(&world) {}

  /// Remote mode: one of --ssh, --file, --override-file or --service given.
  bool Remote() const;
  /// The arguments of the remote docker program ("compose", ...), or the first failure.
  [[nodiscard]] Expected<std::vector<std::string>> remoteArgs() const;

  /// Locally: docker-compose.yml read, validated, copied to a private temporary file that
  /// docker compose runs and that is removed afterwards. Remotely: the remote line over ssh,
  /// within the stop timeout and 300 seconds, for trusted recipes only.
  Status Run(const Context& ctx) override;

 protected:
  /// "unexpected positional arguments"; then remoteArgs in remote mode, else the action and
  /// the deployment name.
  Status Validate() override;

 private:
  [[nodiscard]] Status runLocal(const Context& ctx) const;
  [[nodiscard]] Status runRemote(const Context& ctx) const;

  const outside::Outside* world_;
};

}  // namespace vorn::runc
