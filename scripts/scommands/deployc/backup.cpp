/*
 * Makes, verifies and restores encrypted backups of a Compose deployment on a host reached over
 * SSH. Free functions describe remote commands as PlanSteps, and BackupManager runs them through
 * RunPlanStep. Create collects dump, files and image in a local workspace, encrypts them with a
 * manifest and uploads the archive; Verify restores the dump into a separate database; Restore
 * replaces the live state. All three use the same remote lock directory, and Deferred objects undo
 * remote state when a step fails. After a successful Create the lock stays held until the caller
 * runs the returned BackupRelease.
 */
#include "scripts/scommands/deployc/backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include <re2/re2.h>

#include "app/filecrypto/archive.h"
#include "platform/base/no_destructor.h"
#include "platform/base/process_env.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/deployc/backup_archive.h"
#include "scripts/scommands/deployc/declarations.h"
#include "scripts/scommands/deployc/local_path.h"
#include "scripts/scommands/deployc/plan.h"
#include "scripts/scommands/deployc/ssh_transport.h"

namespace vorn::deployc {
namespace {

constexpr std::string_view kRunnerRequired = "backup command runner is required";
constexpr std::string_view kCheckDescription = "Check existing production deployment";
// Create recognises this step by its description, so the step list and the loop in Create have to
// use the same constant.
constexpr std::string_view kStopDescription = "Stop application for consistent backup";
// ImageBackupCommand spells the same words as a literal, and Create compares descriptions to know
// when to restart the application. If the two differed, the application would stay down until the
// final clean-up.
constexpr std::string_view kImageDescription = "Create application image backup";
constexpr std::string_view kUploadDescription = "Upload encrypted backup";
constexpr std::size_t kMinPasswordBytes = 12;
// 1 MiB, the most that is read back from a check that prints one short marker.
constexpr std::size_t kMaxCheckOutputBytes = std::size_t{1} << 20;

// Whether the slash path `path` lies strictly below `outer`, compared by whole elements:
// data/web/deep is inside data/web, data/web2 and data/web itself are not.
bool PathInside(std::string_view path, std::string_view outer) {
  return path.size() > outer.size() && path.starts_with(outer) && path[outer.size()] == '/';
}

bool Matches(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// Runs `run` when the value goes: the clean-ups of one operation, declared in the order in
// which they are set up, so that they run in reverse.
class Deferred {
 public:
  explicit Deferred(std::function<void()> run) : run_(std::move(run)) {}
  // A copy would run the clean-up a second time.
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  // Runs on each way out of the scope, early returns through VORN_TRY included. What `run` refers
  // to has to be declared before the Deferred, so that it is still there.
  ~Deferred() {
    if (run_) run_();
  }

 private:
  std::function<void()> run_;
};


gosem::Time TimeOfWall(clock::Clock::WallTime now) {
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  constexpr int64_t kPerSecond = 1'000'000'000;
  int64_t seconds = nanos / kPerSecond;
  int64_t fraction = nanos % kPerSecond;
  // Division rounds towards zero, while the nanoseconds have to lie between 0 and 999,999,999. One
  // nanosecond before the epoch gives second 0 and fraction -1, which becomes second -1 and
  // fraction 999,999,999.
  if (fraction < 0) {
    fraction += kPerSecond;
    --seconds;
  }
  return gosem::Time{.unix_seconds = seconds, .nanos = static_cast<int32_t>(fraction)};
}

// Adds no quotes: a word that a shell must keep whole has to arrive here already quoted.
std::string JoinWords(std::span<const std::string> words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  return line;
}

// `words` holds either one plain argument per element or a single element with a complete shell
// line, quoted by the caller where that is needed.
PlanStep RemoteStep(std::string description, const std::vector<std::string>& words,
                    const DeployCredentials& credentials) {
  return PlanStep{.Description = std::move(description), .Command = SSHCommand(words, credentials)};
}

std::vector<std::string> ComposeWords(const DeployCredentials& credentials, std::string_view scope,
                                      const BackupTopology& topology,
                                      std::initializer_list<std::string_view> rest) {
  std::vector<std::string> words = ComposePrefix(credentials, scope, topology);
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

// mkdir fails when the directory exists, so one command both tests for the lock and takes it, and
// rmdir gives it back. Create, Verify and Restore exclude each other because all of them use this
// path.
std::string LockDirectory(const DeployCredentials& credentials, std::string_view scope) {
  return DeploymentLayout(credentials, scope).Site + "/.backup.lock";
}

bool ValidPersistentPath(std::string_view path) {
  static const NoDestructor<RE2> kElement(R"(^[A-Za-z0-9._-]+$)");
  // Clean must leave the path as it is, so "data//app", "data/app/" and "data/x/../app" are
  // refused along with absolute paths and those that climb out.
  if (path.empty() || path.starts_with("./") || gosem::IsAbs(path) || path != gosem::Clean(path) ||
      path == "." || path == ".." || path.starts_with("../")) {
    return false;
  }
  for (const std::string_view element : gosem::SplitString(path, "/")) {
    // The pattern allows dots, so "." and ".." would match it and have to be excluded by name.
    if (element == "." || element == ".." || !Matches(element, *kElement)) return false;
  }
  return true;
}

// Turns a scope such as a.b.c into a-b-c.
std::string ProjectNameOf(std::string_view scope) { return gosem::ReplaceAll(scope, ".", "-"); }

// Also matches a deeper directory such as /var/lib/postgresql/main/data. A mount there holds the
// database's own files, whose content the backup carries as a dump.
bool IsPostgresDataTarget(std::string_view target) {
  return target == "/var/lib/postgresql/data" ||
         (target.starts_with("/var/lib/postgresql/") && target.ends_with("/data"));
}

// The script is handed on quoted, so the variables are expanded by the shell in the container and
// not on the way there. PGPASSWORD lets the PostgreSQL tools log in without a prompt.
std::string PostgresScript(std::string_view program_and_args) {
  return "export PGPASSWORD=\"$POSTGRES_PASSWORD\"; exec " + std::string(program_and_args);
}

}  // namespace

void RunCleanup(const Context& ctx, CommandRunner& runner, const PlannedCommand& command) {
  // Detached from the caller's cancellation, because a cancelled operation still has to restart
  // the application and give back the lock. The timeout keeps a dead connection from holding
  // things up for ever.
  const auto [limited, cancel] = ctx.WithoutCancel().WithTimeout(kBackupCleanupTimeout);
  // The result is dropped, so the caller sees the error that led to the clean-up and not one from
  // the clean-up itself.
  IgnoreError(runner.Run(limited, command), "a clean-up reports nothing");
  cancel.Cancel();
}

// PersistentPaths stays empty: the usual directories are optional, so one that a deployment lacks
// is skipped instead of making tar fail.
BackupTopology DefaultBackupTopology(std::string_view scope) {
  return BackupTopology{
      .ProjectName = ProjectNameOf(scope),
      .PostgreSQLService = "postgres",
      .AppService = "app",
      .AppImage = std::string(kDefaultBackupAppImage),
      .OptionalPaths = {"data/app", "data/dist", "data/templates", "data/worker-artifacts",
                        "data/audit-evidence", "data/task-attachments"}};
}

Expected<std::optional<BackupTopology>> BackupTopologyForSpec(const DeploymentSpec* spec) {
  if (spec == nullptr) return FailInvalid("deployment spec is required");
  const Service* postgres = nullptr;
  for (const Service& service : spec->Services) {
    // The first service that fits by name or by image is taken, in the order of the spec; later
    // ones are not looked at.
    if (service.Name == "postgres" || IsPostgresImage(service.Image)) {
      postgres = &service;
      break;
    }
  }
  const Service* app = nullptr;
  std::string image;
  for (const Service& service : spec->Services) {
    if (service.Name == "app") {
      app = &service;
      image = service.Image;
      break;
    }
  }
  // With no service called "app", the first Docker build action decides: the first service that
  // runs the image it builds is taken as the application.
  if (app == nullptr) {
    const auto build = std::find_if(spec->Actions.begin(), spec->Actions.end(), [](const Action& a) {
      return a.Kind == ActionKind::kDockerBuild;
    });
    if (build != spec->Actions.end()) {
      image = build->Image;
      for (const Service& service : spec->Services) {
        if (service.Image == image) {
          app = &service;
          break;
        }
      }
    }
  }
  // `image` can be set while `app` is still null, when no service uses the built image. A spec
  // without a recognisable pair gives an empty optional and not an error.
  if (postgres == nullptr || app == nullptr || app->Name.empty() || image.empty()) {
    return std::optional<BackupTopology>();
  }
  BackupTopology topology{.ProjectName = ProjectNameOf(spec->Scope),
                          .PostgreSQLService = postgres->Name,
                          .AppService = app->Name,
                          .AppImage = image};
  std::set<std::string, std::less<>> taken;
  for (const Service& service : spec->Services) {
    for (const Volume& volume : service.Volumes) {
      std::string source = volume.Source;
      // "./data/web" and "data/web" name the same directory and must count as one source.
      if (source.starts_with("./")) source.erase(0, 2);
      // A source shared by two services is listed once, at the place where it was first seen.
      if (source.empty() || taken.contains(source)) continue;
      // Compared by address, so the exception holds for the chosen database service alone. Its
      // other volumes are kept; its data directory is left out, since the dump carries that
      // content.
      if (&service == postgres && IsPostgresDataTarget(volume.Target)) continue;
      taken.insert(source);
      topology.PersistentPaths.push_back(std::move(source));
    }
  }
  // tar packs a directory with everything below it, so a source inside another one would be
  // stored twice (and the archive check refuses the repeat); the outer source carries it.
  std::erase_if(topology.PersistentPaths, [&topology](const std::string& path) {
    return std::any_of(topology.PersistentPaths.begin(), topology.PersistentPaths.end(),
                       [&path](const std::string& outer) { return PathInside(path, outer); });
  });
  // Nothing creates data/dist: a required path there would fail every such backup.
  if (topology.PersistentPaths.empty()) topology.OptionalPaths.push_back("data/dist");
  return std::optional<BackupTopology>(std::move(topology));
}

bool IsPostgresImage(std::string_view image) {
  std::string lowered = gosem::ToLowerString(image);
  // Drops a digest, so postgres:tag@sha256:... is judged as postgres:tag.
  if (const std::size_t at = lowered.find('@'); at != std::string::npos) lowered.resize(at);
  const std::string_view rest = lowered;
  // The name must start the text or follow a slash, and must end there or at a tag. "postgres:tag"
  // and "host/postgres:tag" fit, while "mypostgres" and "host/postgres-exporter" do not.
  return rest == "postgres" || rest.starts_with("postgres:") || rest.ends_with("/postgres") ||
         rest.find("/postgres:") != std::string_view::npos;
}

std::string BackupID(clock::Clock::WallTime now) {
  const gosem::Time t = TimeOfWall(now);
  const gosem::CivilTime c = gosem::CivilOf(t);
  // Padding to fixed widths makes IDs sort by time as text for four-digit years, and the
  // nanoseconds tell apart two backups made within one second. The characters used all pass the
  // pattern that Create applies to the archive's stem.
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, t.nanos);
}

std::string BackupVerificationDatabaseName(clock::Clock::WallTime now) {
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // For times after the epoch this is letters, underscores and digits, so Verify can put the name
  // into a shell script without quoting it.
  return "backup_verify_" + std::to_string(nanos);
}

// PostgresExecLine and ImageBackupCommand put the project and service names into shell lines
// unquoted. These patterns are what keeps spaces and shell characters out of them, so widening one
// means looking at those functions as well.
Status ValidateBackupTopology(const BackupTopology& topology) {
  // A lower-case letter followed by at most 62 more characters, so a name has 63 at the most.
  static const NoDestructor<RE2> kService(R"(^[a-z][a-z0-9-]{0,62}$)");
  static const NoDestructor<RE2> kProject(R"(^[A-Za-z0-9][A-Za-z0-9._-]*$)");
  if (!Matches(topology.PostgreSQLService, *kService)) {
    return FailInvalid("backup PostgreSQL service name is invalid");
  }
  if (!Matches(topology.AppService, *kService)) {
    return FailInvalid("backup application service name is invalid");
  }
  if (!ValidDockerImage(topology.AppImage)) return FailInvalid("backup application image is invalid");
  if (!Matches(topology.ProjectName, *kProject)) {
    return FailInvalid("backup Compose project name is invalid");
  }
  for (const auto* paths : {&topology.PersistentPaths, &topology.OptionalPaths}) {
    for (const std::string& path : *paths) {
      if (!ValidPersistentPath(path)) {
        return FailInvalid("backup persistent path {} is invalid", gosem::Quoted(path));
      }
    }
  }
  return Ok();
}

Status ValidateBackupCredentials(const DeployCredentials& credentials) {
  static const NoDestructor<RE2> kDestination(R"(^(?:[A-Za-z0-9._-]+@)?[A-Za-z0-9._-]+$)");
  // The pattern lets a leading "-" through, and ssh would take such a destination for an option.
  if (!Matches(credentials.SSHDestination, *kDestination) ||
      credentials.SSHDestination.starts_with('-')) {
    return FailInvalid("backup SSH destination is invalid");
  }
  if (credentials.SSHPort < 0 || credentials.SSHPort > 65535) {
    return FailInvalid("backup SSH port is invalid");
  }
  return Ok();
}

// Names the project, its directory, the variables file and the Compose file explicitly, so the
// command does not depend on the directory in which the SSH session starts.
std::vector<std::string> ComposePrefix(const DeployCredentials& credentials,
                                       std::string_view scope, const BackupTopology& topology) {
  const RemoteLayout layout = DeploymentLayout(credentials, scope);
  return {"docker",     "compose",      "--project-name", topology.ProjectName,
          "--project-directory", layout.Site, "--env-file", layout.SiteEnv,
          "--file",     layout.Compose};
}

std::string PostgresExecLine(const DeployCredentials& credentials, std::string_view scope,
                             const BackupTopology& topology, std::string_view script) {
  // -T turns off the terminal that Compose would otherwise allocate, which could change the bytes
  // of a binary dump. ShellQuote keeps the script one word for the remote shell, which thereby
  // leaves its $ variables to the sh in the container.
  return JoinWords(ComposePrefix(credentials, scope, topology)) + " exec -T " +
         topology.PostgreSQLService + " sh -c " + gosem::ShellQuote(script);
}

PlanStep PgDumpCommand(std::string_view scope, std::string_view output,
                       const DeployCredentials& credentials, const BackupTopology& topology) {
  // -Fc selects pg_dump's custom format, the kind of file that the pg_restore calls in Verify and
  // Restore can read.
  PlanStep step = RemoteStep(
      "Create PostgreSQL backup",
      {PostgresExecLine(credentials, scope, topology,
                        PostgresScript("pg_dump -Fc -U \"$POSTGRES_USER\" -d \"$POSTGRES_DB\""))},
      credentials);
  // The dump arrives over the connection's standard output and is written to this local path, so
  // no copy is made on the remote disk. The file and image steps work the same way.
  step.Command.StdoutPath = std::string(output);
  return step;
}

PlanStep PersistentFilesCommand(std::string_view scope, std::string_view output,
                                const DeployCredentials& credentials,
                                const BackupTopology& topology) {
  // compose.yaml, .env and the PersistentPaths are required: tar fails if one is missing. "--"
  // ends the options, and "-czf -" sends the compressed archive to standard output.
  std::vector<std::string> tar = {"tar",
                                  "-C",
                                  "/vorn-scope",
                                  "--numeric-owner",
                                  "-czf",
                                  "-",
                                  "--",
                                  gosem::ShellQuote("compose.yaml"),
                                  gosem::ShellQuote(".env")};
  for (const std::string& path : topology.PersistentPaths) tar.push_back(gosem::ShellQuote(path));
  std::vector<std::string> container = tar;
  if (!topology.OptionalPaths.empty()) {
    // The positional parameters serve as a list: "set --" empties it, and each optional directory
    // that exists adds itself. With data/app present and data/dist missing, "$@" expands to
    // data/app alone.
    std::string prefix = "set --; ";
    for (const std::string& path : topology.OptionalPaths) {
      prefix += "if [ -d " + gosem::ShellQuote("/vorn-scope/" + path) + " ]; then set -- \"$@\" " +
                gosem::ShellQuote(path) + "; fi; ";
    }
    // Not passed through ShellQuote, because the shell in the container has to expand it. The
    // complete script is quoted once, below, for the remote shell.
    tar.push_back("\"$@\"");
    container = {"sh", "-ec", gosem::ShellQuote(prefix + JoinWords(tar))};
  }
  // Mounted read-only, so packing cannot change the live site.
  const std::string mount = DeploymentLayout(credentials, scope).Site + ":/vorn-scope:ro";
  PlanStep step = RemoteStep("Create persistent files backup",
                             {HelperScript({mount}, container, credentials)}, credentials);
  step.Command.StdoutPath = std::string(output);
  return step;
}

PlanStep ImageBackupCommand(std::string_view scope, std::string_view output,
                            const DeployCredentials& credentials, const BackupTopology& topology) {
  // The substitution runs on the remote host: Compose prints the ID of the image that the
  // application's container uses, and docker save exports that image, whatever topology.AppImage
  // names.
  PlanStep step = RemoteStep("Create application image backup",
                             {"docker save \"$(" +
                              JoinWords(ComposePrefix(credentials, scope, topology)) +
                              " images -q " + topology.AppService + ")\""},
                             credentials);
  step.Command.StdoutPath = std::string(output);
  return step;
}

// The order makes the backup consistent: the lock comes first, then the database is started and
// the application stopped, and only then are dump and files taken. Create also relies on
// positions: step 0 takes the lock, and the last step is the upload, which it holds back until the
// archive has been encrypted.
std::vector<PlanStep> BackupStepsWithArchive(std::string_view scope, std::string_view stem,
                                             std::string_view workspace,
                                             std::string_view local_archive,
                                             const DeployCredentials& credentials,
                                             const BackupTopology& topology) {
  const std::string site = DeploymentLayout(credentials, scope).Site;
  const std::string backups = site + "/backups";
  const std::string remote = backups + "/" + std::string(stem) + std::string(kBackupSuffix);
  const auto in_workspace = [&](std::string_view name) { return gosem::Join({workspace, name}); };
  std::vector<PlanStep> steps;
  steps.push_back(RemoteStep("Acquire backup lock", {"mkdir", LockDirectory(credentials, scope)},
                             credentials));
  steps.push_back(RemoteStep(
      "Start PostgreSQL for backup",
      ComposeWords(credentials, scope, topology,
                   {"up", "--detach", "--wait", topology.PostgreSQLService}),
      credentials));
  steps.push_back(RemoteStep(std::string(kStopDescription),
                             ComposeWords(credentials, scope, topology, {"stop", topology.AppService}),
                             credentials));
  steps.push_back(PgDumpCommand(scope, in_workspace(kDatabaseDumpAsset), credentials, topology));
  steps.push_back(
      PersistentFilesCommand(scope, in_workspace(kPersistentFilesAsset), credentials, topology));
  steps.push_back(
      ImageBackupCommand(scope, in_workspace(kApplicationImageAsset), credentials, topology));
  steps.push_back(RemoteStep("Reject backup directory symlink", {"test", "!", "-L", backups},
                             credentials));
  steps.push_back(RemoteStep("Create backup directory", {"mkdir", "-p", backups}, credentials));
  // Tested again because mkdir -p is content with an existing link to a directory, so a link that
  // appeared after the first test would otherwise go unnoticed.
  steps.push_back(RemoteStep("Verify backup directory", {"test", "!", "-L", backups}, credentials));
  steps.push_back(RemoteStep("Reject backup file symlink", {"test", "!", "-L", remote}, credentials));
  // test -e follows links and finds nothing behind a dangling one, which is why the -L test above
  // is needed as well.
  steps.push_back(
      RemoteStep("Reject existing remote backup", {"test", "!", "-e", remote}, credentials));
  // Only describes the upload; the local archive need not exist while the list is built.
  steps.push_back(PlanStep{.Description = std::string(kUploadDescription),
                           .Command = SCPCommand(local_archive, remote, credentials)});
  return steps;
}

void ClearBytes(crypto::SecretBytes& bytes) { bytes.Clear(); }

Expected<std::string> BackupManager::LocalRoot() const {
  // With no directory set, the root is the process's working directory at the time of the call.
  if (workingDir.empty()) return ProcessWorkingDirectory();
  return fs::Abs(workingDir);
}

Expected<std::string> BackupManager::ValidateLocalPath(std::string_view path) const {
  VORN_ASSIGN_OR_RETURN(const std::string root, LocalRoot(), "");
  const std::string joined = gosem::IsAbs(path) ? std::string(path) : gosem::Join({root, path});
  VORN_ASSIGN_OR_RETURN(const std::string resolved_root, fs::EvalSymlinks(world->disk, root), "");
  // The output of a new backup does not exist yet, so links are resolved in the part of the path
  // that does. Both sides are compared in resolved form, and a path that leaves the project
  // through a link is refused.
  VORN_ASSIGN_OR_RETURN(const std::string resolved,
                        deployc::ResolveExistingPrefix(world->disk, gosem::Clean(joined)), "");
  if (!PathWithin(resolved_root, resolved)) {
    return FailInvalid("path must stay inside the project directory");
  }
  // The resolved form serves the check alone; callers get the absolute path as it was asked for.
  return fs::Abs(joined);
}

Status BackupManager::Run(const Context& ctx, const PlanStep& step) const {
  return RunPlanStep(ctx, *runner, out, step);
}

Expected<bool> BackupManager::DeploymentExists(const Context& ctx, std::string_view scope,
                                               const DeployCredentials& credentials) const {
  if (runner == nullptr) return Fail(std::string(kRunnerRequired));
  VORN_TRY(ValidateBackupCredentials(credentials), "");
  VORN_TRY(ValidateScope(scope), "");
  const std::string temp_dir = fs::SystemTempDir(world->env.Lookup("TMPDIR"));
  Expected<fs::TempFile> file =
      fs::TempFile::Create(world->disk, fs::DiskName(temp_dir), "vorn-deployment-check-");
  if (!file) return Fail(Wrapf(file.error(), "create deployment check output"));
  // Only the name is needed from here on, as the command's output is written to the file through
  // StdoutPath.
  VORN_TRY(file->Close(), "");
  const RemoteLayout layout = DeploymentLayout(credentials, scope);
  const std::string& d = layout.Site;
  // The link tests come first because test -f follows links and would report a linked compose.yaml
  // as an ordinary one. One shell line answers with one of three markers, so a single connection
  // is enough.
  const std::string line =
      "if test -L " + layout.Root + " || test -L " + d + " || test -L " + d +
      "/compose.yaml || test -L " + d + "/.env; then printf '%s\\n' VORN_DEPLOYMENT_INVALID; elif "
      "test -f " + d + "/compose.yaml; then printf '%s\\n' VORN_DEPLOYMENT_EXISTS; else printf "
      "'%s\\n' VORN_DEPLOYMENT_MISSING; fi";
  PlanStep step = RemoteStep(std::string(kCheckDescription), {line}, credentials);
  // The disk's names come without the leading slash that the command's path needs.
  step.Command.StdoutPath = "/" + file->name();
  VORN_TRY(Run(ctx, step), "");
  Expected<std::string> output = world->disk.ReadFile(file->name(), kMaxCheckOutputBytes);
  if (!output) return Fail(Wrapf(output.error(), "read deployment check output"));
  // The marker is searched for and not compared, so its line break or other output around it does
  // not matter.
  if (output->find("VORN_DEPLOYMENT_EXISTS") != std::string::npos) return true;
  if (output->find("VORN_DEPLOYMENT_MISSING") != std::string::npos) return false;
  if (output->find("VORN_DEPLOYMENT_INVALID") != std::string::npos) {
    return Fail("remote deployment configuration contains a symlink");
  }
  return true;
}

Expected<crypto::SecretBytes> BackupManager::ReadNewBackupPassword(const Context& ctx) const {
  const cryptc::passwordReader reader = password ? password : cryptc::NewPasswordReader(*world);
  const cryptc::retryPrompter question =
      confirmRetry ? confirmRetry : cryptc::NewRetryPrompter(*world);
  for (;;) {
    Expected<crypto::SecretBytes> got = reader(ctx, /*confirm=*/true);
    // Only a mismatch leads to the question. A password, or any other failure such as the end of
    // the input, is returned at once.
    if (got || !got.error().Is(cryptc::ErrPasswordsDoNotMatch())) return got;
    VORN_ASSIGN_OR_RETURN(const bool again, question(ctx, "Passwords do not match. Try again?"),
                          "");
    // Saying no gives back the mismatch error itself, so the caller can still recognise it.
    if (!again) return got;
  }
}

// On success the remote lock is still held, and the password in CreatedBackup shares its bytes
// with the release function. The caller has to run that function when it is done with both: it
// removes the lock and wipes the password.
Expected<std::pair<CreatedBackup, BackupRelease>> BackupManager::Create(
    const Context& ctx, std::string_view scope, const DeployCredentials& credentials,
    const BackupTopology& topology, std::string_view output) const {
  if (runner == nullptr) return Fail(std::string(kRunnerRequired));
  VORN_TRY(ValidateBackupCredentials(credentials), "");
  VORN_TRY(ValidateScope(scope), "");
  if (topology.PostgreSQLService.empty() || topology.AppService.empty() ||
      topology.AppImage.empty()) {
    return FailInvalid("backup topology must include PostgreSQL and application services");
  }
  VORN_TRY(ValidateBackupTopology(topology), "");

  std::string wanted(output);
  if (wanted.empty()) {
    VORN_ASSIGN_OR_RETURN(const std::string root, LocalRoot(), "");
    // The default is .backups/<scope>/<ID> plus the suffix, below the local root. It goes through
    // the same confinement check as a given path, since a directory on the way may be a link.
    wanted = gosem::Join({root, ".backups", scope,
                          BackupID(world->clock.Now()) + std::string(kBackupSuffix)});
  }
  Expected<std::string> confined = ValidateLocalPath(wanted);
  if (!confined) return Fail(Wrapf(confined.error(), "backup output"));
  const std::string path = *std::move(confined);
  const std::string name = gosem::Base(path);
  if (!name.ends_with(kBackupSuffix)) {
    return FailInvalid("backup output must end with {}", kBackupSuffix);
  }
  // The link itself is looked at, so a dangling link in the output's place counts as existing.
  // kNotFound is the one answer that lets the backup go on; any other error ends it.
  if (Expected<fs::FileInfo> there = fs::LstatAt(world->disk, path); there) {
    return FailInvalid("backup output {} already exists", gosem::Quoted(path));
  } else if (there.error().code() != ErrorCode::kNotFound) {
    return Fail(Wrapf(there.error(), "inspect backup output"));
  }
  // Only the owner may enter a directory made here.
  if (Status made = world->disk.MakeDirs(fs::DiskName(gosem::Dir(path)), 0700); !made) {
    return Fail(Wrapf(made.error(), "create backup directory"));
  }
  const std::string temp_dir = fs::SystemTempDir(world->env.Lookup("TMPDIR"));
  Expected<fs::TempDir> workspace_dir =
      fs::TempDir::Create(world->disk, fs::DiskName(temp_dir), "vorn-backup-");
  if (!workspace_dir) return Fail(Wrapf(workspace_dir.error(), "create backup workspace"));
  // The workspace goes last, with everything in it.
  const fs::TempDir workspace_owner = *std::move(workspace_dir);
  const std::string workspace = "/" + workspace_owner.name();

  static const NoDestructor<RE2> kStem(R"(^[A-Za-z0-9][A-Za-z0-9._-]*$)");
  // The suffix has been checked above, so the subtraction cannot go below zero. An output named by
  // the suffix alone gives an empty stem, which the pattern refuses.
  const std::string stem = name.substr(0, name.size() - kBackupSuffix.size());
  if (!Matches(stem, *kStem)) return FailInvalid("backup output has an invalid name");

  Expected<crypto::SecretBytes> entered = ReadNewBackupPassword(ctx);
  if (!entered) return Fail(Wrapf(entered.error(), "read backup password"));
  crypto::SecretBytes secret = *std::move(entered);
  // Counts bytes and not characters: a password of six two-byte characters is long enough.
  if (secret.size() < kMinPasswordBytes) {
    ClearBytes(secret);
    return FailInvalid("backup password must contain at least 12 bytes");
  }
  // The entered bytes are wiped when Create returns (SecretBytes wipes itself); the copy goes
  // with the result.
  auto copy = std::make_shared<crypto::SecretBytes>(secret.view());

  const std::vector<PlanStep> steps =
      BackupStepsWithArchive(scope, stem, workspace, path, credentials, topology);
  // Both undo commands are built before the first remote step, so the clean-up only has to run
  // them.
  const PlannedCommand start = SSHCommand(
      ComposeWords(credentials, scope, topology, {"start", topology.AppService}), credentials);
  const PlannedCommand unlock = SSHCommand({"rmdir", LockDirectory(credentials, scope)}, credentials);

  bool lock_held = false;
  bool app_stopped = false;
  bool succeeded = false;
  // After a failure the application is started before the lock goes, so no other operation begins
  // while it is down. After success the lock is left alone, because the release function gives it
  // back.
  const Deferred cleanup([&] {
    if (!succeeded) ClearBytes(*copy);
    if (app_stopped) RunCleanup(ctx, *runner, start);
    if (lock_held && !succeeded) RunCleanup(ctx, *runner, unlock);
  });

  // Stops one short of the end: the last step uploads the archive, which has not been written yet.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    const PlanStep& step = steps[i];
    // Set before the step runs, since a stop that reports a failure may still have taken effect.
    // Starting an application that is already running does no harm.
    if (step.Description == kStopDescription) app_stopped = true;
    VORN_TRY(Run(ctx, step), "");
    // Set after the step, the other way round: when mkdir fails, the lock may belong to another
    // operation, and the clean-up must not remove it.
    if (i == 0) lock_held = true;
    if (step.Description == kImageDescription) {
      // The application is needed down only until dump, files and image have been taken. It comes
      // back here, so encryption and upload add nothing to the downtime.
      VORN_TRY(Run(ctx, PlanStep{.Description = "Restart application after backup",
                                 .Command = start}),
               "");
      // Reached only when the restart worked; after a failed one the flag stays set and the
      // clean-up tries again.
      app_stopped = false;
    }
  }

