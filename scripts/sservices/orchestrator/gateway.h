#pragma once
// The privileged infrastructure gateway: the one process of a server that talks to the Docker
// Engine. DockerGateway starts, inspects and stops the one execution container of each
// operation through the Engine API on its unix socket, keeps its own journal in step with what
// the Engine did, and serves the orchestrator on an authenticated unix socket (ServeHTTP).
// Under a profile with an execution root every execution is a recipe run: its run directory
// is prepared before its container starts (prepareRecipe), and the container asks for every
// change it needs on the same socket's recipe endpoint, one durable, exactly-once action at
// a time (recipeAction). GatewayClient is the orchestrator's side of that socket: its
// Executor.
//
// Outcomes are classed three ways and never guessed: not started (an error wrapping
// errNotStarted, answered 422: provably no container exists), unknown (the gateway cannot
// tell; the record blocks every later start until it is settled) and settled.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/http/http.h"
#include "platform/json/value.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/aiworker/dockerfilter/infrastructure_policy.h"
#include "scripts/sservices/orchestrator/journal.h"
#include "scripts/sservices/orchestrator/recipe.h"
#include "scripts/sservices/orchestrator/runtime.h"

namespace vorn::orchestrator {

/// The bound of one Engine call and of a gateway client's call.
inline constexpr std::chrono::seconds kEngineTimeout{40};
inline constexpr std::chrono::seconds kGatewayClientTimeout{50};
/// The most of an Engine reply, and of a gateway request or reply, that is read.
inline constexpr std::size_t kEngineReplyBytes = 2 << 20;
inline constexpr std::size_t kGatewayBodyBytes = 2 << 20;
/// The user and group of execution containers, to whom their files are handed.
inline constexpr uid_t kExecutionUser = 65532;
inline constexpr gid_t kExecutionGroup = 65532;

/// An Engine answer outside 200..299: "infrastructure Engine status %d". Found with As().
class EngineStatus final : public ErrorDetail {
 public:
  explicit EngineStatus(int status) : status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

/// The Engine status of `error`'s chain, or 0.
int EngineStatusOf(const Error& error);

/// Whether `error` shows that the Engine no longer knows the recorded container `id`: an
/// Engine 404 in its chain, for a full container id (64 lower-case hexadecimal digits).
bool recordedExecutorMissing(std::string_view id, const Error& error);

/// "execution was not started: <cause>", wrapping errNotStarted().
Error notStarted(const Error& cause);

/// The JSON form of a ContainerState ("log", "uncertain" and "reconciled" left out when
/// empty, then "exists", "stopped", "success", "id").
const json::Record<ContainerState>& ContainerStateJson();

/// A lock whose waiters give up when their context ends: the recipe-action lock, held for a
/// whole action, however long its child runs.
class ActionLock {
 public:
  /// Takes the lock, or fails with the context's error once it has ended (also when it had
  /// ended before the lock came free: an abandoned request does not act).
  [[nodiscard]] Status Lock(const Context& ctx);
  void Unlock();
  /// For std::scoped_lock, where the holder has no context to end its wait: waits as long
  /// as it takes.
  void lock() { IgnoreError(Lock(Context::Background()), "a background context never ends"); }
  void unlock() { Unlock(); }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool held_ = false;
};

/// The gateway. Filled by the gateway command; the file system (standing for "/"), the HTTP
/// client, the clock and the log stream must outlive it. Thread-safe: requests may come
/// concurrently; start and stop take `mu` for their whole run, inspect after its Engine call
/// (so inspections overlap; the answer is used only for the container the record still names
/// under the lock, and can only be older, never a different outcome), cleanup and confirmed
/// reconciliation `actionMu` (waiting without `mu`, so an action that runs for minutes holds
/// up no inspection) and then `mu`.
class DockerGateway final : public http::Handler {
 public:
  DockerGateway(fs::FileSystem& disk, net::HttpClient& http, clock::Clock& clock,
                std::ostream& log)
      : disk_(disk), http_(http), clock_(clock), log_(log) {}

  dockerfilter::InfrastructurePolicy Policy;
  orchestrator::Journal* Journal = nullptr;
  std::string Socket;  // the Engine's unix socket
  std::string Token;   // what every client must present; at least 32 bytes
  /// The zone of the time in the log lines; UTC when not set.
  std::function<gosem::Time(const gosem::Time&)> LocalTime;

