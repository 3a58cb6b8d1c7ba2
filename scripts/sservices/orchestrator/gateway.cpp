/*
 * Carries start, inspect, stop, prune and reconcile requests from a JSON endpoint to the container
 * Engine's Unix socket, and holds the client that sends them. ServeHTTP checks the bearer token,
 * decodes one request and calls the matching method; a start is checked, journaled, claimed,
 * created and then started. The journal is the shared state: inspection compares its record with
 * the Engine's answer and settles the record. Start, Stop and the deciding half of Inspect hold
 * mu_, and the lower-case start and inspect rely on their caller holding it. Errors built on
 * errNotStarted travel as status 422, and GatewayClient turns that back into the same error.
 */
#include "scripts/sservices/orchestrator/gateway.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/url.h"
#include "platform/http/serve_content.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/gateway_detail.h"

namespace vorn::orchestrator {
namespace detail {

// The message is all that tells these refusals apart: they share one code and carry no
// EngineStatus, so EngineStatusOf gives 0 for them.
Error GatewayError(std::string message) {
  return Error(std::move(message), ErrorCode::kFailedPrecondition);
}

// ParseFirst stops after the first value and leaves its end offset in first.end, which
// DecodeRequest needs afterwards. Only JSON white space may follow: "{} " passes, "{}{}" fails
// with "trailing data".
Expected<json::ParsedPrefix> DecodeOne(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(json::ParsedPrefix first, json::ParseFirst(text), "");
  const std::string_view rest = text.substr(first.end);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  if (!std::all_of(rest.begin(), rest.end(), space)) return FailInvalid("trailing data");
  return first;
}

// The code goes into the JSON text unescaped, so it must hold no quote, backslash or control
// character; ServeHTTP passes fixed words.
void WriteJsonError(http::ResponseWriter& w, std::string_view code, int status) {
  http::WriteError(w, "{\"error\":\"" + std::string(code) + "\"}", status);
}

// A bare "?" at the end does not count as a query. In "/v1/start?" it stands at index 9 of 10
// characters, so 9 + 1 < 10 is false.
bool HasQuery(std::string_view url) {
  const size_t query = url.find('?');
  return query != std::string_view::npos && query + 1 < url.size();
}

}  // namespace detail
namespace {

using detail::GatewayError;
using detail::WriteJsonError;

// Fills only the host part of the URL; the connection itself goes to the Unix socket set in
// EngineClient.
constexpr std::string_view kEngineHost = "http://docker";

// What an execution reads of a release's manifest; unknown keys are ignored.
struct ManifestScripts {
  // Run for a deploy, and also for a rollback without a script of its own when the gateway is
  // bound to a group.
  std::string Deploy;
  std::string Rollback;
};
struct ExecutionManifest {
  ManifestScripts Scripts;
  // Like Exposes, it takes effect only when GroupBound() is true; otherwise the execution request
  // leaves it out.
  std::string Project;
  std::map<std::string, dockerfilter::TenantExposure> Exposes;
};

const json::Record<ExecutionManifest>& ExecutionManifestJson() {
  // The inner record is declared first because the outer table refers to it. Both are built once,
  // on the first call.
  static const json::Record<ManifestScripts> scripts =
      json::Fields<ManifestScripts>("orchestrator.manifestScripts")
          .Text("deploy", &ManifestScripts::Deploy)
          .Text("rollback", &ManifestScripts::Rollback);
  static const json::Record<ExecutionManifest> table =
      json::Fields<ExecutionManifest>("orchestrator.executionManifest")
          .Object("scripts", &ExecutionManifest::Scripts, scripts)
          .Text("project", &ExecutionManifest::Project)
          .Map("exposes", &ExecutionManifest::Exposes, dockerfilter::TenantExposureJson());
  return table;
}

// The "State" of an Engine container inspection.
struct EngineState {
  // Only "exited" and "dead" are read as stopped, and only together with Running being false.
  std::string Status;
  bool Running = false;
  int64_t ExitCode = 0;
  bool OOMKilled = false;
  // Any text here rules out success, even with exit code 0.
  std::string Error;
};
struct EngineInspection {
  EngineState State;
};

const json::Record<EngineInspection>& EngineInspectionJson() {
  static const json::Record<EngineState> state = json::Fields<EngineState>("engine.State")
                                                     .Text("Status", &EngineState::Status)
                                                     .Bool("Running", &EngineState::Running)
                                                     .Int("ExitCode", &EngineState::ExitCode)
                                                     .Bool("OOMKilled", &EngineState::OOMKilled)
                                                     .Go("OOMKilled")
                                                     .Text("Error", &EngineState::Error);
  static const json::Record<EngineInspection> table =
      json::Fields<EngineInspection>("engine.ContainerJSON")
          .Object("State", &EngineInspection::State, state);
  return table;
}

struct CreateReply {
  // start accepts only an ID of exactly 64 characters, since this value is journaled and later put
  // into Engine paths.
  std::string Id;
};

const json::Record<CreateReply>& CreateReplyJson() {
  static const json::Record<CreateReply> table =
      json::Fields<CreateReply>("engine.CreateResponse").Text("Id", &CreateReply::Id).Go("ID");
  return table;
}

// The one body of every gateway path but the recipe endpoint.
struct GatewayRequest {
  // Used by /v1/prune alone; the other paths ignore it.
  std::vector<std::string> Operations;
  // Read by /v1/reconcile alone, which refuses the request unless this is true.
  bool ConfirmedStopped = false;
  orchestrator::Operation Operation;
  // Read by /v1/start alone. The client sends an empty release on the other paths, because this
  // key is written even then.
  orchestrator::Release Release;
};

const json::Record<GatewayRequest>& GatewayRequestJson() {
  static const json::Record<GatewayRequest> table =
      json::Fields<GatewayRequest>("orchestrator.gatewayRequest")
          .List("operations", &GatewayRequest::Operations, json::kOmitEmpty)
          .Bool("confirmed_stopped", &GatewayRequest::ConfirmedStopped, json::kOmitEmpty)
          .Go("ConfirmedStopped")
          .Object("operation", &GatewayRequest::Operation, OperationJson())
          .Object("release", &GatewayRequest::Release, ReleaseJson());
  return table;
}

struct StartReply {
  std::string ID;
};

const json::Record<StartReply>& StartReplyJson() {
  static const json::Record<StartReply> table =
      json::Fields<StartReply>("orchestrator.startReply").Text("id", &StartReply::ID).Go("ID");
  return table;
}

// The one request of `text`: a JSON object of the record, no unknown key at any depth, nothing
// but white space after it, the release's manifest as sent.
Expected<GatewayRequest> DecodeRequest(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const json::ParsedPrefix first, detail::DecodeOne(text), "");
  VORN_ASSIGN_OR_RETURN(GatewayRequest request, GatewayRequestJson().ReadStrict(first.value), "");
  // The search covers only the bytes up to first.end, the same value that was parsed above. If no
  // manifest text is found, the one read by ReadStrict stays.
  if (std::optional<std::string> manifest = ExactManifest(text.substr(0, first.end), "release")) {
    request.Release.Manifest.text = std::move(*manifest);
  }
  return request;
}

// Takes the result of Rel: "." and "a/b" are inside, ".." and "../a" are not. A name such as
// "..data" is inside, because only ".." as a whole path element climbs. A failed Rel gives false,
// so a caller that must refuse in that case has to test for it separately.
bool Inside(const Expected<std::string>& rel) {
  return rel && *rel != ".." && !rel->starts_with("../");
}

}  // namespace

