#pragma once
// deploy: builds and deploys the application through a restricted declarative plan. Parsing
// reads the options and the three declaration texts (--envs, --compose, --script) into a
// DeploymentSpec and checks the option combinations; nothing touches a host while parsing.

#include <memory>
#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/scommands/deployc/spec.h"

namespace vorn::deployc {

/// The options of deploy, fields in the order of its option table.
struct DeployOptions {
  bool Check = false;
  std::string SecretsArchive;
  std::string StageArchive;  // command line only
  std::string Stage;         // command line only
  std::string Scope;
  std::string EnvFile;
  std::string Restart;
  std::string Envs;
  std::string Compose;
  std::string Script;
  bool NonInteractive = false;
  bool WriteEnv = false;
  bool SkipBackup = false;
};

/// deploy [--scope=S] [--envs=TEXT] [--compose=TEXT] [--script=TEXT] [--env-file=PATH] ...
class DeployCommand : public terminal::CommandBase<DeployCommand, DeployOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "deploy", .short_desc = "Build and deploy through a restricted declarative plan"};
  static terminal::OptionFields<DeployOptions> DescribeOptions();

  /// `disk` (the whole disk, not owned) must outlive the command and its parsed copies: local
  /// paths and the build context are resolved through it. `restart` is the default of
  /// --restart.
  DeployCommand(const fs::FileReader& disk, std::string restart);

  /// The parsed spec; null on the registered value.
  const std::shared_ptr<const DeploymentSpec>& spec() const { return spec_; }

  /// Not part of this build yet: fails with "deploy is not available in this build"
  /// (kUnimplemented).
  Status Run(const Context& ctx) override;

 protected:
  /// Drops what the environment gave --stage-archive and --stage: both are taken from the
  /// command line only.
  Status BeforeDecode(terminal::ArgDecoder& decoder,
                      const terminal::WrittenOptions& written) override;
  /// ParseDeploymentSpec's error unchanged; "--env-file: %w" (ValidateLocalPath); "--stage-
  /// archive requires --stage"; "--stage requires an encrypted --stage-archive"; "--secrets-
  /// archive requires --env-file and cannot be combined with stage flags"; ValidateLocalPath's
  /// error of the secrets archive unchanged. Keeps the spec.
  Status Validate() override;

 private:
  const fs::FileReader* disk_;
  std::shared_ptr<const DeploymentSpec> spec_;
};

}  // namespace vorn::deployc
