// One claimed job from its checks to its last report (Worker::execute), with the job's
// heartbeat task, its result report and the removal of its run.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/url.h"
#include "platform/json/raw.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/outside/outside.h"
#include "platform/process/look_path.h"
#include "scripts/cicd/application_stage.h"
#include "scripts/cicd/ci_api.h"
#include "scripts/cicd/infrastructure.h"
#include "scripts/cicd/job.h"
#include "scripts/cicd/live_log.h"
#include "scripts/cicd/run_cleanup.h"
#include "scripts/cicd/script_containers.h"
#include "scripts/cicd/worker.h"
#include "scripts/sservices/projectscript/project.h"
#include "scripts/sservices/projectscript/validate.h"

namespace vorn::cicd {
namespace {

// Counted from one due time to the next, not from the end of a call.
constexpr std::chrono::seconds kHeartbeatEvery{2};
constexpr std::chrono::seconds kCleanupPause{2};
// Covers one whole report with all its repeated attempts.
constexpr std::chrono::seconds kReportLimit{60};
constexpr std::string_view kWithheld =
    "Infrastructure recipe finished; output withheld to protect stage secrets";

// Empty text passes, so callers must settle the length themselves.
bool LowerHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// ^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$
bool LowerUuid(std::string_view id) {
  // Comes first because the indexing and substrings below need all 36 characters.
  if (id.size() != 36) return false;
  for (const std::size_t dash : {8, 13, 18, 23}) {
    if (id[dash] != '-') return false;
  }
  return LowerHex(id.substr(0, 8)) && LowerHex(id.substr(9, 4)) && LowerHex(id.substr(14, 4)) &&
         LowerHex(id.substr(19, 4)) && LowerHex(id.substr(24));
}

bool ValidRepository(std::string_view raw) {
  const Expected<gosem::Url> url = gosem::ParseUrl(raw);
  // Credentials, a query and a fragment are all refused. A URL that ends in a bare question mark
  // has an empty raw_query, and force_query is what catches it.
  return url && url->scheme == "https" && !url->host.empty() && !url->user &&
         url->raw_query.empty() && !url->force_query && url->fragment.empty();
}

// A stage written as JSON null counts as no stage.
bool HasStage(const Job& job) { return !job.Stage.text.empty() && job.Stage.text != "null"; }

// The exact text of `key` in the reply object `text` (the last one when repeated); nullopt
// when it is absent. A reply that is no object fails.
Expected<std::optional<std::string>> Member(std::string_view text, std::string_view key) {
  // Values stay raw JSON: a string keeps its quotes, and a boolean is just the bare word.
  VORN_ASSIGN_OR_RETURN(const std::vector<json::RawMember> members, json::SplitObject(text), "");
  std::optional<std::string> found;
  for (const json::RawMember& member : members) {
    if (member.key == key) found = std::string(member.value);
  }
  return found;
}

// The text member `key` of the reply ("" when absent or null).
Expected<std::string> TextMember(std::string_view text, std::string_view key) {
  VORN_ASSIGN_OR_RETURN(const std::optional<std::string> raw, Member(text, key), "");
  if (!raw || *raw == "null") return std::string();
  VORN_ASSIGN_OR_RETURN(const json::Value value, json::Parse(*raw), "");
  // A member of another type, such as a number, is a failure and is not converted.
  VORN_ASSIGN_OR_RETURN(const std::string_view out, value.AsString(), "");
  return std::string(out);
}

bool AnsweredWith(const Status& status, int code) {
  if (status) return false;
  // A failure without an HTTP answer, such as a lost connection, has no ciAPIError and matches no
  // code.
  const ciAPIError* answered = status.error().As<ciAPIError>();
  return answered != nullptr && answered->Status == code;
}

}  // namespace

// The state of one job while execute runs it: its context, live log and heartbeat task, and
// what the job task knows of its run (directory, label, cleaned, phase, remote start).
class JobRun {
 public:
  JobRun(const Worker& worker, const Context& ctx, const Job& job)
      : worker_(worker),
        outside_(*worker.outside_),
        ctx_(ctx),
        job_(job),
        deadline_(ctx.WithTimeout(outside_.clock, std::chrono::seconds(job.Timeout))),
        job_ctx_(deadline_.first.WithValue(progressKey, &live_)) {
    // Has to come before the thread starts, since the heartbeat takes snapshots of this log.
    live_.reset("testing", job.Infrastructure.has_value(), Secrets());
    // Started in the body, when all members exist, including those declared after the thread.
    heartbeat_ = std::jthread([this] { Heartbeat(); });
  }
  // The final cleanup comes first, so that the lease lives while the run is removed.
  ~JobRun() {
    // An empty dir_ means the run directory was never taken over, so there is nothing to remove.
    if (!dir_.empty() && !cleaned_) {
      if (const Status removed = cleanupRun(); !removed) {
        worker_.logf("CI run {}: cleanup unconfirmed: {}", job_.ID, removed.error().message());
      }
    }
    // Ends the heartbeat's sleep; without it the join would last until the job's own timeout.
    deadline_.second.Cancel();
    if (heartbeat_.joinable()) heartbeat_.join();
  }
  // The context holds the address of live_ and the thread holds this, so the object must stay
  // where it is.
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  Status Execute();