// 0 means that no HTTP status is attached, for example when the Engine could not be reached.
// Callers must therefore not read 0 as an answer from the Engine.
int EngineStatusOf(const Error& error) {
  const EngineStatus* status = error.As<EngineStatus>();
  return status == nullptr ? 0 : status->status();
}

// errNotStarted becomes the cause, so Is() finds it and ServeHTTP can answer 422. Of the original
// error only the message survives: its Engine status must be read before wrapping, as start does.
Error notStarted(const Error& cause) {
  return Error::WithCause("execution was not started: " + cause.message(), errNotStarted());
}

// Used in both directions: ServeHTTP writes the inspect reply with it and GatewayClient reads that
// reply back, so a changed key changes both ends together.
const json::Record<ContainerState>& ContainerStateJson() {
  static const json::Record<ContainerState> table =
      json::Fields<ContainerState>("orchestrator.ContainerState")
          .OptionalText("log", &ContainerState::Log)
          .Bool("uncertain", &ContainerState::Uncertain, json::kOmitEmpty)
          .Bool("reconciled", &ContainerState::Reconciled, json::kOmitEmpty)
          .Bool("exists", &ContainerState::Exists)
          .Bool("stopped", &ContainerState::Stopped)
          .Bool("success", &ContainerState::Success)
          .Text("id", &ContainerState::ID)
          .Go("ID");
  return table;
}

gosem::Time DockerGateway::now() const {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
      clock_.Now().time_since_epoch());
  return gosem::AddDuration(gosem::Time{}, nanos);
}

// Switches on the tenant directories, the project and exposes of the execution request, and the
// rollback fallback to the deploy script. Without a journal the answer is false.
bool DockerGateway::GroupBound() const {
  return Journal != nullptr && !Journal->Snapshot().Binding.Group.empty();
}

// Built on first use, so Socket must be set before then. call_once is needed because Inspect asks
// the Engine before it takes mu_, and several threads can arrive here together.
net::HttpClient& DockerGateway::EngineClient() {
  std::call_once(client_once_, [this] {
    client_ = net::WithDefaultLimits(http_, net::HttpLimits{.exchange_limit = kEngineTimeout,
                                                            .connect_limit = kEngineTimeout,
                                                            .unix_socket_path = Socket});
  });
  return *client_;
}

Status DockerGateway::engine(const Context& ctx, std::string_view method, std::string_view path,
                             const json::Value* body, json::Value* reply) {
  VORN_ASSIGN_OR_RETURN(const std::string text, engineRaw(ctx, method, path, body), "");
  // Callers that need only success pass nullptr. The body is then not parsed, so an empty one, as
  // engineRaw gives for a stop answered by 304, is no error.
  if (reply == nullptr) return Ok();
  VORN_ASSIGN_OR_RETURN(json::ParsedPrefix first, json::ParseFirst(text), "");
  *reply = std::move(first.value);
  return Ok();
}