  VORN_ASSIGN_OR_RETURN(
      const BackupManifest manifest,
      MakeBackupManifest(world->disk, world->clock.Now(), scope, workspace, topology), "");
  // A file archive that does not pass ends the backup here, before anything is encrypted or
  // uploaded.
  VORN_TRY(ValidatePersistentArchive(world->disk, gosem::Join({workspace, kPersistentFilesAsset})),
           "");
  if (Status written = world->disk.WriteFile(
          fs::DiskName(gosem::Join({workspace, kBackupManifestName})),
          WriteBackupManifest(manifest), 0600);
      !written) {
    return Fail(Wrapf(written.error(), "write backup manifest"));
  }
  std::vector<std::string> members;
  for (const std::string_view member :
       {kDatabaseDumpAsset, kPersistentFilesAsset, kApplicationImageAsset, kBackupManifestName}) {
    members.push_back(gosem::Join({workspace, member}));
  }
  if (Status encrypted = filecrypto::Encrypt(*world, members, path, secret.view()); !encrypted) {
    return Fail(Wrapf(encrypted.error(), "encrypt backup"));
  }
  // If the upload fails, the encrypted archive stays at `path`, so another run with the same
  // output is refused because the file exists.
  VORN_TRY(Run(ctx, steps.back()), "");
  // From here on the clean-up keeps both the lock and the password copy, which now pass to the
  // caller.
  succeeded = true;

