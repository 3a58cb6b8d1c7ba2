#pragma once
// deploy: builds and deploys the application through a restricted declarative plan. Parsing
// reads the options and the three declaration texts (--envs, --compose, --script) into a
// DeploymentSpec and checks the option combinations; nothing touches a host while parsing.

#include <memory>
#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/deployc/command_runner.h"
#include "scripts/scommands/deployc/credentials.h"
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

/// Whether runtime values can be asked for: false when the process environment's CI is not
/// empty or standard input cannot be examined, else whether standard input is a character
/// device that is a terminal (not /dev/null).
bool StdinIsInteractive();

/// The backup policy of one run: VORN_DEPLOY_SKIP_BACKUP of the process environment (`env`
/// as given, surrounding white space dropped) must be empty or a boolean, else
/// "VORN_DEPLOY_SKIP_BACKUP must be a boolean" whatever the other two say; the backup is
/// skipped when that value is true, `skip_option` (--skip-backup) or `host_skip` (the host
/// configuration's skipBackup). None of the three cancels another.
[[nodiscard]] Expected<bool> SkipProductionBackup(const std::optional<std::string>& env,
                                                  bool skip_option, bool host_skip);

/// Puts the application image that ran before back under the name `image` and runs
/// `failed_step` once more: the capture file's identifier (white space dropped) must have the
/// form sha256:<64 hex>; prints "Rolling back to the previous application image..." and runs
/// "Restore previous application image tag" (docker tag ID IMAGE) on the host. Errors: "read
/// captured previous application image: %w", "no previous application image was captured
/// (first deployment?)", "captured previous application image has an unexpected shape", the
/// tag step's or the rerun's.
[[nodiscard]] Status AttemptRollback(const Context& ctx, CommandRunner& runner, ByteWriter* out,
                                     const fs::FileReader& disk, std::string_view image,
                                     const DeployCredentials& credentials,
                                     std::string_view capture_file, const PlanStep& failed_step);

/// The error of a failed last step after its rollback was tried: "%w (the previous
/// application version was automatically restored)" when `rollback` succeeded, else "%w
/// (automatic rollback also failed: %v; run `vorn remote:restore` to recover manually)".
Error RollbackOutcome(const Error& step_error, const Status& rollback);

/// What a deploy run reads from, writes to and runs through; set at registration.
struct DeployCollaborators {
  std::shared_ptr<CommandRunner> runner;  // null: the command cannot run
  std::shared_ptr<ByteReader> in;         // answers to runtime value questions
  std::shared_ptr<ByteWriter> out;        // step lines, notices and questions; null: silent
  std::function<bool()> interactive;      // empty: StdinIsInteractive
  /// The disk, environment, random source and console of the run; not owned, required to run.
  const outside::Outside* world = nullptr;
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
  DeployCommand(const fs::FileReader& disk, std::string restart,
                DeployCollaborators collaborators = {});

  /// The parsed spec; null on the registered value.
  const std::shared_ptr<const DeploymentSpec>& spec() const { return spec_; }

  /// Resolves the runtime values (a stage or secrets archive, or the project's runtime file
  /// and the terminal), loads the credentials, opens the shared connection and reads the
  /// host configuration; with --check only tests the host's Docker. Otherwise runs the plan,
  /// takes and verifies the automatic production backup right before the compose file is
  /// uploaded and, when the last step fails, rolls the application image back. On every way
  /// out a stopped application is started, the backup lock released and the capture file,
  /// bundle, connection and stage secrets go, in that order.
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
  [[nodiscard]] Status Deploy(const Context& ctx, const std::string& workdir);

  const fs::FileReader* disk_;
  DeployCollaborators collaborators_;
  std::shared_ptr<const DeploymentSpec> spec_;
};

}  // namespace vorn::deployc