Expected<std::string> DockerGateway::engineRaw(const Context& ctx, std::string_view method,
                                               std::string_view path, const json::Value* body) {
  net::HttpRequest request{.method = std::string(method),
                           .url = std::string(kEngineHost) + std::string(path),
                           .headers = {{"Content-Type", "application/json"}},
                           .max_body_bytes = kEngineReplyBytes};
  if (body != nullptr) request.body = json::WriteCompact(*body);
  const Expected<net::HttpResponse> response = EngineClient().Do(ctx, request);
  // The cause names the socket and the transport's view of it: not for the caller.
  if (!response) return Fail("infrastructure Engine unavailable", ErrorCode::kUnavailable);
  // The Engine answers 304 to a stop when the container has already stopped, which is the state
  // the caller wants. On any other path a 304 falls through to the status check and fails.
  if (method == "POST" && path.find("/stop?") != std::string_view::npos &&
      response->status == 304) {
    return std::string();
  }
  // The status is attached as a detail so that callers can act on it: start separates 400 and 404
  // from the rest, and inspect and execution look for 404. The Engine's own error text is not
  // passed on.
  if (response->status < 200 || response->status > 299) {
    return Fail(Error::WithDetail("infrastructure Engine status " + std::to_string(response->status),
                                  ErrorCode::kUnavailable,
                                  std::make_shared<EngineStatus>(response->status)));
  }
  return response->body;
}

Status DockerGateway::validate() const {
  // Must come first, as the checks below dereference Journal. ServeHTTP and GatewayClient demand
  // the same minimum token length.
  if (Journal == nullptr || Socket.empty() || Token.size() < 32) {
    return Fail(GatewayError("incomplete gateway provisioning"));
  }
  VORN_TRY(Policy.Validate(), "");
  for (const dockerfilter::InfrastructureMount& mount : Policy.Mounts) {
    for (const std::string& path : {Journal->directory(), Socket}) {
      // With mount "/srv", a socket at "/srv/run/engine.sock" gives "run/engine.sock" and is
      // refused; with mount "/srv/data" it gives "../run/engine.sock" and passes. A failed Rel is
      // refused as well, since the position is then unknown. This compares path text only;
      // CheckSnapshot adds that each mount source must resolve to itself.
      if (Inside(gosem::Rel(mount.Source, path)) || !gosem::Rel(mount.Source, path)) {
        return Fail(GatewayError("recipe mount exposes private gateway state or the Engine socket"));
      }
    }
  }
  // A journal belongs to one project and target. Used with another policy, its records would
  // describe executions of a different server.
  const Binding binding = Journal->Snapshot().Binding;
  if (binding.Project != Policy.Project || binding.Target != Policy.Target) {
    return Fail(GatewayError("gateway policy binding mismatch"));
  }
  return Ok();
}

// Hands out a copy, so a record obtained here does not show later journal writes; call again after
// a change. An unknown ID is an error, not an empty operation.
Expected<Operation> DockerGateway::find(std::string_view id) const {
  for (const Operation& operation : Journal->Snapshot().Operations) {
    if (operation.ID == id) return operation;
  }
  return Fail(GatewayError("gateway execution not recorded"));
}

Expected<std::string> DockerGateway::Start(const Context& ctx, const Operation& requested,
                                           const Release& release) {
  const std::scoped_lock lock(mu_);
  // Every refusal before the operation is recorded created nothing: the orchestrator may
  // settle it as failed.
  if (Status valid = validate(); !valid) return Fail(notStarted(valid.error()));
  if (requested.Release != release.ID) {
    return Fail(notStarted(GatewayError("operation release mismatch")));
  }
  // The prepared execution is thrown away: this run exists to find refusals before a scheduled
  // operation enters the journal. start prepares again, from the recorded operation if there is
  // one.
  if (Expected<Execution> dry = execution(ctx, requested, release); !dry) {
    return Fail(notStarted(dry.error()));
  }
  Operation operation = requested;
  if (operation.Kind == kSchedule) {
    State snapshot = Journal->Snapshot();
    // The busy check applies only to an ID the journal does not know. A repeated request for a
    // known ID goes on, so that start can return the container it already has instead of calling
    // the target busy.
    if (detail::findOperation(snapshot, operation.ID) == nullptr) {
      for (const Operation& other : snapshot.Operations) {
        if (other.Status == kUnknown) return Fail(notStarted(ErrUnknownOutcome()));
        if (IsUnfinished(other.Status)) return Fail(notStarted(GatewayError("target is busy")));
      }
    }
    if (Status accepted = Journal->AcceptScheduled(operation, release, now()); !accepted) {
      // This error goes back unwrapped, without errNotStarted: the ID is already in use, so the
      // caller may not conclude that nothing ran under it.
      if (accepted.error().Is(ErrScheduledOperationReused())) return Fail(accepted.error());
      return Fail(notStarted(accepted.error()));
    }
    // From here on the journaled record counts, not the operation as requested.
    VORN_ASSIGN_OR_RETURN(operation, find(operation.ID), "");
  } else if (operation.Job) {
    // execution lets a job's script override the manifest's, so a job on a deploy or rollback
    // would replace the script of the release.
    return Fail(notStarted(GatewayError("deployment cannot carry a scheduler request")));
  }
  return start(ctx, operation, release);
}

