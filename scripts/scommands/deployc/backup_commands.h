#pragma once
// remote:backup, remote:backup:verify and remote:restore: a complete, encrypted site backup
// of an existing deployment into a local ".vornbackup" file (with a copy on the host), the
// proof that such a file restores, and its restore onto the deployment, taken from the
// project directory over the shared SSH connection.

#include <memory>
#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/cryptc/prompts.h"
#include "scripts/scommands/deployc/command_runner.h"

namespace vorn::deployc {

struct BackupOptions {
  std::string Scope;
  std::string Out;
};

struct BackupVerifyOptions {
  std::string Scope;
  std::string From;
};

struct RestoreOptions {
  std::string Scope;
  std::string From;
  bool Replace = false;
};

/// The collaborators the three commands are registered with. `out` receives the step lines and
/// the closing line (null: none); `world` (its disk, clock, environment and console) must
/// outlive the commands.
struct BackupCollaborators {
  std::shared_ptr<CommandRunner> runner;
  cryptc::passwordReader password;
  std::shared_ptr<ByteWriter> out;
  const outside::Outside* world = nullptr;
};

/// remote:backup --scope=S [--out=PATH]
class BackupCommand : public terminal::CommandBase<BackupCommand, BackupOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "remote:backup",
      .short_desc = "Create and encrypt a complete remote site backup",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<BackupOptions> DescribeOptions();

  explicit BackupCommand(BackupCollaborators collaborators)
      : collaborators_(std::move(collaborators)) {}

  /// Loads the reduced credentials, opens the shared connection, applies the host
  /// configuration, checks that the deployment exists and takes the backup; prints "Backup
  /// written to %s.\n" (relative to the working directory when it can be). Errors: "resolve
  /// backup working directory: %w", "check remote deployment for backup: %w", "remote
  /// deployment %q does not exist"; the others unchanged. The lock is released before the
  /// connection is closed.
  Status Run(const Context& ctx) override;

 protected:
  /// "--scope must be a lowercase DNS name", "--out: %w", "--out must end with .vornbackup".
  Status Validate() override;

 private:
  BackupCollaborators collaborators_;
};

/// remote:backup:verify --scope=S --from=PATH
class BackupVerifyCommand : public terminal::CommandBase<BackupVerifyCommand, BackupVerifyOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "remote:backup:verify",
      .short_desc = "Verify a backup by restoring it into an isolated database",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<BackupVerifyOptions> DescribeOptions();

  explicit BackupVerifyCommand(BackupCollaborators collaborators)
      : collaborators_(std::move(collaborators)) {}

  /// As remote:backup up to the host configuration, then the verification, which asks for
  /// the password, checks the deployment and takes the lock itself; its errors unchanged.
  Status Run(const Context& ctx) override;

 protected:
  /// "--scope must be a lowercase DNS name", "--from is required", "--from: %w", "--from must
  /// end with .vornbackup".
  Status Validate() override;

 private:
  BackupCollaborators collaborators_;
};

/// remote:restore --scope=S --from=PATH --replace
class RestoreCommand : public terminal::CommandBase<RestoreCommand, RestoreOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "remote:restore",
      .short_desc = "Restore a complete site backup to the remote deployment",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<RestoreOptions> DescribeOptions();

  explicit RestoreCommand(BackupCollaborators collaborators)
      : collaborators_(std::move(collaborators)) {}

  /// As remote:backup:verify, with the restore, which asks for the password, checks the
  /// deployment and takes the lock itself; its errors unchanged.
  Status Run(const Context& ctx) override;

 protected:
  /// As remote:backup:verify, then "--replace is required for restore".
  Status Validate() override;

 private:
  BackupCollaborators collaborators_;
};

}  // namespace vorn::deployc
