#include "scripts/scommands/deployc/project_script_command.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <re2/re2.h>

#include "app/terminal/working_dir.h"
#include "platform/base/byte_stream.h"
#include "platform/base/no_destructor.h"
#include "platform/dotenv/dotenv.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "platform/process/command.h"
#include "platform/process/limited_buffer.h"
#include "platform/process/process_launcher.h"
#include "scripts/scommands/cryptc/prompts.h"
#include "scripts/scommands/deployc/declarations.h"
#include "scripts/scommands/deployc/plan.h"
#include "scripts/scommands/deployc/server_config.h"
#include "scripts/scommands/deployc/ssh_transport.h"
#include "scripts/scommands/deployc/stage_profiles.h"
#include "scripts/sservices/projectscript/errors.h"
#include "scripts/sservices/projectscript/project.h"
#include "scripts/sservices/projectscript/redact.h"
#include "scripts/sservices/projectscript/script.h"
#include "scripts/sservices/projectscript/validate.h"

namespace vorn::deployc {
namespace {

// The runtime file of a project without stages, inside its archive.
constexpr std::string_view kUnstagedRuntimeFile = "env/deploy.env";

bool Matches(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// The clean-up actions of one run, run in the reverse order of their registration; an
// action may replace the run's result. Whatever is left also runs when the run is left by an
// exception.
class CleanupStack {
 public:
  using Action = std::function<void(Status& result)>;

  CleanupStack() = default;
  CleanupStack(const CleanupStack&) = delete;
  CleanupStack& operator=(const CleanupStack&) = delete;
  ~CleanupStack() {
    Status ignored = Ok();
    RunAll(ignored);
  }

  void Push(Action action) { actions_.push_back(std::move(action)); }
  /// Runs every action on `result` and returns it.
  Status Finish(Status result) {
    RunAll(result);
    return result;
  }

 private:
  void RunAll(Status& result) {
    while (!actions_.empty()) {
      const Action action = std::move(actions_.back());
      actions_.pop_back();
      action(result);
    }
  }

  std::vector<Action> actions_;
};

// What the clean-ups of one run read and release; it outlives them.
struct RunState {
  // From the moment the script's commands start until the remote clean-up is confirmed.
  bool started = false;
  // The runtime values to hide, by name.
  std::map<std::string, std::string> hidden;
  std::optional<process::LimitedBuffer> capture;
  std::optional<SSHSession> session;
  std::optional<fs::TempDir> local;
};

void Print(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

// Adds the pairs of a dotenv text to the hidden values (a later name replaces an earlier).
Status AddHidden(const fs::FileReader& disk, const std::string& path, std::string_view shown,
                 std::map<std::string, std::string>& hidden) {
  VORN_ASSIGN_OR_RETURN(const std::string text, fs::ReadFileAt(disk, path), "");
  VORN_ASSIGN_OR_RETURN(const std::vector<dotenv::Entry> entries, dotenv::Parse(text, shown),
                        "");
  for (const dotenv::Entry& entry : entries) hidden[entry.key] = entry.value;
  return Ok();
}

// Git in the project directory, bound to the context; its standard error is the tool's.
Expected<std::string> RunGit(const Context& ctx, process::ProcessLauncher& launcher,
                             const std::string& project, std::vector<std::string> args,
                             bool keep_output) {
  process::Command command{.program = "git", .args = std::move(args), .dir = project};
  command.stdout_to = keep_output ? process::Output(process::Capture{})
                                  : process::Output(process::Discard{});
  command.stderr_to = process::Inherit{};
  VORN_ASSIGN_OR_RETURN(process::Result result, launcher.Run(ctx, command), "");
  return std::move(result.captured_stdout);
}

// Every tracked name must be a regular file in the working tree.
Status CheckSnapshot(const Context& ctx, const outside::Outside& world,
                     const std::string& project) {
  VORN_ASSIGN_OR_RETURN(const std::string listed,
                        RunGit(ctx, world.launcher, project, {"ls-files", "-z"}, true), "");
  for (const std::string_view name : gosem::SplitString(listed, std::string_view("\0", 1))) {
    if (name.empty()) continue;
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info,
                          fs::LstatAt(world.disk, gosem::Join({project, name})), "");
    if (info.type != fs::FileType::kRegular) {
      return FailInvalid("script snapshot contains non-regular file {}", gosem::Quoted{name});
    }
  }
  return Ok();
}

// The result record as the CI worker reads it, written over `path` (an existing file keeps
// its mode; a new one is private).
Status WriteResultFile(const Context& ctx, fs::FileSystem& disk, std::string_view path,
                       const projectscript::Result& result) {
  std::string absolute(path);
  if (!path.starts_with("/")) {
    VORN_ASSIGN_OR_RETURN(const std::string workdir, terminal::WorkingDirectory(ctx), "");
    absolute = gosem::Join({workdir, path});
  }
  const std::string text = json::WriteCompact(projectscript::ResultJson().Write(result));
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::WritableFile> file,
                        disk.CreateFile(fs::DiskName(absolute), 0600, false), "");
  const Status written = file->Write(text);
  const Status closed = file->Close();
  VORN_TRY(written, "");
  return closed;
}

}  // namespace

Expected<std::map<std::string, std::string>> DecodeProjectScriptArguments(std::string_view text) {
  const auto invalid = [] { return Fail(projectscript::ErrInvalidProjectScriptArguments()); };
  if (text.size() > kMaxProjectScriptArgumentsBytes) return invalid();
  const Expected<json::Value> value = json::Unmarshal(text);
  if (!value) return invalid();
  std::map<std::string, std::string> values;
  if (value->is_null()) return values;
  const json::Object* members = value->IfObject();
  if (members == nullptr) return invalid();
  for (const json::Member& member : *members) {
    // As Go decodes into a map of texts: null leaves the element's zero value.
    if (member.value.is_null()) {
      values[member.key] = "";
    } else if (const std::optional<std::string_view> s = member.value.IfString()) {
      values[member.key] = std::string(*s);
    } else {
      return invalid();
    }
  }
  return values;
}

ProjectScriptPaths ProjectScriptLayout(const DeployCredentials& credentials,
                                       std::string_view scope, std::string_view run_id) {
  ProjectScriptPaths paths;
  paths.Site = DeploymentLayout(credentials, scope).Site;
  paths.Container = "vorn-script-" + std::string(run_id);
  paths.RunDir = paths.Site + "/.project-scripts/" + std::string(run_id);
  paths.Snapshot = paths.RunDir + "/project.tar";
  return paths;
}

std::vector<std::string> ProjectScriptRunWords(const ProjectScriptPaths& paths,
                                               std::string_view scope,
                                               std::string_view script_path,
                                               const std::vector<std::string>& argument_words) {
  std::vector<std::string> words = {"docker",
                                    "compose",
                                    "--project-name",
                                    gosem::ReplaceAll(scope, ".", "-"),
                                    "--project-directory",
                                    paths.Site,
                                    "--env-file",
                                    paths.Site + "/.env",
                                    "--file",
                                    paths.Site + "/compose.yaml",
                                    "run",
                                    "--rm",
                                    "--no-deps",
                                    "--name",
                                    paths.Container,
                                    "--volume",
                                    paths.RunDir + ":/vorn-project:ro",
                                    "--workdir",
                                    "/vorn-project",
                                    "app",
                                    "run:script",
                                    gosem::ShellQuote("--path=" + std::string(script_path))};
  if (!argument_words.empty()) {
    words.emplace_back("--");
    for (const std::string& word : argument_words) words.push_back(gosem::ShellQuote(word));
  }
  return words;
}

std::string ProjectScriptCleanupScript(const ProjectScriptPaths& paths) {
  return "docker rm -f " + gosem::ShellQuote(paths.Container) +
         " >/dev/null 2>&1; ids=$(docker ps -aq --filter name=^/" + paths.Container +
         "$) && test -z \"$ids\" && rm -rf " + QuoteRemotePath(paths.RunDir);
}

terminal::OptionFields<ProjectScriptOptions> ProjectScriptCommand::DescribeOptions() {
  return terminal::OptionFields<ProjectScriptOptions>()
      .Option("ID", &ProjectScriptOptions::ID, "id", "declared project script ID")
      .Option("RunID", &ProjectScriptOptions::RunID, "run", "unique CI run ID")
      .Option("Stage", &ProjectScriptOptions::Stage, "stage", "deployed stage")
      .Option("ArgumentsJSON", &ProjectScriptOptions::ArgumentsJSON, "arguments-json",
              "JSON map of declared argument values")
      .Option("Archive", &ProjectScriptOptions::Archive, "stage-archive",
              "stage encrypted archive")
      .Option("ResultFile", &ProjectScriptOptions::ResultFile, "result-file",
              "private worker result file");
}

Status ProjectScriptCommand::Validate() {
  static const NoDestructor<RE2> kName(R"(^[a-z][a-z0-9_-]{0,47}$)");
  static const NoDestructor<RE2> kRunID(
      R"(^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$)");
  const ProjectScriptOptions& o = options();
  if (!Matches(o.Stage, *kName) || !Matches(o.ID, *kName) || !Matches(o.RunID, *kRunID)) {
    return FailInvalid("invalid project script request");
  }
  return Ok();
}

Status ProjectScriptCommand::Run(const Context& ctx) {
  const outside::Outside& world = *world_;
  const ProjectScriptOptions& o = options();
  RunState run;
  CleanupStack cleanups;

  // The result file, last of all, on every way out.
  cleanups.Push([&](Status& result) {
    if (o.ResultFile.empty()) return;
    const projectscript::Result record{.run_id = o.RunID,
                                       .state = run.started ? "unknown" : "stopped"};
    Status written = WriteResultFile(ctx, world.disk, o.ResultFile, record);
    if (written) return;
    if (result) {
      result = std::move(written);
    } else {
      const Error both[] = {result.error(), written.error()};
      result = Fail(Error::Join(both));
    }
  });

  const auto steps = [&]() -> Status {
    VORN_ASSIGN_OR_RETURN(const std::string resolved, terminal::ResolvePath(ctx, "."), "");
    const std::string project = gosem::Clean(resolved);

    VORN_ASSIGN_OR_RETURN(const std::vector<projectscript::Script> scripts,
                          projectscript::Read(world.disk, project), "");
    const auto declared = std::find_if(scripts.begin(), scripts.end(),
                                       [&](const auto& s) { return s.id == o.ID; });
    if (declared == scripts.end()) return FailInvalid("project script not declared");
    projectscript::Script script = *declared;
    VORN_ASSIGN_OR_RETURN(script.values, DecodeProjectScriptArguments(o.ArgumentsJSON), "");
    VORN_ASSIGN_OR_RETURN(const std::vector<std::string> argument_words,
                          projectscript::Argv(script), "");
    VORN_TRY(projectscript::Verify(world.disk, project, script), "");

    VORN_ASSIGN_OR_RETURN(const std::string profiles_text,
                          fs::ReadFileAt(world.disk, gosem::Join({project, kStageProfilesFile})),
                          "");
    VORN_ASSIGN_OR_RETURN(const DeployProfiles profiles,
                          DeployScopeAndStagesJson().ReadText(profiles_text), "");
    std::string scope = profiles.Scope;
    std::string credentials_file = LocalDeployEnvPath(world.disk, project);
    std::string runtime_file;
    std::string runtime_shown;
    const cryptc::passwordReader read_password = cryptc::NewPasswordReader(world);
    std::optional<StageRuntime> stage;
    if (!profiles.Stages.empty()) {
      const auto profile = profiles.Stages.find(o.Stage);
      if (profile == profiles.Stages.end()) return FailInvalid("unknown deployment stage");
      scope = profile->second.Scope;
      runtime_shown = profile->second.EnvFile;
      VORN_ASSIGN_OR_RETURN(stage,
                            StageRuntimeFromArchive(ctx, world, read_password, project, o.Archive,
                                                    runtime_shown),
                            "");
    } else if (!o.Archive.empty()) {
      runtime_shown = std::string(kUnstagedRuntimeFile);
      VORN_ASSIGN_OR_RETURN(stage,
                            StageRuntimeFromArchive(ctx, world, read_password, project, o.Archive,
                                                    runtime_shown),
                            "");
    }
    if (stage) {
      runtime_file = stage->RuntimeFile;
      credentials_file = stage->CredentialsFile;
      cleanups.Push([cleanup = stage->Cleanup](Status&) { cleanup(); });
    }

    if (!runtime_file.empty()) {
      VORN_TRY(AddHidden(world.disk, runtime_file, runtime_shown, run.hidden), "");
    }

    process::LimitedBuffer* const capture = &run.capture.emplace(kProjectScriptOutputBytes);
    RunState* const state = &run;
    std::ostream* const out = &world.out;
    cleanups.Push([state, capture, out](Status&) {
      std::vector<std::string> secrets;
      secrets.reserve(state->hidden.size());
      for (const auto& [name, value] : state->hidden) secrets.push_back(value);
      Print(*out, projectscript::RedactLog(capture->data(), secrets));
    });

    VORN_TRY(ValidateScope(scope), "");
    VORN_ASSIGN_OR_RETURN(const DeployCredentials loaded,
                          LoadUploadCredentials(world.disk, credentials_file), "");

    // The session and the host configuration go through the production runner; the run's
    // own commands below through RunPlannedCommand, once each.
    const auto runner = std::make_shared<OSCommandRunner>(world.launcher, world.clock);
    const std::optional<std::string> tmpdir = world.env.Lookup("TMPDIR");
    VORN_ASSIGN_OR_RETURN(
        SSHSession opened,
        OpenSSHSession(ctx, *runner, world.disk, SSHControlBase(tmpdir), loaded), "");
    SSHSession* const session = &run.session.emplace(std::move(opened));
    // The closer holds the runner by reference: the clean-up keeps it.
    cleanups.Push([session, runner](Status&) { session->close(); });
    const std::string temp_dir = fs::SystemTempDir(tmpdir);
    VORN_ASSIGN_OR_RETURN(
        const DeployCredentials credentials,
        ConfigureRemoteRoot(ctx, *runner, LocalTemp{.disk = &world.disk, .dir = temp_dir},
                            session->credentials),
        "");

    VORN_ASSIGN_OR_RETURN(fs::TempDir created,
                          fs::TempDir::Create(world.disk, fs::DiskName(temp_dir), "vorn-script-"),
                          "");
    fs::TempDir* const local_dir = &run.local.emplace(std::move(created));
    cleanups.Push([local_dir](Status&) {
      IgnoreError(local_dir->Remove(), "a private temporary directory");
    });
    const std::string local = "/" + local_dir->name();
    const std::string deployed_env = local + "/deployed.env";
    const std::string snapshot = local + "/project.tar";

    const ProjectScriptPaths paths = ProjectScriptLayout(credentials, scope, o.RunID);
    PlannedCommand copy_env = SSHCommand({"cat", paths.Site + "/.env"}, credentials);
    copy_env.StdoutPath = deployed_env;
    VORN_TRY(RunPlannedCommand(ctx, world.launcher, capture, copy_env), "");
    VORN_TRY(AddHidden(world.disk, deployed_env, "deployed.env", run.hidden), "");

    VORN_TRY(CheckSnapshot(ctx, world, project), "");
    VORN_TRY(RunGit(ctx, world.launcher, project,
                    {"archive", "--format=tar", "--output=" + snapshot, "HEAD"}, false),
             "");

    // The remote clean-up: its own time limit, whatever became of `ctx`.
    const PlannedCommand cleanup = SSHCommand({ProjectScriptCleanupScript(paths)}, credentials);
    process::ProcessLauncher* const launcher = &world.launcher;
    cleanups.Push([ctx, launcher, state, out, cleanup](Status& result) {
      const auto [limited, cancel] = ctx.WithoutCancel().WithTimeout(kProjectScriptCleanupTimeout);
      const Status cleaned = RunPlannedCommand(limited, *launcher, nullptr, cleanup);
      cancel.Cancel();
      if (!cleaned) {
        result = Fail(Wrapf(cleaned.error(), "script cleanup unconfirmed"));
        return;
      }
      state->started = false;
      Print(*out, "project script cleanup confirmed\n");
    });

    const std::vector<std::string> run_words =
        ProjectScriptRunWords(paths, scope, script.path, argument_words);
    run.started = true;
    Print(world.out, "project script execution starting\n");

    std::vector<PlannedCommand> commands = {
        SSHCommand({"mkdir", "-p", paths.Site + "/.project-scripts"}, credentials),
        SSHCommand({"test", "!", "-L", paths.Site + "/.project-scripts"}, credentials),
        SSHCommand({"mkdir", paths.RunDir}, credentials),
        SCPCommand(snapshot, paths.Snapshot, credentials),
        SSHCommand({"tar", "-xf", paths.Snapshot, "-C", paths.RunDir}, credentials),
        SSHCommand(run_words, credentials),
    };
    for (PlannedCommand& command : commands) {
      command.Output = capture;
      VORN_TRY(RunPlannedCommand(ctx, world.launcher, capture, command), "");
    }
    return Ok();
  };
  return cleanups.Finish(steps());
}

}  // namespace vorn::deployc