// Needs mu_ held, so that the checks against the snapshot still hold when the operation is
// enqueued and claimed. A repeat with a known ID creates no second container: it returns the
// recorded one, resumes a queued record, or is refused.
Expected<std::string> DockerGateway::start(const Context& ctx, const Operation& requested,
                                           const Release& release) {
  Operation operation = requested;
  State snapshot = Journal->Snapshot();
  if (const Operation* record = detail::findOperation(snapshot, operation.ID)) {
    // An ID stands for one release and one kind. Reusing it with a different fingerprint or kind
    // is an error, not a new execution.
    const auto recorded = snapshot.Releases.find(record->Release);
    if (recorded == snapshot.Releases.end() ||
        recorded->second.fingerprint() != release.fingerprint() || record->Kind != operation.Kind) {
      return Fail(GatewayError("gateway operation snapshot mismatch"));
    }
    if (!record->Container.empty() &&
        (record->Status == kRunning || record->Status == kSucceeded || record->Status == kFailed)) {
      return record->Container;
    }
    // A record past the queue without a usable container may still have one that was never
    // journaled, for example after a create that timed out. Creating again could run the script
    // twice.
    if (record->Status != kQueued) {
      return Fail(GatewayError("gateway operation requires reconciliation"));
    }
    // A queued record is resumed as it was journaled; differing fields in the repeated request
    // have no effect.
    operation = *record;
  } else {
    // Another execution active: refused before anything is recorded.
    for (const Operation& other : snapshot.Operations) {
      if (other.Status == kUnknown) return Fail(notStarted(ErrUnknownOutcome()));
      if (IsUnfinished(other.Status)) return Fail(notStarted(GatewayError("target is busy")));
    }
  }
  Expected<Execution> prepared = execution(ctx, operation, release);
  if (!prepared) return Fail(notStarted(prepared.error()));
  const std::string snapshot_dir = gosem::Join({Policy.SnapshotRoot, release.Bundle});
  // Resolved before the journal is written, so for a new deploy, rollback or script an unavailable
  // snapshot is refused without leaving a record.
  const Expected<std::string> resolved_snapshot = fs::EvalSymlinks(disk_, snapshot_dir);
  if (!resolved_snapshot) return Fail(notStarted(resolved_snapshot.error()));
  // A scheduled operation is already in the journal through AcceptScheduled; the other kinds are
  // recorded here.
  if (operation.Kind != kSchedule) {
    VORN_TRY(Journal->Enqueue(operation.ID, operation.Kind, release, now(),
                              ScriptRequest{.Script = operation.Script,
                                            .Timeout = operation.TimeoutSeconds}),
             "");
  }
  // Claim chooses the operation itself and may return another one or none. Nothing may be sent to
  // the Engine until the claimed ID is this one.
  VORN_ASSIGN_OR_RETURN(const std::optional<Operation> claimed, Journal->Claim(now()), "");
  if (!claimed || claimed->ID != operation.ID) return Fail(GatewayError("target is busy"));
  // For failures after the claim where it is certain that no container exists: the record ends as
  // failed and the caller gets errNotStarted.
  const auto refused = [&](const Error& cause) -> Error {
    IgnoreError(Journal->Finish(operation.ID, kFailed, true, now()),
                "the refusal is what the caller sees; a failed write leaves the journal faulted");
    return notStarted(cause);
  };
  // For failures where a container may exist. The record becomes kUnknown, which makes the checks
  // above refuse other operations until it is settled, and the error returned must not carry
  // errNotStarted.
  const auto open = [&]() {
    IgnoreError(Journal->Finish(operation.ID, kUnknown, false, now()),
                "the Engine's error is what the caller sees");
  };
  // Changes the disk, so it waits until the operation is claimed. A failure here still comes
  // before the create and counts as a refusal.
  if (Status tenant = prepareTenant(release); !tenant) return Fail(refused(tenant.error()));
  if (!Policy.ExecutionRoot.empty() && operation.Kind != kScript) {
    if (Status recipe = prepareRecipe(prepared->script, *resolved_snapshot, operation, release);
        !recipe) {
      return Fail(refused(recipe.error()));
    }
  }
  json::Value created;
  const std::string create_path = "/containers/create?name=" + gosem::QueryEscape(prepared->name);
  if (Status made = engine(ctx, "POST", create_path, &prepared->body, &created); !made) {
    const int status = EngineStatusOf(made.error());
    // With 400 or 404 the Engine has turned the create down, so no container exists. Everything
    // else is left open: a timeout, for instance, gives status 0, and the Engine may have created
    // the container before the answer was lost.
    if (status == 400 || status == 404) return Fail(refused(made.error()));
    open();
    return Fail(made.error());
  }
  const Expected<CreateReply> reply = CreateReplyJson().Read(created);
  // The create itself succeeded, so there is a container that cannot be named. That makes the
  // outcome unknown, not refused.
  if (!reply || reply->Id.size() != 64) {
    open();
    return Fail(GatewayError("Engine did not return full container ID"));
  }
  // The ID is journaled before the container is started. If the process ends between the two
  // steps, Inspect can still find the container; in the other order one could run without a
  // record.
  VORN_TRY(Journal->Started(operation.ID, reply->Id, now()), "");
  if (Status started = engine(ctx, "POST", "/containers/" + reply->Id + "/start", nullptr, nullptr);
      !started) {
    // Even a 400 or 404 leaves the record open here, because the container already exists.
    open();
    return Fail(started.error());
  }
  return reply->Id;
}