  CreatedBackup created{.ID = stem,
                        .LocalPath = path,
                        .RemotePath = DeploymentLayout(credentials, scope).Site + "/backups/" +
                                      stem + std::string(kBackupSuffix),
                        .Password = copy};
  // `held` is shared between copies of this closure, so the lock is removed once, however often
  // they are called. A second rmdir could otherwise take away a lock that another operation has
  // acquired since. The context is detached because the release may run after the caller's has
  // been cancelled.
  BackupRelease release = [ctx = ctx.WithoutCancel(), runner = runner, unlock, copy,
                           held = std::make_shared<bool>(true)]() {
    if (*held) {
      *held = false;
      RunCleanup(ctx, *runner, unlock);
    }
    ClearBytes(*copy);
  };
  return std::pair<CreatedBackup, BackupRelease>(std::move(created), std::move(release));
}

// With lock_held the caller already has the deployment's lock, as after a successful Create. The
// check that the deployment exists is then skipped, and the lock is neither taken nor given back
// here.
Status BackupManager::Verify(const Context& ctx, std::string_view scope,
                             const DeployCredentials& credentials, const BackupTopology& topology,
                             std::string_view archive, std::string_view password_given,
                             bool lock_held) const {
  if (runner == nullptr) return Fail(std::string(kRunnerRequired));
  VORN_TRY(ValidateBackupCredentials(credentials), "");
  VORN_TRY(ValidateScope(scope), "");
  VORN_TRY(ValidateBackupTopology(topology), "");
  Expected<std::string> confined = ValidateLocalPath(archive);
  if (!confined) return Fail(Wrapf(confined.error(), "backup archive"));
  const std::string archive_path = *std::move(confined);

  // A private copy, wiped when it goes; bytes handed in stay the caller's.
  crypto::SecretBytes secret;
  if (!password_given.empty()) {
    secret = crypto::SecretBytes(password_given);
  } else {
    const cryptc::passwordReader reader = password ? password : cryptc::NewPasswordReader(*world);
    // Asked once, without confirmation: a slip shows when the archive does not open.
    Expected<crypto::SecretBytes> read = reader(ctx, /*confirm=*/false);
    if (!read) return Fail(Wrapf(read.error(), "read backup password"));
    secret = *std::move(read);
  }

  const std::string temp_dir = fs::SystemTempDir(world->env.Lookup("TMPDIR"));
  VORN_ASSIGN_OR_RETURN(
      const fs::TempDir extraction,
      fs::TempDir::Create(world->disk, fs::DiskName(temp_dir), "vorn-backup-verify-"), "");
  const std::string dir = "/" + extraction.name();
  // The archive is decrypted and read before the first remote command, so a wrong password leaves
  // the host untouched.
  VORN_ASSIGN_OR_RETURN(const BackupManifest manifest,
                        ReadAndExtractBackup(*world, archive_path, scope, dir, secret.view()), "");

  if (!lock_held) {
    Expected<bool> exists = DeploymentExists(ctx, scope, credentials);
    if (!exists) {
      return Fail(Wrapf(exists.error(), "check remote deployment for backup verification"));
    }
    if (!*exists) return FailInvalid("remote deployment {} does not exist", gosem::Quoted(scope));
  }
  VORN_ASSIGN_OR_RETURN(const std::string dump, BackupAssetPath(dir, kDatabaseDumpAsset, manifest),
                        "");

  const PlannedCommand unlock = SSHCommand({"rmdir", LockDirectory(credentials, scope)}, credentials);
  bool took_lock = false;
  // Registered before the lock is taken, but does nothing until took_lock is set. A failed mkdir
  // therefore leaves another operation's lock in place.
  const Deferred release_lock([&] {
    if (took_lock) RunCleanup(ctx, *runner, unlock);
  });
  if (!lock_held) {
    VORN_TRY(Run(ctx, RemoteStep("Acquire backup verification lock",
                                 {"mkdir", LockDirectory(credentials, scope)}, credentials)),
             "");
    took_lock = true;
  }

  const std::string database = BackupVerificationDatabaseName(world->clock.Now());
  const auto in_postgres = [&](std::string description, std::string_view program) {
    return RemoteStep(std::move(description),
                      {PostgresExecLine(credentials, scope, topology, PostgresScript(program))},
                      credentials);
  };
  // Run as a normal step at the end, where a failure is reported, and by the clean-up when
  // something goes wrong before that.
  const PlanStep drop = in_postgres("Remove isolated verification database",
                                    "dropdb -U \"$POSTGRES_USER\" " + database);
  bool database_exists = false;
  // Declared after the lock's release, so the database goes first.
  const Deferred drop_database([&] {
    if (database_exists) RunCleanup(ctx, *runner, drop.Command);
  });

  // --wait returns once the service is running, or healthy if it has a health check, so createdb
  // does not have to meet a server that is still starting.
  VORN_TRY(Run(ctx, RemoteStep("Start PostgreSQL for backup verification",
                               ComposeWords(credentials, scope, topology,
                                            {"up", "--detach", "--wait",
                                             topology.PostgreSQLService}),
                               credentials)),
           "");
  VORN_TRY(Run(ctx, in_postgres("Create isolated verification database",
                                "createdb -U \"$POSTGRES_USER\" " + database)),
           "");
  // Set only after createdb has succeeded, so the clean-up cannot drop a database that this run
  // did not make.
  database_exists = true;
  // --exit-on-error makes the first failing statement fail the verification. --no-owner and
  // --no-acl leave out ownership and grants, so the result does not depend on which roles the
  // server has.
  PlanStep restore = in_postgres(
      "Restore backup into isolated database",
      "pg_restore --exit-on-error --no-owner --no-acl -U \"$POSTGRES_USER\" -d " + database);
  // The dump stays on this machine and reaches pg_restore through the standard input of the SSH
  // command.
  restore.Command.StdinPath = dump;
  VORN_TRY(Run(ctx, restore), "");
  VORN_TRY(Run(ctx, drop), "");
  // If the drop failed, the flag is still set and the clean-up makes a second attempt.
  database_exists = false;
  if (out != nullptr) VORN_TRY(out->Write("Backup verification complete.\n"), "");
  return Ok();
}

// Arguments, password, archive and assets are all checked before the lock is taken, so a failure
// in any of them changes nothing on the host. Later failures restart the application and free the
// lock, but image, files and database content that have already been replaced stay replaced.
Status BackupManager::Restore(const Context& ctx, std::string_view scope,
                              const DeployCredentials& credentials, const BackupTopology& topology,
                              std::string_view archive, bool replace) const {
  if (!replace) return FailInvalid("restore requires --replace to replace the active deployment");
  if (runner == nullptr) return Fail(std::string(kRunnerRequired));
  VORN_TRY(ValidateBackupCredentials(credentials), "");
  VORN_TRY(ValidateScope(scope), "");
  VORN_TRY(ValidateBackupTopology(topology), "");
  Expected<std::string> confined = ValidateLocalPath(archive);
  if (!confined) return Fail(Wrapf(confined.error(), "backup archive"));
  const std::string archive_path = *std::move(confined);

  const cryptc::passwordReader reader = password ? password : cryptc::NewPasswordReader(*world);
  Expected<crypto::SecretBytes> read = reader(ctx, /*confirm=*/false);
  if (!read) return Fail(Wrapf(read.error(), "read backup password"));
  // Wiped when it goes.
  const crypto::SecretBytes secret = *std::move(read);

  const std::string temp_dir = fs::SystemTempDir(world->env.Lookup("TMPDIR"));
  VORN_ASSIGN_OR_RETURN(
      const fs::TempDir extraction,
      fs::TempDir::Create(world->disk, fs::DiskName(temp_dir), "vorn-backup-restore-"), "");
  const std::string dir = "/" + extraction.name();
  VORN_ASSIGN_OR_RETURN(const BackupManifest manifest,
                        ReadAndExtractBackup(*world, archive_path, scope, dir, secret.view()), "");

  Expected<bool> exists = DeploymentExists(ctx, scope, credentials);
  if (!exists) return Fail(Wrapf(exists.error(), "check remote deployment for restore"));
  if (!*exists) return FailInvalid("remote deployment {} does not exist", gosem::Quoted(scope));

  // The order matters: `local` is filled in it, upload_descriptions follows it, and local[0] below
  // has to be the database dump.
  constexpr std::string_view kAssets[] = {kDatabaseDumpAsset, kPersistentFilesAsset,
                                          kApplicationImageAsset};
  std::vector<std::string> local;
  for (const std::string_view asset : kAssets) {
    VORN_ASSIGN_OR_RETURN(std::string path, BackupAssetPath(dir, asset, manifest), "");
    local.push_back(std::move(path));
  }

  const std::string site = DeploymentLayout(credentials, scope).Site;
  // Comes before the clean-up is declared, so failing to get the lock returns without removing one
  // that another operation holds.
  VORN_TRY(Run(ctx, RemoteStep("Acquire restore lock", {"mkdir", LockDirectory(credentials, scope)},
                               credentials)),
           "");

  const std::string id = BackupID(world->clock.Now());
  // The staging directory lies inside the site, because the helper container that unpacks the
  // files mounts the site and must find the uploaded archive there.
  const std::string stage = site + "/.restore-" + id;
  const auto staged = [&](std::string_view asset) { return stage + "/" + std::string(asset); };
  const PlannedCommand start = SSHCommand(
      ComposeWords(credentials, scope, topology, {"start", topology.AppService}), credentials);
  const PlannedCommand unlock = SSHCommand({"rmdir", LockDirectory(credentials, scope)}, credentials);
  bool stage_exists = false;
  bool app_may_be_stopped = false;
  // The lock needs no flag, as it is held whenever this runs, after success too, and it is given
  // back last. rm -f accepts files that were never uploaded, and they have to go first because
  // rmdir removes only an empty directory.
  const Deferred cleanup([&] {
    if (stage_exists) {
      for (const std::string_view asset : kAssets) {
        RunCleanup(ctx, *runner, SSHCommand({"rm", "-f", staged(asset)}, credentials));
      }
      RunCleanup(ctx, *runner, SSHCommand({"rmdir", stage}, credentials));
    }
    if (app_may_be_stopped) RunCleanup(ctx, *runner, start);
    RunCleanup(ctx, *runner, unlock);
  });

  VORN_TRY(Run(ctx, RemoteStep("Create restore staging directory", {"mkdir", stage}, credentials)),
           "");
  // Set once mkdir has succeeded, so a directory that was already there is not emptied by the
  // clean-up.
  stage_exists = true;
  const std::string_view upload_descriptions[] = {"Upload database backup",
                                                  "Upload persistent files backup",
                                                  "Upload application image backup"};
  for (std::size_t i = 0; i < local.size(); ++i) {
    VORN_TRY(Run(ctx, PlanStep{.Description = std::string(upload_descriptions[i]),
                               .Command = SCPCommand(local[i], staged(kAssets[i]), credentials)}),
             "");
  }
  // Set before the stop runs: a stop that fails half-way is undone as well.
  app_may_be_stopped = true;
  // Stops the application alone; the database service is left as it is, since pg_restore connects
  // to it below.
  VORN_TRY(Run(ctx, RemoteStep("Stop application before restore",
                               ComposeWords(credentials, scope, topology,
                                            {"stop", topology.AppService}),
                               credentials)),
           "");
  VORN_TRY(Run(ctx, RemoteStep("Restore application image",
                               {"docker", "load", "--input", staged(kApplicationImageAsset)},
                               credentials)),
           "");
  // The site is mounted writable here, unlike for the backup. tar overwrites what the archive
  // contains and leaves other files where they are. compose.yaml and .env are among the files
  // replaced, so the Compose commands that follow work with the restored ones.
  VORN_TRY(Run(ctx, RemoteStep("Restore persistent files",
                               HelperWords({site + ":/vorn-scope"},
                                           {"tar", "-xzf",
                                            "/vorn-scope/.restore-" + id + "/" +
                                                std::string(kPersistentFilesAsset),
                                            "--numeric-owner", "-C", "/vorn-scope"},
                                           credentials),
                               credentials)),
           "");
  // --clean drops the dump's objects before creating them again, and --if-exists keeps an object
  // that is missing from counting as an error.
  PlanStep database = RemoteStep(
      "Restore PostgreSQL database",
      {PostgresExecLine(credentials, scope, topology,
                        PostgresScript("pg_restore --clean --if-exists --exit-on-error --no-owner "
                                       "--no-acl -U \"$POSTGRES_USER\" -d \"$POSTGRES_DB\""))},
      credentials);
  // The dump travels from this machine; the staged copy is not read.
  database.Command.StdinPath = local[0];
  VORN_TRY(Run(ctx, database), "");
  // "up" and not "start": Compose recreates containers whose configuration or image has changed
  // with the restore. No service is named, so the whole project is brought up.
  VORN_TRY(Run(ctx, RemoteStep("Start restored application",
                               ComposeWords(credentials, scope, topology,
                                            {"up", "--detach", "--wait"}),
                               credentials)),
           "");
  app_may_be_stopped = false;
  // On success the staged files are removed by ordinary steps, so a failure is reported here and
  // not dropped as in the clean-up.
  for (const std::string_view asset : kAssets) {
    VORN_TRY(Run(ctx, RemoteStep("Remove restore staging file " + std::string(asset),
                                 {"rm", "-f", staged(asset)}, credentials)),
             "");
  }
  VORN_TRY(Run(ctx, RemoteStep("Remove restore staging directory", {"rmdir", stage}, credentials)),
           "");
  // Until this point a failed removal leaves the flag set, and the clean-up goes through files and
  // directory once more.
  stage_exists = false;
  if (out != nullptr) VORN_TRY(out->Write("Restore complete.\n"), "");
  return Ok();
}

}  // namespace vorn::deployc
