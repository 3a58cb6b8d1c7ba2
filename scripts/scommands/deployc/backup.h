#pragma once
// Site backups of one deployment: what a backup covers (the topology), the remote steps that
// take it, the record every backup operation runs through (BackupManager: its step runner,
// its local path confinement, the deployment check), creation under the remote lock
// directory, verification by restoring the dump into a throw-away database on the host, and
// the restore of a backup onto its deployment.
//
// One lock directory, SITE/.backup.lock, taken with mkdir and never waited for, keeps
// creation, verification and restore of one scope apart on a host. Every clean-up that
// follows a remote effect (the lock, a stopped application, a verification database) runs
// on every way out, under a context of its own that ignores cancellation and ends after
// kBackupCleanupTimeout, prints nothing and ignores its own result.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "platform/crypto/secret_bytes.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/cryptc/prompts.h"
#include "scripts/scommands/deployc/command_runner.h"
#include "scripts/scommands/deployc/credentials.h"
#include "scripts/scommands/deployc/spec.h"

namespace vorn::deployc {

/// The application image the built-in topology records in the manifest (recorded only).
inline constexpr std::string_view kDefaultBackupAppImage = "registry.invalid:5000/deploy/app";

/// The file ending of a backup archive.
inline constexpr std::string_view kBackupSuffix = ".vornbackup";

/// How long one clean-up command (start, rmdir, dropdb) may take once its operation returned.
inline constexpr std::chrono::seconds kBackupCleanupTimeout{45};

/// Runs one clean-up command under a context that ignores `ctx`'s cancellation and ends after
/// kBackupCleanupTimeout; prints nothing and ignores the result.
void RunCleanup(const Context& ctx, CommandRunner& runner, const PlannedCommand& command);

/// What one backup covers.
struct BackupTopology {
  std::string ProjectName;        // the scope with every "." made "-"
  std::string PostgreSQLService;  // its database is dumped
  std::string AppService;         // stopped while the backup is taken; its image is saved
  std::string AppImage;           // recorded in the manifest
  std::vector<std::string> PersistentPaths;  // always packed (relative to the site directory)
  std::vector<std::string> OptionalPaths;    // packed when they exist there as directories

  friend bool operator==(const BackupTopology&, const BackupTopology&) = default;
};

/// The topology of the remote backup commands, which have no deployment spec: services
/// "postgres" and "app", kDefaultBackupAppImage, no required path and the optional data
/// directories "data/app", "data/dist", "data/templates", "data/worker-artifacts",
/// "data/audit-evidence", "data/task-attachments".
BackupTopology DefaultBackupTopology(std::string_view scope);

/// The topology of a deployment about to be updated, or nullopt when the spec has no
/// PostgreSQL service (named "postgres" or running a PostgreSQL image), no application
/// service (named "app", else the first running the first docker:build image) or no image.
/// The persistent paths are the services' bind sources ("./" dropped, each once, in order),
/// without the PostgreSQL service's own data directory and without a source that lies inside
/// another one kept (the outer directory is packed with everything below it, so every file is
/// in the archive once and restores to its place); when none is left, "data/dist" is
/// optional (packed only when it exists: nothing else creates it).
[[nodiscard]] Expected<std::optional<BackupTopology>> BackupTopologyForSpec(
    const DeploymentSpec* spec);

/// True for "postgres", "postgres:*", "*/postgres" and "*/postgres:*", compared in lower case
/// with a digest ("@...") dropped.
bool IsPostgresImage(std::string_view image);

/// The backup id of `now`: YYYYMMDDTHHMMSS.NNNNNNNNNZ in UTC, 26 characters that sort in time
/// order.
std::string BackupID(clock::Clock::WallTime now);

/// "backup_verify_" and the Unix nanoseconds of `now`.
std::string BackupVerificationDatabaseName(clock::Clock::WallTime now);

/// "backup PostgreSQL service name is invalid", "backup application service name is
/// invalid", "backup application image is invalid", "backup Compose project name is
/// invalid", "backup persistent path %q is invalid", in this order.
[[nodiscard]] Status ValidateBackupTopology(const BackupTopology& topology);

/// "backup SSH destination is invalid" (also one starting with "-"), "backup SSH port is
/// invalid" (outside 0..65535).
[[nodiscard]] Status ValidateBackupCredentials(const DeployCredentials& credentials);

/// The ten words that address the deployment's Compose project.
std::vector<std::string> ComposePrefix(const DeployCredentials& credentials,
                                       std::string_view scope, const BackupTopology& topology);

/// One ssh word that runs the shell script `script` inside the PostgreSQL service.
std::string PostgresExecLine(const DeployCredentials& credentials, std::string_view scope,
                             const BackupTopology& topology, std::string_view script);

/// "Create PostgreSQL backup": pg_dump -Fc inside the PostgreSQL service into `output`.
PlanStep PgDumpCommand(std::string_view scope, std::string_view output,
                       const DeployCredentials& credentials, const BackupTopology& topology);
/// "Create persistent files backup": a helper container with the site directory mounted
/// read-only packing compose.yaml, .env and the topology's paths into `output`.
PlanStep PersistentFilesCommand(std::string_view scope, std::string_view output,
                                const DeployCredentials& credentials,
                                const BackupTopology& topology);
/// "Create application image backup": docker save of the application service's image into
/// `output`.
PlanStep ImageBackupCommand(std::string_view scope, std::string_view output,
                            const DeployCredentials& credentials, const BackupTopology& topology);

/// The twelve steps of one backup: the lock, PostgreSQL up, the application stopped, the
/// three streams into `workspace`, the remote backup directory and target checked, and the
/// upload of `local_archive` as backups/STEM.vornbackup.
std::vector<PlanStep> BackupStepsWithArchive(std::string_view scope, std::string_view stem,
                                             std::string_view workspace,
                                             std::string_view local_archive,
                                             const DeployCredentials& credentials,
                                             const BackupTopology& topology);

/// Overwrites every byte with zero.
void ClearBytes(crypto::SecretBytes& bytes);

/// The result of a backup: its name stem, the absolute local file, the uploaded copy's path
/// ("~" not expanded) and a private copy of its password, which the release operation wipes.
struct CreatedBackup {
  std::string ID;
  std::string LocalPath;
  std::string RemotePath;
  std::shared_ptr<crypto::SecretBytes> Password;
};

/// Releases the lock of a successful backup (once) and wipes its password copy.
using BackupRelease = std::function<void()>;

/// The collaborators of every backup operation.
struct BackupManager {
  CommandRunner* runner = nullptr;  // required
  /// The password source; empty: the console and VORN_ENCRYPT_PASSWORD of `world`.
  cryptc::passwordReader password;
  /// The retry question; empty: the console of `world`.
  cryptc::retryPrompter confirmRetry;
  ByteWriter* out = nullptr;  // step lines and notices; null: silent
  std::string workingDir;     // empty: the process's working directory
  /// The disk (the whole one), its clock, its environment ($TMPDIR) and its console; not
  /// owned, required.
  const outside::Outside* world = nullptr;