  /// Starts the operation's execution container, idempotently per operation id: a repeat of
  /// a started operation returns its container. Refusals that provably created nothing wrap
  /// errNotStarted; a create or start whose outcome is open leaves the record unknown and
  /// returns the Engine's error.
  [[nodiscard]] Expected<std::string> Start(const Context& ctx, const Operation& operation,
                                            const Release& release);
  /// How the operation's execution stands; a stopped one with a certain outcome is recorded.
  [[nodiscard]] Expected<ContainerState> Inspect(const Context& ctx, const Operation& operation);
  /// Stops the operation's running container (a grace of 30 seconds).
  [[nodiscard]] Status Stop(const Context& ctx, const Operation& operation);
  /// Settles the open execution `id` as `outcome` ("failed" or "succeeded") on an
  /// administrator's word, once the Engine shows that its container and the children of its
  /// open recipe actions have stopped or are gone: the open action records become "failed",
  /// the journal records the outcome as reconciled and the "uncertain" marker goes. A repeat
  /// of the same confirmation runs every check again. Refusals leave the journal unchanged
  /// (gateway_reconcile.cpp lists them).
  [[nodiscard]] Status ConfirmStopped(const Context& ctx, std::string_view id,
                                      std::string_view outcome);
  /// Removes what the finished executions `ids` left behind (their stopped containers and
  /// those of their child actions, their run directories, their versions unless something
  /// retained needs them), then acknowledges their leading events and forgets unretained
  /// entries. Refused whole before any removal for an id that is no identifier or names an
  /// unfinished execution; a later failure keeps everything after it and writes no journal
  /// change (gateway_retention.cpp lists the refusals).
  [[nodiscard]] Status Prune(const Context& ctx, std::span<const std::string> ids);

  /// The socket API: authentication, framing, dispatch and the error replies.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;

  // The parts the other gateway operations share.

  /// One Engine call of `method` on `path` with `body` (JSON) when given, its reply (at most
  /// kEngineReplyBytes) decoded into `reply` when given. Fails with
  /// "infrastructure Engine unavailable" (no cause) or an EngineStatus error; a stop answered
  /// 304 succeeds.
  [[nodiscard]] Status engine(const Context& ctx, std::string_view method, std::string_view path,
                              const json::Value* body, json::Value* reply);
  /// The provisioning, the profile, the mounts against private state and the binding.
  [[nodiscard]] Status validate() const;
  /// The gateway journal's record of `id`, or "gateway execution not recorded".
  [[nodiscard]] Expected<Operation> find(std::string_view id) const;
  /// Succeeds when the container `id` of an execution of this gateway has stopped ("exited",
  /// "dead" or "created", not running) or no longer exists. Refusals: "execution lacks a
  /// recorded full container ID", the profile's match refusal, "executor has not stopped",
  /// the Engine's error.
  [[nodiscard]] Status verifyExecutorStopped(const Context& ctx, std::string_view id);
  /// Deletes the stopped container `id` of an execution of this gateway (no force); one the
  /// Engine no longer knows counts as deleted. Refusals: the profile's match refusal,
  /// "cleanup requires a stopped recorded container", the Engine's error.
  [[nodiscard]] Status removeStoppedContainer(const Context& ctx, std::string_view id);

  // Recipe runs (under a profile with an ExecutionRoot).

  /// The capability of `run` under this gateway's token, project and target.
  std::string recipeToken(std::string_view run) const;
  /// Carries out one action for the running execution `request.Run`, exactly once per request
  /// id, under the action lock: a repeated id is answered from its record; a record is
  /// persisted as "unknown" before anything changes and settled after. Fails with
  /// ErrRecipeNotActive, ErrRecipeActionNeedsReconciliation, ErrPreviousRecipeActionUnknown,
  /// ErrUnsupportedRecipeOperation, a kind's refusal before its record is persisted, the
  /// context's error while waiting for the lock, the file system's error, or the error of a
  /// change whose outcome is unknown. While a "script" action of a run waits for its child,
  /// every request of that run (the child's own) is refused at once with
  /// ErrPreviousRecipeActionUnknown.
  [[nodiscard]] Expected<RecipeResult> recipeAction(const Context& ctx,
                                                    const RecipeRequest& request);
  /// Whether an action of `run` has an unknown outcome: a record of status "unknown", or one
  /// that cannot be read or decoded, or an actions directory that cannot be listed.
  bool hasUnknownActions(std::string_view run);
  /// Whether a "begin" action of `run` succeeded.
  bool hadMutationPhase(std::string_view run);
  /// Stops every child container that an "unknown" record of `run` names (exec records
  /// aside), each checked to be an execution of this profile first. Fails with
  /// ErrCorruptChildRecord, a read error, the profile's mismatch or the Engine's error.
  [[nodiscard]] Status stopRecipeChildren(const Context& ctx, std::string_view run);