// Works out the script, name and request body of the container without creating anything; for a
// deploy, rollback or schedule the Engine is only asked whether the image is present. That is why
// Start can use it as a rehearsal.
Expected<DockerGateway::Execution> DockerGateway::execution(const Context& ctx,
                                                            const Operation& operation,
                                                            const Release& release) {
  if (operation.Kind == kScript) return projectScriptExecution(ctx, operation, release);
  VORN_ASSIGN_OR_RETURN(const ExecutionManifest manifest,
                        ExecutionManifestJson().ReadText(release.Manifest.text), "");
  std::string script;
  if (operation.Kind == kDeploy) script = manifest.Scripts.Deploy;
  if (operation.Kind == kRollback) script = manifest.Scripts.Rollback;
  // Comes after the manifest's scripts, so the script of a scheduled job wins.
  if (operation.Job) script = operation.Job->Job.Script;
  // With deploy "up.sh" and an empty rollback, a group-bound gateway runs "up.sh" for the
  // rollback. An unbound one hands the empty script to the policy.
  if (GroupBound() && operation.Kind == kRollback && script.empty()) {
    script = manifest.Scripts.Deploy;
  }
  const auto runtime = release.Images.find("runtime");
  if (runtime == release.Images.end()) return Fail(GatewayError("release has no execution image"));
  dockerfilter::InfrastructureExecution request{.Run = operation.ID,
                                                .Stage = release.Stage,
                                                .Image = runtime->second,
                                                .Script = script,
                                                .Snapshot = release.Bundle};
  if (GroupBound()) {
    request.Project = manifest.Project;
    request.Exposes = manifest.Exposes;
  }
  // The policy takes the request as JSON text and returns the container's name and its create
  // body, also as text, which is parsed below.
  VORN_ASSIGN_OR_RETURN(const json::Value written,
                        dockerfilter::InfrastructureExecutionJson().TryWrite(request), "");
  VORN_ASSIGN_OR_RETURN(const dockerfilter::PreparedExecution prepared,
                        Policy.PrepareExecution(json::WriteCompact(written)), "");
  VORN_ASSIGN_OR_RETURN(json::Value body, json::Parse(prepared.body), "");
  VORN_TRY(CheckSnapshot(release), "");
  const std::string image_path = gosem::Url{.path = "/images/" + runtime->second + "/json"}.String();
  if (Status present = engine(ctx, "GET", image_path, nullptr, nullptr); !present) {
    // Images are not pulled here. A 404 gets a message that tells the operator what to do; other
    // Engine errors keep their status detail.
    if (EngineStatusOf(present.error()) == 404) {
      return Fail(GatewayError(fmt::format(
          "execution image {} is not present; pull it on the target first", runtime->second)));
    }
    return Fail(present.error());
  }
  return Execution{.script = script, .name = prepared.name, .body = std::move(body)};
}

// The snapshot directory must really lie at its place under the root. The root itself may be
// reached through a symlink, because it is resolved too: with "/data" linking to "/mnt", bundle
// "b1" must resolve to "/mnt/b1". If "b1" links to "/etc", the comparison fails.
Status DockerGateway::CheckSnapshot(const Release& release) const {
  const std::string dir = gosem::Join({Policy.SnapshotRoot, release.Bundle});
  const Expected<std::string> resolved = fs::EvalSymlinks(disk_, dir);
  if (!resolved) return Fail(GatewayError("approved snapshot unavailable"));
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::EvalSymlinks(disk_, Policy.SnapshotRoot), "");
  if (*resolved != gosem::Join({root, release.Bundle})) {
    return Fail(GatewayError("snapshot escapes provisioned root"));
  }
  const Expected<fs::FileInfo> info = fs::StatAt(disk_, *resolved);
  if (!info || info->type != fs::FileType::kDirectory) {
    return Fail(GatewayError("snapshot is not a directory"));
  }
  for (const dockerfilter::InfrastructureMount& mount : Policy.Mounts) {
    // A mount source must be given in resolved form: a symlink in any part of it makes the result
    // differ from the configured path, and a source that does not exist fails as well.
    const Expected<std::string> source = fs::EvalSymlinks(disk_, mount.Source);
    if (!source || *source != mount.Source) {
      return Fail(GatewayError("provisioned mount source is unavailable or contains a symlink"));
    }
  }
  return Ok();
}

Expected<ContainerState> DockerGateway::Inspect(const Context& ctx, const Operation& operation) {
  // The Engine is asked before the state lock is taken: many clients asking at once wait for
  // the Engine side by side rather than one after another. A container stopped stays stopped
  // and its exit stays what it was, so the answer can only be older than one asked under the
  // lock; for another container than the record names then, the Engine is asked again.
  std::optional<EngineLook> early;
  // A record that cannot be found is not reported yet; inspect looks it up again under the lock
  // and returns that error.
  if (const Expected<Operation> record = find(operation.ID); record && !record->Container.empty()) {
    early.emplace();
    early->container = record->Container;
    // A failed call is kept as well, and inspect judges it under the lock just like an answer.
    early->status = engine(ctx, "GET", "/containers/" + record->Container + "/json", nullptr,
                           &early->inspection);
  }
  const std::scoped_lock lock(mu_);
  return inspect(ctx, operation, early ? &*early : nullptr);
}

