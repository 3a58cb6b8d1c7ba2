/*
 * Builds a list of ssh steps from the parsed options and runs it in order over one connection. Run
 * checks the keep time, loads the credentials from the working directory, opens the session,
 * writes a notice, and only then hands the steps to RunPlanStep. The two report steps come from
 * DockerUsageSteps in both modes; with Apply set they stand before and after the two prunes. Since
 * the first failure ends the run, a host that cannot be reached or read is never pruned.
 */
#include "scripts/scommands/deployc/docker_prune_command.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "app/terminal/working_dir.h"
#include "platform/gosem/path.h"
#include "scripts/scommands/deployc/ssh_transport.h"

namespace vorn::deployc {

namespace {

constexpr int64_t kMaxKeepHours = 8760;  // one year

// Both bounds are accepted: 1 and 8760 pass, 0 and 8761 fail. Validate and Run share this check,
// so their message is the same.
Status CheckKeepHours(int64_t keep_hours) {
  if (keep_hours < 1 || keep_hours > kMaxKeepHours) {
    return FailInvalid("--keep-hours must be between 1 and 8760");
  }
  return Ok();
}

PlanStep HostStep(std::string description, const std::vector<std::string>& words,
                  const DeployCredentials& credentials) {
  return PlanStep{.Description = std::move(description), .Command = SSHCommand(words, credentials)};
}

}  // namespace

std::vector<PlanStep> DockerUsageSteps(const DeployCredentials& credentials) {
  return {HostStep("Show deployment host disk usage", {"df", "-h", "/"}, credentials),
          HostStep("Show Docker disk usage", {"docker", "system", "df"}, credentials)};
}

terminal::OptionFields<DockerPruneOptions> DockerPruneCommand::DescribeOptions() {
  return terminal::OptionFields<DockerPruneOptions>()
      .Option("Apply", &DockerPruneOptions::Apply, "apply",
              "remove old dangling images and unused build cache on the SSH deployment host")
      .Option("KeepHours", &DockerPruneOptions::KeepHours, "keep-hours",
              "keep images/cache newer than this many hours (1..8760; default 24)");
}

// The keep_hours given here is not checked by the constructor; it is the value used when
// --keep-hours is absent.
DockerPruneCommand::DockerPruneCommand(int64_t keep_hours, std::shared_ptr<ByteWriter> out,
                                       std::shared_ptr<CommandRunner> runner,
                                       const outside::Outside& world)
    : CommandBase(DockerPruneOptions{.KeepHours = keep_hours}),
      out_(std::move(out)),
      runner_(std::move(runner)),
      world_(&world) {}

// Positional arguments are looked at first, so a call with both a stray word and a bad keep time
// reports the stray word.
Status DockerPruneCommand::Validate() {
  if (!args().empty()) return FailInvalid("remote:docker:prune accepts no positional arguments");
  return CheckKeepHours(options().KeepHours);
}

Status DockerPruneCommand::Run(const Context& ctx) {
  const DockerPruneOptions& o = options();
  // Checked again because Run is public and the constructor takes any number; nothing has been
  // read or opened yet.
  VORN_TRY(CheckKeepHours(o.KeepHours), "");
  VORN_ASSIGN_OR_RETURN(const std::string workdir, terminal::ResolvePath(ctx, "."), "");
  VORN_ASSIGN_OR_RETURN(
      const DeployCredentials loaded,
      LoadUploadCredentials(world_->disk, LocalDeployEnvPath(world_->disk, gosem::Clean(workdir))),
      "");
  VORN_ASSIGN_OR_RETURN(SSHSession session,
                        OpenSSHSession(ctx, *runner_, world_->disk,
                                       SSHControlBase(world_->env.Lookup("TMPDIR")), loaded),
                        "");
  // Closes the session when Run returns, also through the early returns of the macros below. It is
  // declared after session and so destroyed before it, which keeps the reference valid.
  struct Closer {
    SSHSessionCloser& close;
    ~Closer() { close(); }
  } closer{session.close};
  // The steps must use the session's credentials, not the loaded ones, to go through the
  // connection just opened.
  const DeployCredentials& credentials = session.credentials;

  ByteWriter* const out = out_.get();
  // This only builds the steps. The notices below are written before any of them runs, and a
  // failed write returns with nothing run.
  std::vector<PlanStep> steps = DockerUsageSteps(credentials);
  if (!o.Apply) {
    if (out != nullptr) {
      VORN_TRY(out->Write("Inspection only. Use --apply to prune old dangling images and unused "
                          "build cache; this affects the shared Docker daemon on the deployment "
                          "host.\n"),
               "");
    }
  } else {
    if (out != nullptr) {
      VORN_TRY(out->Write(fmt::format(
                   "Pruning the deployment host's Docker daemon: dangling images and unused "
                   "build cache older than {}h; keep 2 GB of build cache. Containers, volumes "
                   "and worker state are preserved.\n",
                   o.KeepHours)),
               "");
    }
    // Both prunes share this filter; 48 hours gives "until=48h".
    const std::string until = fmt::format("until={}h", o.KeepHours);
    steps.push_back(HostStep("Prune old dangling Docker images",
                             {"docker", "image", "prune", "--force", "--filter", until},
                             credentials));
    steps.push_back(HostStep("Prune old unused Docker build cache",
                             {"docker", "builder", "prune", "--all", "--force", "--filter", until,
                              "--keep-storage", "2GB"},
                             credentials));
    // A fresh list is built because a vector must not insert a range of its own elements into
    // itself.
    const std::vector<PlanStep> reports = DockerUsageSteps(credentials);
    steps.insert(steps.end(), reports.begin(), reports.end());
  }
  for (const PlanStep& step : steps) VORN_TRY(RunPlanStep(ctx, *runner_, out, step), "");
  return Ok();
}

}  // namespace vorn::deployc