 /// How a recipe action's change ended: whether it succeeded, whether the gateway knows for
  /// certain what happened (settled), and the error of a failure.
  struct Outcome {
    bool success = false;
    bool settled = false;
    std::optional<Error> error;
  };
  /// The step that writes an action's record as it stands in memory.
  using Persist = std::function<Status()>;

  /// What a tenant release of a group server is, as the tenant service kinds see it.
  struct TenantReleaseInfo {
    std::string stage;
    std::string project;        // the manifest's project UUID
    std::string directory;      // {tenant root}/{project}/{service group}
    std::string dataDirectory;  // directory + ".data"
    std::string network;        // "vorn-t-" + 24 hex digits
    std::map<std::string, std::string> images;
    std::map<std::string, dockerfilter::TenantExposure> exposes;  // the signed mapping
    std::map<std::string, int64_t> ports;  // container ports of herd/deploy.json by exposure
  };
  /// A tenant service's state: service name to the id of the container serving it.
  using TenantState = std::map<std::string, std::string>;

  [[nodiscard]] Expected<TenantReleaseInfo> tenantRelease(const Release& release) const;
  [[nodiscard]] Expected<std::string> tenantImage(std::string_view key,
                                                  const TenantReleaseInfo& info) const;
  static std::string tenantContainerName(std::string_view project, std::string_view service,
                                         const TenantReleaseInfo& info);
  static std::string tenantNetworkName(std::string_view project, std::string_view stage);
  [[nodiscard]] Expected<json::Value> tenantServiceSpec(std::string_view image, bool long_lived,
                                                        const TenantReleaseInfo& info,
                                                        const RecipeRequest& request) const;
  [[nodiscard]] Expected<TenantState> loadTenantState(const TenantReleaseInfo& info) const;
  [[nodiscard]] Status saveTenantState(const TenantState& state, const TenantReleaseInfo& info);

  /// The body of a child container's create: `image` running `entrypoint` with `env`
  /// (NAME=value) as the execution user in the run's work tree, under the child limits.
  json::Value toolSpec(std::string_view run, std::string_view image,
                       const std::vector<std::string>& entrypoint,
                       const std::vector<std::string>& env) const;
  /// Creates, records (docker_id, persisted), starts and waits for a child container. A create
  /// refused with 400 or 404 is a settled failure; every other failure is not settled.
  [[nodiscard]] Outcome runChild(const Context& ctx, const json::Value& spec, ActionRecord& record,
                                 const Persist& persist);
  /// Polls `path` at once and then every 100 ms of the clock until the exec (`exec_mode`) or
  /// container has ended; whether it ended successfully. Ends with the context's error.
  [[nodiscard]] Expected<bool> waitExecution(const Context& ctx, std::string_view path,
                                             bool exec_mode);

 private:
  struct Execution {
    std::string script;
    std::string name;
    json::Value body;
  };

  // The recipe kinds that start containers (gateway_children.cpp, gateway_tenants.cpp).
  [[nodiscard]] Outcome toolAction(const Context& ctx, const RecipeRequest& request,
                                   ActionRecord& record, const Persist& persist);
  [[nodiscard]] Outcome profileAction(const Context& ctx, const RecipeRequest& request,
                                      const Operation& operation, ActionRecord& record,
                                      const Persist& persist);
  [[nodiscard]] Outcome scriptAction(const Context& ctx, const RecipeRequest& request,
                                     const Operation& operation, ActionRecord& record,
                                     const Persist& persist);
  [[nodiscard]] Status registerCertificate(std::string_view run, std::string_view domain);
  [[nodiscard]] Expected<bool> tenantService(const Context& ctx, ActionRecord& record,
                                             const Persist& persist, const Operation& operation,
                                             const RecipeRequest& request);
  // Project scripts beside the deployed application (gateway_scripts.cpp).
  struct ScriptApplication {
    std::string ID;
    std::string Path;
    std::string Image;
    std::vector<std::string> Env;
    std::vector<std::string> Entrypoint;
    std::string User;
    std::string WorkingDir;
    std::map<std::string, std::string> Labels;
    bool Running = false;
    std::string NetworkMode;
  };
  [[nodiscard]] Expected<ScriptApplication> scriptApplication(const Context& ctx,
                                                              const Release& release);
  [[nodiscard]] Expected<Execution> projectScriptExecution(const Context& ctx,
                                                           const Operation& operation,
                                                           const Release& release);
  [[nodiscard]] Expected<std::string> scriptLog(const Context& ctx, const Operation& operation,
                                                const Release& release);
  [[nodiscard]] Status matchExecution(std::string_view container_id, std::string_view inspection);
  /// One Engine call whose reply is kept as it came (at most kEngineReplyBytes).
  [[nodiscard]] Expected<std::string> engineRaw(const Context& ctx, std::string_view method,
                                                std::string_view path, const json::Value* body);
  [[nodiscard]] Status prepareTenantData(const std::vector<TenantVolume>& volumes,
                                         const TenantReleaseInfo& info);
  [[nodiscard]] Status ensureTenantNetwork(const Context& ctx, const TenantReleaseInfo& info);
  [[nodiscard]] Status removeTenantContainer(const Context& ctx, std::string_view reference,
                                             std::string_view service,
                                             const TenantReleaseInfo& info);