// Needs mu_ held. It is more than a read: it may journal a cancellation, a script log and the
// final status. With early null, as from Stop, the Engine is asked while the lock is held.
Expected<ContainerState> DockerGateway::inspect(const Context& ctx, const Operation& operation,
                                                const EngineLook* early) {
  // Written before the record is read, so the record below reflects it and the request stays
  // journaled even if the Engine call fails.
  if (operation.CancelRequested) VORN_TRY(Journal->CancelOperation(operation.ID), "");
  VORN_ASSIGN_OR_RETURN(const Operation record, find(operation.ID), "");
  // Compared only when both sides name a container; a caller that does not know the ID yet may
  // leave it empty.
  if (!operation.Container.empty() && !record.Container.empty() &&
      operation.Container != record.Container) {
    return Fail(GatewayError("execution container mismatch"));
  }
  // The answer from the journal alone, for a reconciled record whose container was never recorded,
  // is gone, or has stopped.
  const ContainerState reconciled{.Log = record.Log,
                                  .Reconciled = true,
                                  .Exists = true,
                                  .Stopped = true,
                                  .Success = record.Status == kSucceeded,
                                  .ID = record.Container};
  if (record.Container.empty()) return record.Reconciled ? reconciled : ContainerState{};
  json::Value inspection;
  Status inspected;
  // The early look counts only if the record still names the same container; otherwise it
  // describes another execution.
  if (early != nullptr && early->container == record.Container) {
    inspected = early->status;
    inspection = early->inspection;
  } else {
    inspected = engine(ctx, "GET", "/containers/" + record.Container + "/json", nullptr, &inspection);
  }
  if (!inspected) {
    // A container that is gone is acceptable only once its record is reconciled. Before that its
    // exit can no longer be learned, so the 404 goes back as an error.
    if (record.Reconciled && EngineStatusOf(inspected.error()) == 404 &&
        Matches(Pattern::kContainerDigest, record.Container)) {
      return reconciled;
    }
    return Fail(inspected.error());
  }
  // The container must match the recorded execution before its State is used to settle anything.
  VORN_TRY(matchExecution(record.Container, json::WriteCompact(inspection)), "");
  VORN_ASSIGN_OR_RETURN(const EngineInspection engine_state,
                        EngineInspectionJson().Read(inspection), "");
  const EngineState& s = engine_state.State;
  // Running being false is not enough: a container created but not yet started has status
  // "created" and must not be taken for a finished one.
  const bool stopped = !s.Running && (s.Status == "exited" || s.Status == "dead");
  // Success needs status "exited", exit code 0, no out-of-memory kill and no Engine error. A
  // "dead" container does not count as successful, whatever its exit code.
  ContainerState state{
      .Exists = true,
      .Stopped = stopped,
      .Success = stopped && s.Status == "exited" && s.ExitCode == 0 && !s.OOMKilled && s.Error.empty(),
      .ID = record.Container};
  bool marker = false;
  if (!Policy.ExecutionRoot.empty()) {
    // Lstat does not follow links, so even a dangling symlink of this name counts as the marker.
    const Expected<fs::FileInfo> uncertain =
        fs::LstatAt(disk_, gosem::Join({Policy.ExecutionRoot, record.ID, "uncertain"}));
    // Only a clear "no such entry" means that there is no marker. Any other failure, such as
    // denied access, is treated as if the marker were there.
    marker = uncertain.has_value() || !fs::IsMissing(uncertain.error(), fs::Missing::kNoEntry);
  }
  if (record.Reconciled && stopped) return reconciled;
  const bool cancelled = record.CancelRequested || operation.CancelRequested;
  // A run that stopped in the middle of a change, or after one it did not finish cleanly,
  // may have left the server in any state.
  if (stopped && !record.Reconciled &&
      (hasUnknownActions(record.ID) || marker ||
       (!state.Success && !cancelled && hadMutationPhase(record.ID)))) {
    // An exit code of 1 after a mutation phase ends here, while the same exit after a cancellation
    // goes on and is recorded as failed. Unknown actions or the marker lead here even with exit
    // code 0 or a cancellation.
    state.Uncertain = true;
    if (record.Status == kRunning) {
      VORN_TRY(Journal->Finish(record.ID, kUnknown, false, now()), "");
    }
    return state;
  }
  // While the container has not stopped, nothing is settled; the record keeps its status.
  if (!stopped) return state;
  // A cancelled run is recorded as failed even if its script still exited with 0.
  if (cancelled) state.Success = false;
  if (record.Kind == kScript) {
    State snapshot = Journal->Snapshot();
    const auto release = snapshot.Releases.find(record.Release);
    if (release == snapshot.Releases.end()) return Fail(GatewayError("gateway release not recorded"));
    VORN_ASSIGN_OR_RETURN(state.Log, scriptLog(ctx, record, release->second), "");
    // The log is journaled before the record is finished, because the reconciled answer above
    // takes it from the record.
    VORN_TRY(Journal->RecordLog(record.ID, state.Log), "");
    if (!scheduler::IsZeroInstant(record.Deadline) &&
        gosem::CompareInstants(record.Deadline, now()) <= 0) {
      state.Success = false;
    }
  }
  // A kUnknown record is settled here too, once a later look finds the container stopped without
  // signs of uncertainty. Records already finished are not written again.
  if (record.Status == kRunning || record.Status == kUnknown) {
    VORN_TRY(Journal->Finish(record.ID, state.Success ? kSucceeded : kFailed, true, now()), "");
  }
  return state;
}

// Inspecting first confirms the container's identity and may already settle the record. Recipe
// children are stopped even if the main container has stopped, so the early return must stay below
// that call. The Engine gives the container 30 seconds before killing it.
Status DockerGateway::Stop(const Context& ctx, const Operation& operation) {
  const std::scoped_lock lock(mu_);
  VORN_ASSIGN_OR_RETURN(const ContainerState state, inspect(ctx, operation), "");
  if (!state.Exists) return Fail(GatewayError("execution identity unavailable"));
  VORN_TRY(stopRecipeChildren(ctx, operation.ID), "");
  if (state.Stopped) return Ok();
  return engine(ctx, "POST", "/containers/" + state.ID + "/stop?t=30", nullptr, nullptr);
}

