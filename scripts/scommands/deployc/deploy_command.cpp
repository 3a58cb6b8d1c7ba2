#include "scripts/scommands/deployc/deploy_command.h"

#include <utility>

#include "app/terminal/errors.h"
#include "scripts/scommands/deployc/local_path.h"

namespace vorn::deployc {

terminal::OptionFields<DeployOptions> DeployCommand::DescribeOptions() {
  return terminal::OptionFields<DeployOptions>()
      .Option("Check", &DeployOptions::Check, "check",
              "validate SSH and remote Docker without deploying")
      .Option("SecretsArchive", &DeployOptions::SecretsArchive, "secrets-archive",
              "encrypted runtime and operator archive for a deployment without stage profiles")
      .Option("StageArchive", &DeployOptions::StageArchive, "stage-archive",
              "encrypted archive containing the stage runtime env (required with --stage)")
      .Option("Stage", &DeployOptions::Stage, "stage",
              "validate isolation against herd/deploy.json stage profiles")
      .Option("Scope", &DeployOptions::Scope, "scope",
              "deployment scope (normally the public domain)")
      .Option("EnvFile", &DeployOptions::EnvFile, "env-file",
              "local runtime values file (default: env/deploy.env, or the legacy .deploy.env)")
      .Option("Restart", &DeployOptions::Restart, "restart",
              "restart policy applied to every service")
      .Option("Envs", &DeployOptions::Envs, "envs", "add:env declarations")
      .Option("Compose", &DeployOptions::Compose, "compose", "add:service declarations")
      .Option("Script", &DeployOptions::Script, "script", "allowlisted deployment actions")
      .Option("NonInteractive", &DeployOptions::NonInteractive, "non-interactive",
              "fail rather than prompt for missing runtime values")
      .Option("WriteEnv", &DeployOptions::WriteEnv, "write-env",
              "persist prompted runtime values to --env-file")
      .Option("SkipBackup", &DeployOptions::SkipBackup, "skip-backup",
              "skip the automatic production backup");
}

DeployCommand::DeployCommand(const fs::FileReader& disk, std::string restart)
    : CommandBase(DeployOptions{.Restart = std::move(restart)}), disk_(&disk) {}

Status DeployCommand::BeforeDecode(terminal::ArgDecoder&, const terminal::WrittenOptions&) {
  // The decoder set both from their environment variables when it declared them.
  options().StageArchive.clear();
  options().Stage.clear();
  return Ok();
}

Status DeployCommand::Validate() {
  const DeployOptions& o = options();
  VORN_ASSIGN_OR_RETURN(DeploymentSpec spec,
                        ParseDeploymentSpec(*disk_, o.Scope, o.Restart, o.Envs, o.Compose,
                                            o.Script),
                        "");
  if (!o.EnvFile.empty()) VORN_TRY(ValidateLocalPath(*disk_, o.EnvFile), "--env-file");
  if (!o.StageArchive.empty() && o.Stage.empty()) {
    return FailInvalid("--stage-archive requires --stage");
  }
  if (!o.Stage.empty() && o.StageArchive.empty()) {
    return FailInvalid("--stage requires an encrypted --stage-archive");
  }
  if (!o.SecretsArchive.empty()) {
    if (!o.Stage.empty() || !o.StageArchive.empty() || o.EnvFile.empty()) {
      return FailInvalid(
          "--secrets-archive requires --env-file and cannot be combined with stage flags");
    }
    VORN_TRY(ValidateLocalPath(*disk_, o.SecretsArchive), "");
  }
  spec_ = std::make_shared<const DeploymentSpec>(std::move(spec));
  return Ok();
}

Status DeployCommand::Run(const Context&) {
  return Fail(terminal::NotInThisBuild(kInfo.name));
}

}  // namespace vorn::deployc
