/*
 * Deploys a set of services to a remote Docker host over SSH. Validate turns the options into
 * spec_, which Run requires before it hands over to Deploy. Deploy gathers runtime values and
 * credentials, opens the session, builds a bundle and a command plan, and runs the steps in order,
 * pausing at a named step to back up an existing production deployment unless that is skipped.
 * Deferred objects are created along the way, so the clean-ups also happen on early returns. When
 * the last step fails and a previous image was captured, that image is restored, yet the command
 * still reports an error.
 */
#include "scripts/scommands/deployc/deploy_command.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include <re2/re2.h>

#include "app/terminal/errors.h"
#include "platform/base/no_destructor.h"
#include "platform/base/process_env.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "scripts/scommands/deployc/backup.h"
#include "scripts/scommands/deployc/compose_bundle.h"
#include "scripts/scommands/deployc/local_path.h"
#include "scripts/scommands/deployc/plan.h"
#include "scripts/scommands/deployc/runtime_values.h"
#include "scripts/scommands/deployc/server_config.h"
#include "scripts/scommands/deployc/ssh_transport.h"
#include "scripts/scommands/deployc/stage_profiles.h"

namespace vorn::deployc {

namespace {
// A well-formed id takes 71 characters, "sha256:" plus 64 digits, so the limit leaves ample room
// for surrounding whitespace while bounding what is read.
constexpr std::size_t kMaxCaptureBytes = 4096;
// Must equal the description of one generated plan step character for character: Deploy finds the
// place for the backup by this text and refuses a plan without it.
constexpr std::string_view kBackupPointDescription = "Upload generated Compose file";

// Runs `run` when the value goes; declared in the order of set-up, so run in reverse.
class Deferred {
 public:
  // The callbacks below capture locals by reference, so a Deferred has to be declared after the
  // variables it uses; they are then still alive when it runs.
  explicit Deferred(std::function<void()> run) : run_(std::move(run)) {}
  // A copy would run the same clean-up twice. Declaring the copy operations also keeps the
  // compiler from generating moves.
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  ~Deferred() {
    // Calling an empty std::function throws, and an exception leaving a destructor ends the
    // process.
    if (run_) run_();
  }