// Does nothing without a tenant root or a group binding. It can be repeated: directories that
// already exist are accepted as long as they are real directories.
Status DockerGateway::prepareTenant(const Release& release) {
  if (Policy.TenantRoot.empty() || !GroupBound()) return Ok();
  VORN_ASSIGN_OR_RETURN(const ExecutionManifest manifest,
                        ExecutionManifestJson().ReadText(release.Manifest.text), "");
  const std::string dir = Policy.TenantDirectory(
      dockerfilter::InfrastructureExecution{.Stage = release.Stage, .Project = manifest.Project});
  if (dir.empty()) return Fail(GatewayError("release is not a tenant of this server"));
  // Parents come first: for root "/t" and directory "/t/a/b" the order is "/t", "/t/a", "/t/a/b".
  // An existing symlink also makes MakeDir report that the path exists, so the Lstat after it is
  // what refuses the link.
  for (const std::string& path : {Policy.TenantRoot, gosem::Dir(dir), dir}) {
    if (Status made = disk_.MakeDir(fs::DiskName(path), 0700);
        !made && made.error().code() != ErrorCode::kAlreadyExists) {
      return Fail(made.error());
    }
    const Expected<fs::FileInfo> info = fs::LstatAt(disk_, path);
    if (!info || info->type != fs::FileType::kDirectory) {
      return Fail(GatewayError("tenant path must be a directory, not a symlink"));
    }
  }
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::EvalSymlinks(disk_, Policy.TenantRoot), "");
  const Expected<std::string> resolved = fs::EvalSymlinks(disk_, dir);
  const Expected<std::string> rel = gosem::Rel(Policy.TenantRoot, dir);
  // The root may itself lie behind a symlink, since both sides are resolved; below it the path
  // must be the one the policy named.
  if (!resolved || !rel || *resolved != gosem::Join({root, *rel})) {
    return Fail(GatewayError("tenant directory escapes the tenant root"));
  }
  return ownRecipeFile(dir);
}

// Other failures, such as a path that does not exist, are returned, and prepareTenant passes them
// on to refuse the start.
Status DockerGateway::ownRecipeFile(std::string_view path) {
  const Status owned = disk_.Chown(fs::DiskName(path), kExecutionUser, kExecutionGroup);
  // A process that may not give files away (not the administrator) leaves them as they are.
  if (!owned && owned.error().code() == ErrorCode::kPermissionDenied) return Ok();
  return owned;
}

void DockerGateway::LogFailure(std::string_view path, std::string_view id, const Error& error) {
  LogLine(fmt::format("orchestrator gateway {} {}: {}", path, id, error.message()));
}

void DockerGateway::LogLine(std::string_view text) {
  // Without a LocalTime function the clock's time is written unchanged.
  const gosem::Time at = LocalTime ? LocalTime(now()) : now();
  const gosem::CivilTime c = gosem::CivilOf(at);
  const std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", c.year, c.month,
                                       c.day, c.hour, c.minute, c.second, text);
  // The line is formatted before the lock is taken. The lock is separate from mu_, so logging does
  // not wait for a Start in progress, and it keeps concurrent lines from mixing.
  const std::scoped_lock lock(log_mu_);
  log_ << line << std::flush;
}

void DockerGateway::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  const std::string_view path = http::URLPath(r.URL);
  // The recipe endpoint authenticates execution containers by their capability instead.
  if (path == kRecipePath) return recipeHTTP(w, r);
  w.header().Set("Content-Type", "application/json");
  w.header().Set("Cache-Control", "no-store");
  const std::string authorization = r.header.Get("Authorization");
  // The length test makes an unset token refuse everyone; otherwise an empty one would match a
  // bare "Bearer ". substr(7) skips that prefix and is reached only after starts_with has
  // confirmed it. The constant-time comparison keeps response times from telling how much of a
  // guess was right.
  if (Token.size() < 32 || !authorization.starts_with("Bearer ") ||
      !crypto::EqualConstantTime(std::string_view(authorization).substr(7), Token)) {
    return WriteJsonError(w, "unauthorized", 401);
  }
  if (r.Method != "POST" || detail::HasQuery(r.URL)) {
    return WriteJsonError(w, "invalid_request", 400);
  }
  // Checked before decoding, so an oversized body is never parsed.
  if (r.Body.size() > kGatewayBodyBytes) return WriteJsonError(w, "invalid_request", 400);
  const Expected<GatewayRequest> request = DecodeRequest(r.Body);
  if (!request) return WriteJsonError(w, "invalid_request", 400);
  const Context& ctx = r.Context();
  // A placeholder only: each known path replaces it and an unknown one returns.
  Expected<json::Value> reply = Fail("no reply");
  if (path == "/v1/start") {
    Expected<std::string> id = Start(ctx, request->Operation, request->Release);
    reply = id ? StartReplyJson().TryWrite(StartReply{*id}) : Expected<json::Value>(Fail(id.error()));
  } else if (path == "/v1/inspect") {
    Expected<ContainerState> state = Inspect(ctx, request->Operation);
    reply = state ? ContainerStateJson().TryWrite(*state)
                  : Expected<json::Value>(Fail(state.error()));
  } else if (path == "/v1/stop") {
    Status stopped = Stop(ctx, request->Operation);
    reply = stopped ? Expected<json::Value>(json::Value(json::Object{}))
                    : Expected<json::Value>(Fail(stopped.error()));
  } else if (path == "/v1/prune") {
    Status pruned = Prune(ctx, request->Operations);
    reply = pruned ? Expected<json::Value>(json::Value(json::Object{}))
                   : Expected<json::Value>(Fail(pruned.error()));
  } else if (path == "/v1/reconcile") {
    // Without the explicit confirmation ConfirmStopped is not called, so a plain request cannot
    // settle a record.
    Status confirmed =
        request->ConfirmedStopped
            ? ConfirmStopped(ctx, request->Operation.ID, request->Operation.Status)
            : Status(Fail(GatewayError(
                  "explicit external-state and termination confirmation required")));
    reply = confirmed ? Expected<json::Value>(json::Value(json::Object{}))
                      : Expected<json::Value>(Fail(confirmed.error()));
  } else {
    return WriteJsonError(w, "not_found", 404);
  }
  if (!reply) {
    // The details go to the log, while the client gets only a fixed word. A prune names a list and
    // no single operation, hence the empty ID.
    LogFailure(path, path == "/v1/prune" ? "" : request->Operation.ID, reply.error());
    // 422 promises that nothing was started, so the caller may settle the operation as failed. 409
    // promises nothing of the kind.
    if (reply.error().Is(errNotStarted())) return WriteJsonError(w, "not_started", 422);
    return WriteJsonError(w, "gateway_rejected", 409);
  }
  w.WriteHeader(200);
  IgnoreError(w.Write(json::WriteCompact(*reply) + "\n"),
              "a client that went away has no one to tell");
}