  [[nodiscard]] Expected<std::string> start(const Context& ctx, const Operation& operation,
                                            const Release& release);
  [[nodiscard]] Expected<Execution> execution(const Context& ctx, const Operation& operation,
                                              const Release& release);
  /// The Engine's answer about one container, asked for before the state lock was taken.
  struct EngineLook {
    std::string container;
    Status status;
    json::Value inspection;
  };
  /// Inspect under `mu`; `early` (when given and of the container the record names) stands
  /// in for the Engine call.
  [[nodiscard]] Expected<ContainerState> inspect(const Context& ctx, const Operation& operation,
                                                 const EngineLook* early = nullptr);
  [[nodiscard]] Status prepareTenant(const Release& release);
  [[nodiscard]] Status prepareRecipe(std::string_view script, std::string_view snapshot_dir,
                                     const Operation& operation, const Release& release);
  [[nodiscard]] Status copySnapshot(std::string_view snapshot_dir, std::string_view work_dir);
  [[nodiscard]] Expected<std::vector<std::string>> releaseScriptArguments(
      std::string_view script, std::string_view snapshot_dir, const Release& release,
      const Operation& operation) const;
  void recipeHTTP(http::ResponseWriter& w, const http::Request& r);
  [[nodiscard]] Expected<std::string> runDirectory(std::string_view run) const;
  [[nodiscard]] Status ownRecipeFile(std::string_view path);
  [[nodiscard]] Status CheckSnapshot(const Release& release) const;
  bool GroupBound() const;
  gosem::Time now() const;
  net::HttpClient& EngineClient();
  void LogFailure(std::string_view path, std::string_view id, const Error& error);
  void LogLine(std::string_view text);

  fs::FileSystem& disk_;
  net::HttpClient& http_;
  clock::Clock& clock_;
  std::ostream& log_;
  std::mutex mu_;        // the state lock: start, inspect, stop, prune, reconciliation
  ActionLock actionMu_;  // the recipe-action lock; taken before mu_ where both are held
  std::mutex script_mu_;
  std::string script_run_;  // the run whose "script" action holds actionMu_; guarded by script_mu_
  std::once_flag client_once_;
  std::unique_ptr<net::HttpClient> client_;  // the Engine client, made once
  std::mutex log_mu_;    // guards log_
};

/// The orchestrator's side of the gateway socket. Each call dials the socket anew and is
/// bounded to 50 seconds. Fails with "gateway machine provisioning required" (no socket, a
/// token under 32 bytes) before any I/O, "restricted gateway unavailable" (no exchange; its
/// cause left out), errNotStarted() itself for a 422, or "restricted gateway status %d".
class GatewayClient final : public Executor, public Pruner {
 public:
  explicit GatewayClient(net::HttpClient& http) : http_(http) {}

  std::string Socket;
  std::string Token;

  [[nodiscard]] Expected<ContainerState> Inspect(const Context& ctx,
                                                 const Operation& operation) override;
  [[nodiscard]] Expected<std::string> Start(const Context& ctx, const Operation& operation,
                                            const Release& release) override;
  [[nodiscard]] Status Stop(const Context& ctx, const Operation& operation) override;
  [[nodiscard]] Status Prune(const Context& ctx, std::span<const std::string> ids) override;
  /// Asks the gateway to settle the unknown operation `id` as `status`, the administrator
  /// having confirmed that its execution has stopped.
  [[nodiscard]] Status ConfirmStopped(const Context& ctx, std::string_view id,
                                      std::string_view status);

  /// One call of the action; the reply of a 200 decoded into `reply` when given.
  [[nodiscard]] Status request(const Context& ctx, std::string_view action, json::Value* reply,
                               bool confirmed, const Operation& operation,
                               const Release& release,
                               const std::vector<std::string>* operations = nullptr);

 private:
  net::HttpClient& http_;
};

}  // namespace vorn::orchestrator
