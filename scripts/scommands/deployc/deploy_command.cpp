#include "scripts/scommands/deployc/deploy_command.h"

#include <sys/stat.h>

#include <utility>

#include <re2/re2.h>

#include "app/terminal/errors.h"
#include "platform/base/no_destructor.h"
#include "platform/base/process_env.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/deployc/local_path.h"
#include "scripts/scommands/deployc/ssh_transport.h"

namespace vorn::deployc {

namespace {
constexpr std::size_t kMaxCaptureBytes = 4096;
}  // namespace

bool StdinIsInteractive() {
  if (const std::optional<std::string> ci = LookupProcessEnv("CI"); ci && !ci->empty()) {
    return false;
  }
  struct stat info {};
  if (::fstat(0, &info) != 0) return false;
  return S_ISCHR(info.st_mode);
}

Expected<bool> SkipProductionBackup(const std::optional<std::string>& env, bool skip_option,
                                    bool host_skip) {
  bool from_env = false;
  if (env) {
    const std::string_view value = gosem::TrimSpace(*env);
    if (!value.empty()) {
      Expected<bool> parsed = gosem::ParseBool(value);
      if (!parsed) return FailInvalid("VORN_DEPLOY_SKIP_BACKUP must be a boolean");
      from_env = *parsed;
    }
  }
  return from_env || skip_option || host_skip;
}

Status AttemptRollback(const Context& ctx, CommandRunner& runner, ByteWriter* out,
                       const fs::FileReader& disk, std::string_view image,
                       const DeployCredentials& credentials, std::string_view capture_file,
                       const PlanStep& failed_step) {
  static const NoDestructor<RE2> kImageID(R"(^sha256:[a-f0-9]{64}$)");
  Expected<std::string> captured = disk.ReadFile(fs::DiskName(capture_file), kMaxCaptureBytes);
  if (!captured) return Fail(Wrapf(captured.error(), "read captured previous application image"));
  const std::string_view id = gosem::TrimSpace(*captured);
  if (id.empty()) return FailInvalid("no previous application image was captured (first deployment?)");
  if (!RE2::FullMatch(re2::StringPiece(id.data(), id.size()), *kImageID)) {
    return FailInvalid("captured previous application image has an unexpected shape");
  }
  if (out != nullptr) VORN_TRY(out->Write("Rolling back to the previous application image...\n"), "");
  VORN_TRY(RunPlanStep(ctx, runner, out,
                       PlanStep{.Description = "Restore previous application image tag",
                                .Command = SSHCommand({"docker", "tag", std::string(id),
                                                       std::string(image)},
                                                      credentials)}),
           "");
  return RunPlanStep(ctx, runner, out, failed_step);
}

Error RollbackOutcome(const Error& step_error, const Status& rollback) {
  if (rollback) {
    return Error::WithCause(
        step_error.message() + " (the previous application version was automatically restored)",
        step_error);
  }
  return Error::WithCause(step_error.message() + " (automatic rollback also failed: " +
                              rollback.error().message() +
                              "; run `vorn remote:restore` to recover manually)",
                          step_error);
}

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