  /// `workingDir` made absolute, or the process's working directory.
  [[nodiscard]] Expected<std::string> LocalRoot() const;
  /// The absolute form of `path` (joined to LocalRoot when relative, links not resolved)
  /// when its link-resolved existing part stays inside the link-resolved root, else "path
  /// must stay inside the project directory".
  [[nodiscard]] Expected<std::string> ValidateLocalPath(std::string_view path) const;
  /// Prints "DESCRIPTION...\n" to `out`, then runs the step; a failure reads "description in
  /// lower case: " and the runner's error.
  [[nodiscard]] Status Run(const Context& ctx, const PlanStep& step) const;
  /// Asks the host, through "Check existing production deployment", whether the deployment
  /// exists. "remote deployment configuration contains a symlink" when a part of it is a link;
  /// output without any marker counts as existing. "create deployment check output: %w",
  /// "read deployment check output: %w".
  [[nodiscard]] Expected<bool> DeploymentExists(const Context& ctx, std::string_view scope,
                                                const DeployCredentials& credentials) const;
  /// A new password, asked with confirmation, the question "Passwords do not match. Try
  /// again?" after a mismatch.
  [[nodiscard]] Expected<crypto::SecretBytes> ReadNewBackupPassword(const Context& ctx) const;

  /// Takes a backup into `output` (empty: LocalRoot/.backups/SCOPE/ID.vornbackup) under the
  /// remote lock and uploads a copy. On success the lock stays held until the release
  /// operation runs; on failure the application is started again and the lock released.
  /// No remote command runs before the password is given and checked.
  [[nodiscard]] Expected<std::pair<CreatedBackup, BackupRelease>> Create(
      const Context& ctx, std::string_view scope, const DeployCredentials& credentials,
      const BackupTopology& topology, std::string_view output) const;

  /// Decrypts and checks `archive` locally, then restores its dump into a fresh database in
  /// the PostgreSQL service and drops it again. `password` empty: asked (no confirmation).
  /// With `lock_held` the caller holds the lock and has checked the deployment.
  [[nodiscard]] Status Verify(const Context& ctx, std::string_view scope,
                              const DeployCredentials& credentials,
                              const BackupTopology& topology, std::string_view archive,
                              std::string_view password, bool lock_held) const;

  /// Puts the backup `archive` back onto the existing deployment: decrypted and checked
  /// locally (the password asked without confirmation), then under the remote lock the
  /// three assets are uploaded into SITE/.restore-ID, the application service stopped, the
  /// image loaded, the persistent files unpacked over the site directory, the database
  /// replaced from the local dump and every service brought up again. Without `replace`:
  /// "restore requires --replace to replace the active deployment", before anything else.
  /// Whatever happens after the lock is taken, the staging files go, a stopped application
  /// is started and the lock is released. Prints "Restore complete." at the end.
  [[nodiscard]] Status Restore(const Context& ctx, std::string_view scope,
                               const DeployCredentials& credentials,
                               const BackupTopology& topology, std::string_view archive,
                               bool replace) const;
};

}  // namespace vorn::deployc
