/*
 * Checks the options of three commands that create, verify and restore an encrypted site backup,
 * then opens the remote connection and hands the work to a BackupManager. Each Validate() works on
 * the scope and the local path. Each Run() resolves the working directory, has OpenRemote() fill a
 * RemoteSession, builds the manager with ManagerOf() and calls its operation. A SessionCloser
 * declared right after the session ends the connection on every return path, including a failure
 * halfway through OpenRemote().
 */
#include "scripts/scommands/deployc/backup_commands.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "app/terminal/working_dir.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommands/deployc/backup.h"
#include "scripts/scommands/deployc/credentials.h"
#include "scripts/scommands/deployc/declarations.h"
#include "scripts/scommands/deployc/local_path.h"
#include "scripts/scommands/deployc/server_config.h"
#include "scripts/scommands/deployc/ssh_transport.h"

namespace vorn::deployc {
namespace {

// `option` is the bare option name, so a path refused for "out" is reported as "--out: ...". The
// suffix is tested on the last path element alone: "a.vornbackup/x.tar" is refused although its
// directory carries the suffix.
Status CheckBackupPath(const outside::Outside& world, std::string_view option,
                       std::string_view path) {
  if (Status confined = deployc::ValidateLocalPath(world.disk, path); !confined) {
    return Fail(Wrapf(confined.error(), "--{}", option));
  }
  if (!gosem::Base(path).ends_with(kBackupSuffix)) {
    return FailInvalid("--{} must end with {}", option, kBackupSuffix);
  }
  return Ok();
}

// What both commands do before their operation: the credentials of the working directory,
// the shared connection and the host configuration.
struct RemoteSession {
  std::string workdir;
  DeployCredentials credentials;
  // Empty until the connection has been opened; SessionCloser tests for that before calling it.
  SSHSessionCloser close;
};

// Fills the caller's session in place instead of returning a new one, so that after an error the
// caller's SessionCloser still sees whatever had been opened by then.
Status OpenRemote(const Context& ctx, const BackupCollaborators& c, std::string workdir,
                  RemoteSession& session) {
  const outside::Outside& world = *c.world;
  session.workdir = std::move(workdir);
  VORN_ASSIGN_OR_RETURN(
      const DeployCredentials loaded,
      LoadUploadCredentials(world.disk, LocalDeployEnvPath(world.disk, session.workdir)), "");
  VORN_ASSIGN_OR_RETURN(SSHSession opened,
                        OpenSSHSession(ctx, *c.runner, world.disk,
                                       SSHControlBase(world.env.Lookup("TMPDIR")), loaded),
                        "");
  // Must be stored before the next step, which can fail: if ConfigureRemoteRoot() returns an
  // error, the caller's closer finds the function here and ends the connection.
  session.close = std::move(opened.close);
  // Works from the credentials that came back with the opened connection, not from `loaded`; its
  // result is what the commands pass to the manager.
  VORN_ASSIGN_OR_RETURN(
      session.credentials,
      ConfigureRemoteRoot(ctx, *c.runner,
                          LocalTemp{.disk = &world.disk,
                                    .dir = fs::SystemTempDir(world.env.Lookup("TMPDIR"))},
                          opened.credentials),
      "");
  return Ok();
}

// Closes the session's connection when it goes.
struct SessionCloser {
  RemoteSession& session;
  ~SessionCloser() {
    if (session.close) session.close();
  }
};

// The manager borrows the runner, the writer and the world as raw pointers, so it must not outlive
// the collaborators it was built from.
BackupManager ManagerOf(const BackupCollaborators& c, const std::string& workdir) {
  return BackupManager{.runner = c.runner.get(),
                       .password = c.password,
                       .out = c.out.get(),
                       .workingDir = workdir,
                       .world = c.world};
}

}  // namespace

terminal::OptionFields<BackupOptions> BackupCommand::DescribeOptions() {
  return terminal::OptionFields<BackupOptions>()
      .Option("Scope", &BackupOptions::Scope, "scope", "deployment scope")
      .Option("Out", &BackupOptions::Out, "out", "local encrypted backup path");
}

Status BackupCommand::Validate() {
  const BackupOptions& o = options();
  VORN_TRY(ValidateScope(o.Scope), "");
  // Without --out there is no path to check here; Create() then chooses the place itself.
  if (!o.Out.empty()) VORN_TRY(CheckBackupPath(*collaborators_.world, "out", o.Out), "");
  return Ok();
}

Status BackupCommand::Run(const Context& ctx) {
  const BackupOptions& o = options();
  Expected<std::string> resolved = terminal::ResolvePath(ctx, ".");
  if (!resolved) return Fail(Wrapf(resolved.error(), "resolve backup working directory"));
  RemoteSession session;
  // Declared before OpenRemote() so that a partly opened session is closed too, and after
  // `session` so that it is destroyed while the session it refers to still exists.
  const SessionCloser closer{session};
  VORN_TRY(OpenRemote(ctx, collaborators_, gosem::Clean(*resolved), session), "");
  const BackupManager manager = ManagerOf(collaborators_, session.workdir);

  // Create() sends no such check of its own, unlike Verify() and Restore(), so it has to happen
  // here, before the lock is taken.
  Expected<bool> exists = manager.DeploymentExists(ctx, o.Scope, session.credentials);
  if (!exists) return Fail(Wrapf(exists.error(), "check remote deployment for backup"));
  if (!*exists) return FailInvalid("remote deployment {} does not exist", gosem::Quoted(o.Scope));

  VORN_ASSIGN_OR_RETURN(auto created,
                        manager.Create(ctx, o.Scope, session.credentials,
                                       DefaultBackupTopology(o.Scope), o.Out),
                        "");
  // Declared after the closer: the lock goes before the connection.
  struct Releaser {
    BackupRelease& release;
    ~Releaser() { release(); }
  } releaser{created.second};
  if (collaborators_.out != nullptr) {
    // When no relative path can be formed, the message falls back to the full local path; that is
    // not treated as an error.
    const Expected<std::string> rel = gosem::Rel(session.workdir, created.first.LocalPath);
    VORN_TRY(collaborators_.out->Write(
                 fmt::format("Backup written to {}.\n", rel ? *rel : created.first.LocalPath)),
             "");
  }
  return Ok();
}

terminal::OptionFields<BackupVerifyOptions> BackupVerifyCommand::DescribeOptions() {
  return terminal::OptionFields<BackupVerifyOptions>()
      .Option("Scope", &BackupVerifyOptions::Scope, "scope", "deployment scope")
      .Option("From", &BackupVerifyOptions::From, "from", "local encrypted backup path");
}

Status BackupVerifyCommand::Validate() {
  const BackupVerifyOptions& o = options();
  VORN_TRY(ValidateScope(o.Scope), "");
  if (o.From.empty()) return FailInvalid("--from is required");
  return CheckBackupPath(*collaborators_.world, "from", o.From);
}

Status BackupVerifyCommand::Run(const Context& ctx) {
  const BackupVerifyOptions& o = options();
  VORN_ASSIGN_OR_RETURN(const std::string resolved, terminal::ResolvePath(ctx, "."), "");
  RemoteSession session;
  const SessionCloser closer{session};
  VORN_TRY(OpenRemote(ctx, collaborators_, gosem::Clean(resolved), session), "");
  const BackupManager manager = ManagerOf(collaborators_, session.workdir);
  // With lock_held false, Verify() takes and releases the host's lock itself, so no releaser is
  // needed here as in BackupCommand::Run().
  return manager.Verify(ctx, o.Scope, session.credentials, DefaultBackupTopology(o.Scope), o.From,
                        /*password=*/"", /*lock_held=*/false);
}

terminal::OptionFields<RestoreOptions> RestoreCommand::DescribeOptions() {
  return terminal::OptionFields<RestoreOptions>()
      .Option("Scope", &RestoreOptions::Scope, "scope", "deployment scope")
      .Option("From", &RestoreOptions::From, "from", "local encrypted backup path")
      .Option("Replace", &RestoreOptions::Replace, "replace", "replace the active deployment");
}

Status RestoreCommand::Validate() {
  const RestoreOptions& o = options();
  VORN_TRY(ValidateScope(o.Scope), "");
  if (o.From.empty()) return FailInvalid("--from is required");
  VORN_TRY(CheckBackupPath(*collaborators_.world, "from", o.From), "");
  // Tested last, so a bad scope or path is reported ahead of the missing flag.
  if (!o.Replace) return FailInvalid("--replace is required for restore");
  return Ok();
}

Status RestoreCommand::Run(const Context& ctx) {
  const RestoreOptions& o = options();
  VORN_ASSIGN_OR_RETURN(const std::string resolved, terminal::ResolvePath(ctx, "."), "");
  RemoteSession session;
  const SessionCloser closer{session};
  VORN_TRY(OpenRemote(ctx, collaborators_, gosem::Clean(resolved), session), "");
  const BackupManager manager = ManagerOf(collaborators_, session.workdir);
  // The flag is passed on because Restore() tests it again itself, before anything else.
  return manager.Restore(ctx, o.Scope, session.credentials, DefaultBackupTopology(o.Scope), o.From,
                         o.Replace);
}

}  // namespace vorn::deployc