 private:
  std::function<void()> run_;
};

// A null writer means no output is wanted and counts as success, so callers need no check of their
// own.
Status Print(ByteWriter* out, std::string_view line) {
  if (out == nullptr) return Ok();
  return out->Write(std::string(line) + "\n");
}
}  // namespace

bool StdinIsInteractive() {
  // A CI variable with any non-empty value turns prompting off, even "false"; the text is not read
  // as a boolean.
  if (const std::optional<std::string> ci = LookupProcessEnv("CI"); ci && !ci->empty()) {
    return false;
  }
  struct stat info {};
  // A failing fstat, as with a closed descriptor 0, counts as not interactive.
  if (::fstat(0, &info) != 0) return false;
  // A character device that is not a terminal (/dev/null, the standard input of cron and
  // systemd services) cannot answer: its end of input would take every proposal unasked.
  return S_ISCHR(info.st_mode) && ::isatty(0) == 1;
}

// The three sources are joined by "or": each can switch the backup off and none can switch it back
// on. With the variable set to "false" and skip_option true, the result is true.
Expected<bool> SkipProductionBackup(const std::optional<std::string>& env, bool skip_option,
                                    bool host_skip) {
  bool from_env = false;
  if (env) {
    const std::string_view value = gosem::TrimSpace(*env);
    // A blank variable is treated like an unset one and leaves the decision to the option and the
    // host.
    if (!value.empty()) {
      Expected<bool> parsed = gosem::ParseBool(value);
      // An unreadable value stops the deployment instead of being taken for either answer.
      if (!parsed) return FailInvalid("VORN_DEPLOY_SKIP_BACKUP must be a boolean");
      from_env = *parsed;
    }
  }
  return from_env || skip_option || host_skip;
}

// Rolls back by moving a tag: the captured image id is given the name that the plan deploys, and
// the failed step is then run once more with that name pointing at the earlier image. The result
// of this second run is the result of the rollback.
Status AttemptRollback(const Context& ctx, CommandRunner& runner, ByteWriter* out,
                       const fs::FileReader& disk, std::string_view image,
                       const DeployCredentials& credentials, std::string_view capture_file,
                       const PlanStep& failed_step) {
  // The captured text becomes an argument of a remote docker command, so the whole of it must be
  // an image id. The static is built on first use and reused afterwards.
  static const NoDestructor<RE2> kImageID(R"(^sha256:[a-f0-9]{64}$)");
  Expected<std::string> captured = disk.ReadFile(fs::DiskName(capture_file), kMaxCaptureBytes);
  if (!captured) return Fail(Wrapf(captured.error(), "read captured previous application image"));
  // A trailing newline in the file would make the full match below fail, hence the trim. The view
  // points into captured, which must stay alive until the tag command has been built.
  const std::string_view id = gosem::TrimSpace(*captured);
  // Kept apart from the malformed case because an empty capture has an ordinary cause: there was
  // no earlier image to record.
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

// Gives an error in both cases, since even a successful rollback leaves the requested version
// undeployed. The step's error remains the cause; the rollback's own error appears in the text
// alone.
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

// The restart argument becomes the initial value of the Restart option. The reader is kept as a
// pointer, so it must outlive the command.
DeployCommand::DeployCommand(const fs::FileReader& disk, std::string restart,
                             DeployCollaborators collaborators)
    : CommandBase(DeployOptions{.Restart = std::move(restart)}),
      disk_(&disk),
      collaborators_(std::move(collaborators)) {}

// Clearing here leaves the two options to what is decoded afterwards. Otherwise a stage name from
// the environment alone would make Validate demand --stage-archive from a user who wrote neither
// flag.
Status DeployCommand::BeforeDecode(terminal::ArgDecoder&, const terminal::WrittenOptions&) {
  // The decoder set both from their environment variables when it declared them.
  options().StageArchive.clear();
  options().Stage.clear();
  return Ok();
}

// Stores the parsed spec as its last act, so a failed check does not publish a new one for Run.
Status DeployCommand::Validate() {
  const DeployOptions& o = options();
  VORN_ASSIGN_OR_RETURN(DeploymentSpec spec,
                        ParseDeploymentSpec(*disk_, o.Scope, o.Restart, o.Envs, o.Compose,
                                            o.Script),
                        "");
  if (!o.EnvFile.empty()) VORN_TRY(ValidateLocalPath(*disk_, o.EnvFile), "--env-file");
  // The stage options are valid as a pair or not at all; testing both directions lets the message
  // name the one that is missing.
  if (!o.StageArchive.empty() && o.Stage.empty()) {
    return FailInvalid("--stage-archive requires --stage");
  }
  if (!o.Stage.empty() && o.StageArchive.empty()) {
    return FailInvalid("--stage requires an encrypted --stage-archive");
  }
  // This archive is the alternative to a stage profile, so the two exclude each other. It also
  // needs --env-file, whose name Deploy passes on when it opens the archive.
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

Status DeployCommand::Run(const Context& ctx) {
  // Still null when Validate has not succeeded.
  if (spec_ == nullptr) return Fail("deployment was not parsed");
  // Deploy dereferences both pointers without a further check, so this test has to come first.
  if (collaborators_.runner == nullptr || collaborators_.world == nullptr) {
    return Fail(terminal::NotInThisBuild(kInfo.name));
  }
  Expected<std::string> resolved = terminal::ResolvePath(ctx, ".");
  if (!resolved) return Fail(Wrapf(resolved.error(), "resolve deployment working directory"));
  return Deploy(ctx, gosem::Clean(*resolved));
}

Status DeployCommand::Deploy(const Context& ctx, const std::string& workdir) {
  const DeployOptions& o = options();
  const outside::Outside& world = *collaborators_.world;
  CommandRunner& runner = *collaborators_.runner;
  ByteWriter* out = collaborators_.out.get();
  // spec_ is shared and const; working on a copy keeps it as validated whatever the calls below do
  // with theirs.
  DeploymentSpec spec = *spec_;
  // Decides where values come from: with an archive, prompting is off and the environment is not
  // offered as a source of runtime values.
  const bool from_archive = !o.Stage.empty() || !o.SecretsArchive.empty();

  if (!o.Stage.empty()) {
    VORN_TRY(ValidateStageDeployment(world.disk, workdir, o.Stage, o.EnvFile, spec, o.StageArchive),
             "");
  }
  std::string runtime_name = o.EnvFile;
  if (runtime_name.empty()) {
    // Without --env-file, the default depends on the working directory: "env/deploy.env" if it
    // holds a directory named env, otherwise ".deploy.env". A failed lookup or a plain file of
    // that name also leads to the latter.
    const Expected<fs::FileInfo> env_dir = fs::StatAt(world.disk, gosem::Join({workdir, "env"}));
    runtime_name = env_dir && env_dir->type == confined::FileType::kDirectory ? "env/deploy.env"
                                                                            : ".deploy.env";
  }

  std::string runtime_file;
  std::string credentials_file;
  std::function<void()> stage_cleanup;
  // The stage secrets go last of all.
  const Deferred remove_stage([&] {
    // Captured by reference, so the function assigned once the archive is open is seen here. It
    // stays empty when no archive is used.
    if (stage_cleanup) stage_cleanup();
  });
  if (from_archive) {
    // Validate does not let both archives be set, so this choice is never ambiguous.
    VORN_ASSIGN_OR_RETURN(
        StageRuntime stage,
        StageRuntimeFromArchive(ctx, world, cryptc::NewPasswordReader(world), workdir,
                                o.SecretsArchive.empty() ? o.StageArchive : o.SecretsArchive,
                                runtime_name),
        "");
    runtime_file = stage.RuntimeFile;
    credentials_file = stage.CredentialsFile;
    stage_cleanup = std::move(stage.Cleanup);
  } else {
    Expected<std::string> path = terminal::ResolvePath(ctx, runtime_name);
    if (!path) return Fail(Wrapf(path.error(), "resolve runtime environment file"));
    runtime_file = *std::move(path);
    credentials_file = LocalDeployEnvPath(world.disk, workdir);
  }

  bool no_prompt = from_archive || o.NonInteractive;
  if (!no_prompt) {
    // Asked just when prompting is still possible; a supplied interactive callback takes the place
    // of the check on standard input.
    no_prompt = !(collaborators_.interactive ? collaborators_.interactive() : StdinIsInteractive());
  }
  const EnvLookup lookup = [&ctx](std::string_view name) { return terminal::LookupEnv(ctx, name); };
  VORN_ASSIGN_OR_RETURN(
      const auto resolved_values,
      ResolveRuntimeValues(spec, runtime_file,
                           RuntimeValueSources{.disk = &world.disk,
                                               .in = collaborators_.in.get(),
                                               .out = out,
                                               .no_prompt = no_prompt,
                                               .lookup = from_archive ? nullptr : &lookup,
                                               .random = &world.random}),
      "");
  const RuntimeValues& values = resolved_values.first;
  // Written before the connection is opened, so the values are kept even if SSH then fails.
  if (o.WriteEnv && resolved_values.second) {
    VORN_TRY(WriteRuntimeValues(world.disk, runtime_file, spec.Envs, values), "");
  }

  VORN_ASSIGN_OR_RETURN(const DeployCredentials loaded,
                        LoadDeployCredentialsWithLookup(world.disk, credentials_file, lookup), "");
  VORN_ASSIGN_OR_RETURN(
      SSHSession session,
      OpenSSHSession(ctx, runner, world.disk, SSHControlBase(world.env.Lookup("TMPDIR")), loaded),
      "");
  // Declared after the stage clean-up and before those of the bundle and the plan, so the session
  // closes after the latter two and before the stage secrets are removed.
  const Deferred close_session([&] {
    if (session.close) session.close();
  });
  // Commands use the credentials that the session returned, not the loaded ones. The copy is not
  // const because the remote root and helper image are filled in further down.
  DeployCredentials credentials = session.credentials;
  const LocalTemp temp{.disk = &world.disk, .dir = fs::SystemTempDir(world.env.Lookup("TMPDIR"))};
  const bool server_volumes = std::any_of(spec.Services.begin(), spec.Services.end(),
                                          [](const Service& s) { return !s.ServerVolumes.empty(); });
  VORN_ASSIGN_OR_RETURN(const ServerConfig config,
                        LoadServerConfig(ctx, runner, temp, server_volumes, credentials), "");

  // A check ends before any bundle, plan or backup exists. Runtime values have been resolved by
  // now, so an error there fails a check too.
  if (o.Check) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"docker", "version"},
          std::vector<std::string>{"docker", "compose", "version"}}) {
      VORN_TRY(RunPlanStep(ctx, runner, out,
                           PlanStep{.Description = "Check remote Docker",
                                    .Command = SSHCommand(words, credentials)}),
               "");
    }
    return Ok();
  }

  VORN_ASSIGN_OR_RETURN(const bool skip_backup,
                        SkipProductionBackup(world.env.Lookup("VORN_DEPLOY_SKIP_BACKUP"),
                                             o.SkipBackup, config.SkipBackup),
                        "");
  // Both fields have to be set before the volumes are resolved and the plan is generated, as those
  // calls receive these credentials.
  credentials.RemoteRoot = config.Root.empty() ? std::string(kDefaultDeployRoot) : config.Root;
  credentials.HelperImage = config.HelperImage;
  VORN_TRY(ResolveServerVolumes(ctx, runner, temp, spec, credentials, config), "");
  VORN_ASSIGN_OR_RETURN(DeploymentBundle bundle,
                        MaterializeBundle(world.disk, temp.dir, spec, values), "");
  const Deferred remove_bundle([&] { bundle.Remove(); });
  VORN_ASSIGN_OR_RETURN(CommandPlan plan,
                        GenerateCommandPlanAt(temp, spec, bundle, workdir, credentials), "");
  const Deferred remove_capture([&] { plan.RemoveCaptureFile(); });

  const auto point = std::find_if(plan.Steps.begin(), plan.Steps.end(), [](const PlanStep& step) {
    return step.Description == kBackupPointDescription;
  });
  // Tested before the first step runs, so a plan without the backup point changes nothing on the
  // server.
  if (point == plan.Steps.end()) {
    return FailInvalid("generated deployment plan is missing the {} step",
                       gosem::Quoted(kBackupPointDescription));
  }
  const std::size_t backup_point = static_cast<std::size_t>(point - plan.Steps.begin());
  // Steps ahead of the backup point. A failure here returns without a rollback, and the backup has
  // not started.
  for (std::size_t i = 0; i < backup_point; ++i) {
    VORN_TRY(RunPlanStep(ctx, runner, out, plan.Steps[i]), "");
  }

  // The production backup; its finalizer runs before every other clean-up.
  bool complete = false;
  std::optional<BackupTopology> taken_topology;
  BackupRelease release;
  const Deferred finalize_backup([&] {
    // No release function means that no backup was created, so there is nothing to start again or
    // let go.
    if (!release) return;
    // On any return before the end, the app service is started again first and the backup released
    // afterwards. This covers a failed verification and a rollback too, because complete is still
    // false in both.
    if (!complete) {
      std::vector<std::string> words = ComposePrefix(credentials, spec.Scope, *taken_topology);
      words.emplace_back("start");
      words.push_back(taken_topology->AppService);
      RunCleanup(ctx, runner, SSHCommand(words, credentials));
    }
    release();
    release = nullptr;
  });
  // An empty topology means the spec has nothing to back up, and the plan simply goes on.
  VORN_ASSIGN_OR_RETURN(const std::optional<BackupTopology> topology,
                        BackupTopologyForSpec(&spec), "");
  if (topology) {
    if (skip_backup) {
      VORN_TRY(Print(out, "Automatic production backup disabled by deployment policy."), "");
    } else {
      const BackupManager manager{.runner = &runner,
                                  .password = cryptc::NewPasswordReader(world),
                                  .confirmRetry = cryptc::NewRetryPrompter(world),
                                  .out = out,
                                  .workingDir = workdir,
                                  .world = &world};
      // Three outcomes: an error stops the deployment, false marks a first deployment with nothing
      // to save, and true leads to the backup.
      Expected<bool> exists = manager.DeploymentExists(ctx, spec.Scope, credentials);
      if (!exists) return Fail(Wrapf(exists.error(), "check production deployment for backup"));
      if (!*exists) {
        VORN_TRY(Print(out, "No existing production deployment; backup skipped."), "");
      } else {
        auto created = manager.Create(ctx, spec.Scope, credentials, *topology, "");
        if (!created) return Fail(Wrapf(created.error(), "production backup"));
        // Set together with release before the verification, so that the finalizer can already do
        // its work if Verify fails.
        taken_topology = topology;
        release = std::move(created->second);
        const CreatedBackup& backup = created->first;
        // Verified before the upload step, so a backup that cannot be verified ends the run while
        // the Compose file is not yet sent. The lock counts as held because release has not been
        // called.
        if (Status verified =
                manager.Verify(ctx, spec.Scope, credentials, *topology, backup.LocalPath,
                               backup.Password->view(), /*lock_held=*/true);
            !verified) {
          return Fail(Wrapf(verified.error(), "production backup verification"));
        }
        VORN_TRY(Print(out, fmt::format("Production backup {} is ready.", backup.ID)), "");
      }
    }
  }

  // Starts at the backup point itself, so the upload runs after the backup. With that step at
  // index 3, the loop above ran 0 to 2 and this one begins at 3.
  for (std::size_t i = backup_point; i < plan.Steps.size(); ++i) {
    const PlanStep& step = plan.Steps[i];
    Status ran = RunPlanStep(ctx, runner, out, step);
    if (ran) continue;
    // A rollback is tried for the last step alone, and only if the plan has a capture file.
    // Failures of earlier steps are returned as they are.
    if (i + 1 == plan.Steps.size() && !plan.CaptureFile.empty()) {
      const Status rollback = AttemptRollback(ctx, runner, out, world.disk, plan.Image, credentials,
                                              plan.CaptureFile, step);
      return Fail(RollbackOutcome(ran.error(), rollback));
    }
    return ran;
  }
  // Reached once the last step has succeeded; the finalizer then releases the backup without
  // starting the app service.
  complete = true;
  return Ok();
}

}  // namespace vorn::deployc