// Sends one action over the socket. A null reply means that success alone matters and the body is
// left unread.
Status GatewayClient::request(const Context& ctx, std::string_view action, json::Value* reply,
                              bool confirmed, const Operation& operation, const Release& release,
                              const std::vector<std::string>* operations) {
  if (Socket.empty() || Token.size() < 32) {
    return Fail(GatewayError("gateway machine provisioning required"));
  }
  const GatewayRequest body{.Operations = operations != nullptr ? *operations
                                                                : std::vector<std::string>{},
                            .ConfirmedStopped = confirmed,
                            .Operation = operation,
                            .Release = release};
  VORN_ASSIGN_OR_RETURN(const json::Value encoded, GatewayRequestJson().TryWrite(body), "");
  // The host name in the URL is only a filler, as the connection goes through Socket.
  net::HttpRequest http{.method = "POST",
                        .url = "http://gateway/v1/" + std::string(action),
                        .headers = {{"Authorization", "Bearer " + Token},
                                    {"Content-Type", "application/json"}},
                        .body = json::WriteCompact(encoded),
                        .max_body_bytes = kGatewayBodyBytes,
                        .limits = {.exchange_limit = kGatewayClientTimeout,
                                   .connect_limit = kGatewayClientTimeout,
                                   .unix_socket_path = Socket,
                                   .fresh_connection = true}};
  const Expected<net::HttpResponse> response = http_.Do(ctx, http);
  // No answer does not mean that nothing happened: the gateway may have started the execution
  // already. So this must not become errNotStarted, which only a 422 yields.
  if (!response) return Fail("restricted gateway unavailable", ErrorCode::kUnavailable);
  if (response->status == 422) return Fail(errNotStarted());
  if (response->status != 200) {
    return Fail("restricted gateway status " + std::to_string(response->status),
                ErrorCode::kUnavailable);
  }
  if (reply == nullptr) return Ok();
  // ParseFirst reads one value and ignores what follows, such as the newline that ServeHTTP
  // appends.
  VORN_ASSIGN_OR_RETURN(json::ParsedPrefix first, json::ParseFirst(response->body), "");
  *reply = std::move(first.value);
  return Ok();
}

Expected<std::string> GatewayClient::Start(const Context& ctx, const Operation& operation,
                                           const Release& release) {
  json::Value reply;
  VORN_TRY(request(ctx, "start", &reply, false, operation, release), "");
  VORN_ASSIGN_OR_RETURN(const StartReply started, StartReplyJson().Read(reply), "");
  return started.ID;
}

Expected<ContainerState> GatewayClient::Inspect(const Context& ctx, const Operation& operation) {
  json::Value reply;
  VORN_TRY(request(ctx, "inspect", &reply, false, operation, Release{}), "");
  return ContainerStateJson().Read(reply);
}

Status GatewayClient::Stop(const Context& ctx, const Operation& operation) {
  return request(ctx, "stop", nullptr, false, operation, Release{});
}

Status GatewayClient::Prune(const Context& ctx, std::span<const std::string> ids) {
  // Copied because request takes a vector; it lives until the call returns, so passing its address
  // is fine.
  const std::vector<std::string> operations(ids.begin(), ids.end());
  return request(ctx, "prune", nullptr, false, Operation{}, Release{}, &operations);
}

// Calling this is the confirmation: it sends confirmed as true. Only the ID and the status to
// record are filled in, the two fields /v1/reconcile reads.
Status GatewayClient::ConfirmStopped(const Context& ctx, std::string_view id,
                                     std::string_view status) {
  const Operation operation{.ID = std::string(id), .Status = std::string(status)};
  return request(ctx, "reconcile", nullptr, true, operation, Release{});
}

}  // namespace vorn::orchestrator