 private:
  std::vector<std::string> Secrets() const { return {worker_.Token, job_.Lease}; }
  // Only these jobs send remote_started; for others the key is left out of the report.
  bool ReportsRemoteStart() const {
    return job_.Infrastructure.has_value() || job_.Script.has_value();
  }

  void Heartbeat();
  Expected<std::string> reportResult(std::string_view action, std::string log, bool success);
  Status cleanupRun();
  // The test failure or deploy failure report with `log`; its error is execute's.
  Status Refuse(std::string_view action, std::string log) {
    // Once the server has taken the report the result is Ok: a refused job is not an error of
    // execute.
    VORN_TRY(reportResult(action, std::move(log), false), "");
    return Ok();
  }
  Status Deploy();

  const Worker& worker_;
  const outside::Outside& outside_;
  // The caller's context, which outlives the job's timeout and cancellation. Cleanup and result
  // reports use it so that they still work after the job has ended.
  const Context& ctx_;
  const Job& job_;
  // Declared before job_ctx_, whose initialiser takes its address.
  liveLog live_;
  std::pair<Context, Canceller> deadline_;
  // Ends at the job's timeout, on a cancel from the server or when heartbeats fail for good.
  // Commands and heartbeats run under it.
  const Context job_ctx_;
  std::jthread heartbeat_;
  // Touched by the job task only.
  std::string dir_;
  std::string label_;
  // Set once and never cleared, which makes further cleanups return at once.
  bool cleaned_ = false;
  std::string phase_;
  bool remote_started_ = false;
  std::vector<std::string> stage_env_;
  // Kept for the whole run because Deploy holds a pointer into it.
  std::optional<PreparedStage> stage_;
};

// Runs on its own thread until job_ctx_ ends. It can also end the job itself, by cancelling that
// context when the server asks for it or when heartbeats can no longer be delivered.
void JobRun::Heartbeat() {
  clock::Clock& clock = outside_.clock;
  auto last_success = clock.MonotonicNow();
  auto next = last_success;
  bool progress_on = true;
  // The last progress the server took; an equal snapshot is not sent again.
  std::optional<logProgress> accepted;
  while (true) {
    // Added to the previous due time, so beats stay due at 2, 4 and 6 s after the start and the
    // time spent in calls does not add up.
    next += kHeartbeatEvery;
    if (!clock.SleepUntil(job_ctx_, next)) return;
    // Taken before the call, so the time without a success is counted from when the last good beat
    // was sent, not from when its answer came.
    const auto now = clock.MonotonicNow();
    update body{.run_id = job_.ID, .lease = job_.Lease};
    if (progress_on) {
      logProgress snapshot = live_.snapshot();
      if (!accepted || snapshot != *accepted) body.progress = std::move(snapshot);
    }
    std::string reply;
    Status called = worker_.api(job_ctx_, "heartbeat", UpdateJson().Write(body), &reply);
    // A 400 may be about the progress alone, so the beat is repeated without it to keep the lease.
    if (body.progress && AnsweredWith(called, 400)) {
      body.progress.reset();
      called = worker_.api(job_ctx_, "heartbeat", UpdateJson().Write(body), &reply);
      // Only a plain beat that succeeds shows progress to be the cause; it is then left out for
      // the rest of the job. If the plain beat fails too, the error is handled below like any
      // other.
      if (called) progress_on = false;
    }
    // Checked before the error, because a call cut off by the end of the job is not a heartbeat
    // failure.
    if (job_ctx_.Done()) return;
    if (!called) {
      // last_success stays as it was, so a run of transient failures adds up towards the
      // one-minute limit.
      if (retryCIHeartbeat(called.error(), last_success, clock.MonotonicNow())) continue;
      // The error is passed along as the reason for the cancellation.
      deadline_.second.Cancel(called.error());
      return;
    }
    const Expected<std::optional<std::string>> cancel = Member(reply, "cancel");
    // Compares raw JSON, so only the boolean counts and a quoted "true" does not. A reply that is
    // not an object is taken as no cancel.
    if (cancel && *cancel && **cancel == "true") {
      deadline_.second.Cancel();
      return;
    }
    last_success = now;
    // Remembered only after success, so progress from a failed beat goes out again. After the
    // plain repeat there is none, and the old value stays.
    if (body.progress) accepted = std::move(body.progress);
  }
}

// Repeats until the containers and the directory are gone, and gives up only when the caller's
// context ends. Callers may therefore take Ok to mean that cleaned_ is true.
Status JobRun::cleanupRun() {
  while (!cleaned_) {
    // Looked up again on each pass. When docker is not found, the container step is skipped and
    // only the directory is removed.
    const Expected<std::string> docker =
        process::LookPath("docker", LookupProcessEnv("PATH").value_or(""));
    Status removed = Ok();
    if (docker) removed = removeRunContainers(outside_, *docker, label_);
    // The directory goes only after the containers, and is kept for the next pass if removing them
    // failed.
    if (removed) removed = worker_.removeRunDir(dir_);
    if (removed) {
      cleaned_ = true;
      break;
    }
    worker_.logf("CI run {}: cleanup failed; retaining lease and retrying: {}", job_.ID,
                 removed.error().message());
    // Waits on ctx_ and not job_ctx_, so a job that timed out or was cancelled is still cleaned
    // up.
    if (!outside_.clock.SleepFor(ctx_, kCleanupPause)) return removed;
  }
  return Ok();
}

Expected<std::string> JobRun::reportResult(std::string_view action, std::string log,
                                           bool success) {
  // A stage that passed is still reported as failed when the job timed out or was cancelled
  // meanwhile.
  if (job_ctx_.Done()) success = false;
  // A failure or a deploy result is the last report, so the run is removed first and the report
  // can say so. A passed test keeps its directory, because the deploy stage works in it.
  if (action == "deploy-result" || !success) VORN_TRY(cleanupRun(), "");
  // Derived from ctx_, since job_ctx_ may already be over when a timeout has to be reported.
  const auto [ctx, cancel] = ctx_.WithTimeout(outside_.clock, kReportLimit);
  update body{.cleanup_complete = cleaned_,
              .phase = phase_,
              .run_id = job_.ID,
              .lease = job_.Lease,
              .success = success,
              .log = std::move(log)};
  if (ReportsRemoteStart()) body.remote_started = remote_started_;
  const bool was_cleaned = cleaned_;
  std::string reply;
  Status sent = worker_.retryAPI(ctx, action, UpdateJson().Write(body), &reply);
  // A 409 to a test result sent while the run still existed leads to a cleanup and a second
  // report, now as a failure with the cleanup complete. A run that was already clean has nothing
  // to add, and the 409 is returned.
  if (!was_cleaned && action == "test-result" && AnsweredWith(sent, 409)) {
    VORN_TRY(cleanupRun(), "");
    body.cleanup_complete = true;
    body.success = false;
    sent = worker_.retryAPI(ctx, action, UpdateJson().Write(body), &reply);
  }
  cancel.Cancel();
  VORN_TRY(sent, "");
  // A reply without a status gives empty text, which Execute treats as no deployment.
  return TextMember(reply, "status");
}

Status JobRun::Execute() {
  fs::FileSystem& disk = outside_.disk;
  // 6. The run directory.
  VORN_ASSIGN_OR_RETURN(const std::string made,
                        disk.MakeTempDir(fs::DiskName(worker_.Root), "run-"), "");
  // Names on the disk interface have no leading slash, so one is added to make the absolute path.
  const Expected<std::string> resolved = fs::EvalSymlinks(disk, "/" + made);
  if (!resolved) {
    // dir_ is not set yet, so the destructor would not remove this directory.
    IgnoreError(disk.RemoveAll(made), "the sweep removes what is left");
    return Fail(resolved.error());
  }
  // From here on the destructor removes the run. The label is derived from the resolved path, so
  // this must come first.
  dir_ = *resolved;
  label_ = runLabel(dir_);

  // 7. The checkout.
  std::string prepared;
  // The commit is fetched by its hash into an empty repository and checked out detached. Pointing
  // the hooks path at /dev/null keeps git from running hooks.
  const std::vector<std::vector<std::string>> checkout = {
      {"init", "--quiet", "."},
      {"-c", "core.hooksPath=/dev/null", "fetch", "--quiet", "--no-tags", job_.Repository,
       job_.Commit},
      {"-c", "core.hooksPath=/dev/null", "checkout", "--quiet", "--detach", job_.Commit},
  };
  for (const std::vector<std::string>& args : checkout) {
    const Outcome ran = command(job_ctx_, outside_, dir_, "git", args, "", {});
    // Collected over all steps, because the output goes in front of the test log or the refusal.
    prepared += ran.output;
    if (!ran.status) return Refuse("test-result", prepared + "\nRepository preparation failed");
  }

  // 8. The approved branch of an infrastructure job.
  if (job_.Infrastructure) {
    const std::string& branch = job_.Infrastructure->Branch;
    // The explicit length of 3 is needed: the literal starts with a NUL byte and would otherwise
    // be read as empty.
    if (branch.empty() ||
        branch.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
      return Refuse("test-result", "Invalid approved infrastructure branch");
    }
    const std::string ref = "refs/heads/" + branch;
    // The order matters: the name is checked before it is fetched, and the fetch sets FETCH_HEAD
    // for the ancestor test. That last command succeeds only when the job's commit is part of the
    // branch's history.
    const std::vector<std::vector<std::string>> checks = {
        {"check-ref-format", ref},
        {"-c", "core.hooksPath=/dev/null", "fetch", "--quiet", "--no-tags", job_.Repository, ref},
        {"merge-base", "--is-ancestor", job_.Commit, "FETCH_HEAD"},
    };
    for (const std::vector<std::string>& args : checks) {
      if (!command(job_ctx_, outside_, dir_, "git", args, "", {}).status) {
        return Refuse("test-result", "Pinned infrastructure commit is not on the approved branch");
      }
    }
  }

  // 9. to 11.
  if (!writeInfrastructureManifest(outside_, dir_, job_)) {
    return Refuse("test-result", "Invalid infrastructure manifest");
  }
  if (HasStage(job_)) {
    Expected<PreparedStage> stage = prepareApplicationStage(outside_, dir_, job_.Stage.text);
    if (!stage) {
      return Refuse("test-result",
                    prepared + "\nInvalid application stage: " + stage.error().message());
    }
    // Copied before the next line moves the stage away.
    stage_env_ = stage->env;
    stage_ = std::move(*stage);
  }
  // Checked before the test stage, so a bad deploy script is refused before any test has run.
  if (job_.Pipeline.Deploy && !projectscript::Verify(disk, dir_, *job_.Pipeline.Deploy)) {
    return Refuse("test-result", "Invalid declared deployment script");
  }

  // 12. to 15. The test stage and its report.
  Outcome test{.output = "", .status = Ok()};
  if (job_.Script) {
    // A project script is only verified here and runs in the deploy stage, so the test output
    // stays empty.
    test.status = projectscript::Verify(disk, dir_, *job_.Script);
  } else {
    const projectscript::Script* declared = job_.Pipeline.Test ? &*job_.Pipeline.Test : nullptr;
    // The empty argument is the place of the credential, which is not requested until Deploy.
    test = worker_.pipelineScript(job_ctx_, dir_, label_, job_.TestScript, declared, "",
                                  stage_env_);
  }
  // Read from the real output, which the log below replaces with a fixed text.
  if (job_.Infrastructure) phase_ = infrastructurePhase(test.output, "validate");
  const std::string test_log =
      prepared + (job_.Infrastructure ? std::string(kWithheld) : test.output);
  VORN_ASSIGN_OR_RETURN(const std::string status,
                        reportResult("test-result", test_log, test.status.has_value()), "");
  // The server decides whether to go on. With any other answer the job ends here, and the
  // destructor removes the run if the report did not.
  if (status != "deploying") return Ok();
  return Deploy();
}

// Entered only after the server answered the test report with deploying. The paths end in a
// deploy-result report, except a delivery handed to an orchestrator, which returns without one.
Status JobRun::Deploy() {
  // 16.1. to 16.3. The deploy stage's live log and the credential.
  live_.reset("deploying", job_.Infrastructure.has_value(), Secrets());
  std::string reply;
  const update request{.run_id = job_.ID, .lease = job_.Lease};
  if (!worker_.api(job_ctx_, "secret", UpdateJson().Write(request), &reply)) {
    return Refuse("deploy-result", "Deployment credential request failed");
  }
  // A missing or null secret gives empty text and is no failure; a reply that is not an object, or
  // a secret of another type, is refused below. Both inputs stay raw JSON for the functions that
  // read them.
  const Expected<std::string> credential = TextMember(reply, "secret");
  const Expected<std::optional<std::string>> inputs = Member(reply, "inputs");
  const Expected<std::optional<std::string>> stage_inputs = Member(reply, "stage_inputs");
  if (!credential || !inputs || !stage_inputs) {
    return Refuse("deploy-result", "Deployment credential request failed");
  }
  // Added before any deploy step runs, so that no later live output can show it.
  live_.addSecret(*credential);
  const std::vector<std::string> hidden = {*credential, worker_.Token, job_.Lease};

  // 16.4. An infrastructure delivery.
  if (job_.Infrastructure) {
    phase_ = "deploy";
    const Status delivered = worker_.deployInfrastructure(
        job_ctx_, dir_, label_, *credential, job_, inputs->value_or(""));
    const InfrastructureJob& contract = *job_.Infrastructure;
    // An orchestrator carries on with this delivery, so no deploy result is sent from here.
    if (delivered && !contract.Orchestrator.empty() && !contract.PackageOnly) return Ok();
    // A delivery that only builds a package leaves the flag false.
    if (delivered && !contract.PackageOnly) remote_started_ = true;
    if (!delivered) {
      // This error type knows how far the delivery came. Any other failure keeps the phase at
      // deploy and the remote start at false.
      if (const infrastructureFailure* failed = delivered.error().As<infrastructureFailure>()) {
        phase_ = failed->Phase;
        remote_started_ = failed->RemoteStarted;
      }
    }
    VORN_TRY(reportResult("deploy-result", std::string(kWithheld), delivered.has_value()), "");
    return Ok();
  }

  // 16.5. The stage's deploy preparation.
  const applicationStage* stage = stage_ ? &stage_->stage : nullptr;
  const DeployedStage deployed =
      deployApplicationStage(outside_, dir_, stage, stage_inputs->value_or(""));
  // Done before the status is looked at, so secrets made by a failed preparation are hidden as
  // well.
  for (const std::string& secret : deployed.secrets) live_.addSecret(secret);
  if (!deployed.status) {
    return Refuse("deploy-result", "Application stage preparation failed: " +
                                       redact(deployed.status.error().message(), deployed.secrets));
  }
  std::vector<std::string> env = stage_env_;
  env.insert(env.end(), deployed.env.begin(), deployed.env.end());

  // 16.6. A stage the orchestrators deliver.
  if (stage != nullptr && stage->delivery == "orchestrator") {
    // The steps share one lambda so that a failure in any of them reaches the single refusal
    // below.
    const Status handed = [&]() -> Status {
      VORN_ASSIGN_OR_RETURN(const ApplicationRelease release,
                            buildApplicationRelease(job_ctx_, outside_, dir_, *stage,
                                                    job_.Stage.text, *credential),
                            "");
      VORN_ASSIGN_OR_RETURN(const auto images, builtImages(outside_, dir_), "");
      // The release and the images are read from the run directory, so it can be removed only now.
      // The body built next then carries cleaned_ as true.
      VORN_TRY(cleanupRun(), "");
      std::optional<json::Value> image_value;
      if (images) image_value = json::Value::FromMap(*images);
      VORN_ASSIGN_OR_RETURN(const json::Value body,
                            PreparedBody(job_.ID, job_.Lease, cleaned_, release.archive,
                                         release.schedule,
                                         image_value ? &*image_value : nullptr),
                            "");
      // Sent once, without the repeated attempts of a result report.
      return worker_.api(job_ctx_, "prepared", body, nullptr);
    }();
    if (handed) return Ok();
    std::vector<std::string> secrets = deployed.secrets;
    // The credential took part in building the release, so the failure message is cleared of it
    // too.
    secrets.push_back(*credential);
    return Refuse("deploy-result",
                  "Group delivery handoff failed: " + redact(handed.error().message(), secrets));
  }

  // 16.7. to 16.10. A project script, or the deploy script.
  Outcome ran{.output = "", .status = Ok()};
  if (job_.Script) {
    json::Value values;
    if (!job_.Script->values.empty()) values = json::Value::FromMap(job_.Script->values);
    std::vector<std::string> args = {"remote:project:script", "--id=" + job_.Script->id,
                                     "--run=" + job_.ID,
                                     "--stage=" + (stage ? stage->stage : std::string()),
                                     "--arguments-json=" + json::WriteCompact(values)};
    constexpr std::string_view kSecretFile = "VORN_STAGE_SECRET_FILE=";
    for (const std::string& entry : deployed.env) {
      if (entry.starts_with(kSecretFile)) {
        // The path is passed as an argument as well: an entry VORN_STAGE_SECRET_FILE=/a/b adds
        // --stage-archive=/a/b.
        args.push_back("--stage-archive=" + entry.substr(kSecretFile.size()));
      }
    }
    ProjectScriptOutcome project = projectScriptCommand(
        job_ctx_, outside_, dir_, label_, worker_.Program(), job_.ID, args, *credential, env);
    // Taken over on success and failure alike, because a failed script may have started remote
    // work that the report must mention.
    remote_started_ = project.remote_started;
    ran = Outcome{std::move(project.output), std::move(project.status)};
  } else {
    const projectscript::Script* declared =
        job_.Pipeline.Deploy ? &*job_.Pipeline.Deploy : nullptr;
    ran = worker_.pipelineScript(job_ctx_, dir_, label_, job_.DeployScript, declared,
                                 *credential, env);
  }
  // The secrets of the stage go first, then the credential, the worker's token and the lease.
  const std::string log = redact(redact(ran.output, deployed.secrets), hidden);
  VORN_TRY(reportResult("deploy-result", log, ran.status.has_value()), "");
  return Ok();
}

Status Worker::execute(const Context& ctx, const Job& job) const {
  // 1. to 3. The checks, before anything starts.
  if (job.Script && (!HasStage(job) || job.Infrastructure || !projectscript::Validate(*job.Script))) {
    // A project script needs a stage and excludes an infrastructure job. The failures here return
    // before a JobRun exists, so nothing is reported to the server.
    return FailInvalid("invalid project script job");
  }
  // The timeout may be 30 to 7200 seconds, both included; 29 and 7201 are refused.
  if (!LowerUuid(job.ID) || job.Commit.size() != 40 || !LowerHex(job.Commit) ||
      job.Timeout < 30 || job.Timeout > 7200) {
    return FailInvalid("invalid CI job");
  }
  if (!ValidRepository(job.Repository)) return FailInvalid("invalid repository URL");
  // 4. and 5. The job's context, live log and heartbeat; the run is removed when it goes.
  JobRun run(*this, ctx, job);
  // The result is formed first; then the destructor of run cleans up and joins the heartbeat
  // before the caller gets it.
  return run.Execute();
}

}  // namespace vorn::cicd
