#pragma once
// The worker API of the account service as the AI worker speaks it: the records that cross
// it (runs and their lease, run events, the control state of a run, the Git profile, the
// bodies of registration, presence and claims) with their JSON tables, and Client, the
// worker's only road to it. Every call is one signed POST below "/api/workers/v1" (the control
// read is a signed GET), bounded in time and in the size of its reply; a reply outside 2xx is
// an APIError carrying the HTTP status and the server's code.
//
// Signing, the session and the origin belong to the account client, reached through its
// AccountRequester and, when it offers one, its WorkerControlRequester.
//
// Reading is lenient: unknown keys are ignored and missing keys leave zero values. Raw JSON
// members (json::RawMessage) keep the exact text the server sent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/raw.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "scripts/sservices/account/requesters.h"

namespace vorn::crypto {
class RandomSource;
}

namespace vorn::aiworker {

// ---- records ---------------------------------------------------------------------------------

/// A repository of the project; "project" as Alias names the project repository itself.
struct WorkerModule {
  std::string Alias;
  std::string Origin;
  std::string Repository;
  std::string Base;
  /// Absent when no merge order is set (then left out); 0 is written.
  std::optional<std::int64_t> MergeOrder;
};
const json::Record<WorkerModule>& WorkerModuleJson();

/// One repository of a run's change set: the module fields at the same level, then its own.
struct WorkerRepository : WorkerModule {
  std::string PublishedSHA;
  std::string Path;
  std::string Branch;
  std::string WorkBranch;
  std::string ForkSHA;
  std::string BaseSHA;
  std::string Commit;
  std::int64_t PR = 0;
  std::string PRURL;
  bool Merged = false;
  std::string MergeCommit;
};
const json::Record<WorkerRepository>& WorkerRepositoryJson();

/// An integrated commit of an earlier task that the run's checkout must contain.
struct DependencyCommit {
  std::string Origin;
  std::string Repository;
  std::string SHA;
};
const json::Record<DependencyCommit>& DependencyCommitJson();

struct TaskIntegrationRepository {
  std::string Alias;
  std::string ForkSHA;
  std::string Commit;
};
const json::Record<TaskIntegrationRepository>& TaskIntegrationRepositoryJson();

/// The accepted task that an integrate run integrates.
struct TaskIntegration {
  std::string TaskID;
  std::string Title;
  std::string Branch;
  std::vector<TaskIntegrationRepository> Repositories;
};
const json::Record<TaskIntegration>& TaskIntegrationJson();

/// The state of one task repository, sent in events.
struct TaskRepositoryState {
  std::string Alias;
  std::string ForkSHA;
  std::string Commit;
  std::string IntegratedCommit;
  bool Deleted = false;
};
const json::Record<TaskRepositoryState>& TaskRepositoryStateJson();

struct TaskAttachment {
  std::string ID;
  std::string Name;
  std::string MediaType;
  std::int64_t Size = 0;
  std::string SHA256;
};
const json::Record<TaskAttachment>& TaskAttachmentJson();

/// A file that a run stored with the server.
struct Artifact {
  std::string ID;
  std::string TaskID;
  std::string RunID;
  std::string ScriptID;
  std::string Name;
  std::string MediaType;
  std::int64_t Size = 0;
  std::string SHA256;
};
const json::Record<Artifact>& ArtifactJson();

/// The context of a tool run.
struct ToolContext {
  std::map<std::string, std::string> SourceHeads;
  std::string ID;
  std::int64_t Cycle = 0;
  std::string Phase;
  std::vector<WorkerRepository> Targets;
  /// The validated tool report of the finished run; empty when none.
  json::RawMessage Result;
};
const json::Record<ToolContext>& ToolContextJson();

struct CodeFileChange {
  std::string Module;
  std::string Path;
  std::string ExpectedSHA256;
  std::string Content;
  bool Delete = false;
};
const json::Record<CodeFileChange>& CodeFileChangeJson();

/// A check run after the changes of a code operation.
struct CodeRecipe {
  std::string Path;
  std::vector<std::string> Args;
};
const json::Record<CodeRecipe>& CodeRecipeJson();

struct CodeOperation {
  std::vector<CodeFileChange> Changes;
  std::vector<CodeRecipe> Checks;
};
const json::Record<CodeOperation>& CodeOperationJson();

/// The settings of the project a run belongs to.
struct Project {
  std::string AgentReportLanguage;
  bool BrowserPublicWebEnabled = false;
  std::vector<WorkerModule> Modules;
  bool BlockOnBaseConflict = false;
  std::string Review;
  bool ReviewEnabled = false;
  std::string BoardID;
  std::string Origin;
  std::string Repository;
  std::string Base;
  std::string ScriptPath;
  bool Enabled = false;
  std::string Planning;
  std::string Planned;
  std::string Execution;
  std::string Completed;
  std::int64_t Version = 0;
  std::vector<std::string> Executors;
  std::int64_t AnswerTimeoutSeconds = 0;
};
const json::Record<Project>& ProjectJson();

/// One unit of work as a claim hands it out (and as the boards API's run history lists it).
struct Run {
  std::optional<ToolContext> Tool;
  std::optional<aiworker::CodeOperation> CodeOperation;
  std::int64_t Sequence = 0;
  bool InputResume = false;
  bool RefreshWorkBranch = false;
  std::vector<DependencyCommit> DependencyCommits;
  std::vector<json::RawMessage> RestartQuestions;
  std::vector<std::string> RestartAncestors;
  std::vector<TaskAttachment> Attachments;
  std::string ProposalBatchID;
  bool AgentHandoff = false;
  std::string ResumeReason;
  bool HandoffPortable = false;
  bool TaskBranch = false;
  bool DeleteTaskBranch = false;
  std::string WorkBranch;
  std::string IntegrationCheckout;
  std::optional<TaskIntegration> Integration;
  bool Repair = false;
  std::map<std::string, std::string> ModuleSources;
  std::vector<WorkerRepository> Repositories;
  bool ResumeRetained = false;
  std::string ResumeOf;
  std::string ResumeWorkerID;
  std::string SourceRunID;
  json::RawMessage ReviewResult;
  json::RawMessage ReviewChanges;
  std::string ID;
  std::string BoardID;
  std::string TaskID;
  std::string UserID;
  std::string WorkID;
  std::string WorkerID;
  std::string Kind;
  std::string Model;
  std::string Effort;
  std::string Status;
  std::string Branch;
  std::string BaseSHA;
  std::string Plan;
  std::string PlanID;
  std::string Commit;
  std::int64_t PR = 0;
  std::string PRURL;
  std::string Error;
  std::string ResumeAt;
  std::string Prompt;
  aiworker::Project Project;
};
const json::Record<Run>& RunJson();

/// The reply of every claim: the claimed run (absent when there was nothing to claim) and the
/// lease token under which the worker holds it (written under the key "lease").
struct Lease {
  std::optional<aiworker::Run> Run;
  std::string Token;
};
const json::Record<Lease>& LeaseJson();

/// The task's Git profile, the reply of the credentials call. Its token is a secret: the
/// record has no printed form, and nothing of this package logs or sends it.
struct GitProfile {
  std::string AuthorName;
  std::string AuthorEmail;
  std::string Username;
  std::string Token;
  bool HasToken = false;

  /// The only text form: the author and user, never the token.
  std::string String() const;
};
const json::Record<GitProfile>& GitProfileJson();

/// The browser permissions of a run, as the worker API reports them.
struct BrowserPolicy {
  bool Project = false;
  bool Task = false;
  bool PublicWeb = false;
};
const json::Record<BrowserPolicy>& BrowserPolicyJson();

/// The control state of a running run.
struct Control {
  std::map<std::string, json::RawMessage> Answers;
  std::vector<std::string> Expired;
  aiworker::BrowserPolicy BrowserPolicy;
};
const json::Record<Control>& ControlJson();

/// One run event, sent as the member "update" of the events body.
struct Update {
  std::map<std::string, std::string> ToolSources;
  json::RawMessage ToolResult;
  std::vector<TaskRepositoryState> TaskRepositories;
  bool ConflictsResolved = false;
  std::map<std::string, std::string> ModuleSources;
  std::vector<WorkerRepository> Repositories;
  json::RawMessage ReviewResult;
  std::int64_t Sequence = 0;
  std::string Kind;
  /// The event's data; an empty object when there is none.
  json::RawMessage Data{"{}"};
  std::string Status;
  std::string BaseSHA;
  std::string Plan;
  std::string Commit;
  std::string PRURL;
  std::string Error;
  std::string ResumeAt;
  std::int64_t PR = 0;
};
const json::Record<Update>& UpdateJson();

/// Pool sizes per agent, each 0 to 64.
struct WorkerPools {
  std::int64_t Codex = 0;
  std::int64_t Claude = 0;
  std::int64_t Chat = 0;
};
const json::Record<WorkerPools>& WorkerPoolsJson();

/// One usage window of an agent. The readings that fill it come with the limit monitor.
struct limitWindow {
  std::string Name;
  /// Percentage of the quota left; absent when unknown.
  std::optional<double> Remaining;
  std::string ResetAt;
  std::string UpdatedAt;
  std::int64_t DurationMins = 0;
  std::string Source;
  std::string Status;
  std::string StatusAt;
};
const json::Record<limitWindow>& limitWindowJson();

/// The usage windows of one agent and its last reading attempt.
struct agentLimits {
  std::vector<limitWindow> Windows;
  std::string LastAttemptAt;
  std::string FetchError;
};
const json::Record<agentLimits>& agentLimitsJson();

/// The state of one agent as the worker reports it.
struct agentAvailability {
  std::int64_t PlanCapacity = 0;
  std::int64_t ExecuteCapacity = 0;
  std::optional<agentLimits> Limits;
  std::string Agent;
  std::int64_t Capacity = 0;
  std::int64_t Free = 0;
  std::string Error;
  std::string ResumeAt;
};
const json::Record<agentAvailability>& agentAvailabilityJson();

/// The registration body. The protocol flags the worker supports are always true.
struct RegistrationBody {
  std::string WorkerID;
  std::string Name;
  bool MultiRepositoryProtocol = true;
  bool ProposalProtocol = true;
  bool ReviewProtocol = true;
  bool ResumeProtocol = true;
  bool TaskBranchProtocol = true;
  bool AssistantOperationsProtocol = true;
  bool PoolProtocol = true;
  bool SuspensionProtocol = true;
  std::vector<agentAvailability> Agents;
  WorkerPools PoolConfig;
  /// 1 when audit lanes are enabled, else 0 (then left out).
  std::int64_t AuditProtocol = 0;
};
const json::Record<RegistrationBody>& RegistrationBodyJson();

/// The protocols the server supports (every flag false when absent).
struct RegistrationReply {
  bool ChatProtocol = false;
  bool LimitsProtocol = false;
  bool AgentHandoffProtocol = false;
  bool IntegrationHandoffProtocol = false;
  bool RestartRecoveryProtocol = false;
  bool PoolProtocol = false;
  bool SuspensionProtocol = false;
  WorkerPools PoolConfig;
  std::int64_t PoolRevision = 0;
};
const json::Record<RegistrationReply>& RegistrationReplyJson();

/// The presence heartbeat body.
struct PresenceBody {
  bool ToolsProtocol = true;
  bool AssistantOperationsProtocol = true;
  bool MultiRepositoryProtocol = true;
  bool ProposalProtocol = true;
  bool ReviewProtocol = true;
  bool ResumeProtocol = true;
  bool TaskBranchProtocol = true;
  bool SuspensionProtocol = false;
  bool IntegrationHandoffProtocol = false;
  std::vector<agentAvailability> Agents;
  std::int64_t AuditProtocol = 0;
  /// True only when the server announced it (left out otherwise).
  bool AgentHandoffProtocol = false;
  bool PoolProtocol = false;
  /// Set only with the pool protocol.
  std::optional<std::int64_t> PoolAppliedRevision;
};
const json::Record<PresenceBody>& PresenceBodyJson();

/// The presence reply, read only with the pool protocol.
struct PresenceReply {
  WorkerPools PoolConfig;
  std::int64_t PoolRevision = 0;
};
const json::Record<PresenceReply>& PresenceReplyJson();

/// The claim body.
struct ClaimBody {
  std::string Lease;
  std::string Kind;
  std::string Agent;
  bool PoolProtocol = false;
  bool SuspensionProtocol = false;
  bool IntegrationHandoffProtocol = false;
  bool ToolsProtocol = true;
  bool AssistantOperationsProtocol = true;
  bool MultiRepositoryProtocol = true;
  bool ProposalProtocol = true;
  bool ReviewProtocol = true;
  bool ResumeProtocol = true;
  bool TaskBranchProtocol = true;
  bool BranchCleanupProtocol = true;
  bool DependencyProtocol = true;
  std::vector<agentAvailability> Agents;
  /// True only when the server announced it (left out otherwise).
  bool RestartRecoveryProtocol = false;
  std::int64_t AuditProtocol = 0;
  bool AgentHandoffProtocol = false;
  /// Only with the agent hand-off protocol (left out when empty).
  std::string LaneKind;
};
const json::Record<ClaimBody>& ClaimBodyJson();

/// The chat claim body; a claim from a chat pool adds PoolProtocol and SuspensionProtocol.
struct ChatClaimBody {
  std::string WorkerID;
  std::string Lease;
  std::string Agent;
  bool PoolProtocol = false;
  std::optional<bool> SuspensionProtocol;
};
const json::Record<ChatClaimBody>& ChatClaimBodyJson();

/// The body of a reply that is not a success.
struct ErrorBody {
  std::string Error;
};
const json::Record<ErrorBody>& ErrorBodyJson();

/// A fresh lease token: 32 bytes of `random` as unpadded URL-safe base64 (43 characters).
std::string NewLeaseToken(crypto::RandomSource& random);

/// The records whose raw members lie below their top level, read from `text` with every raw
/// member at any depth holding the exact text the server sent (Record::ReadText keeps only
/// the record's own ones exact). Errors as Record::ReadText.
[[nodiscard]] Expected<Run> ReadRun(std::string_view text);
[[nodiscard]] Expected<Lease> ReadLease(std::string_view text);
[[nodiscard]] Expected<Control> ReadControl(std::string_view text);

// ---- the client ------------------------------------------------------------------------------

/// The signed-request services of the account client.
using Requester = account::AccountRequester;
using ControlRequester = account::WorkerControlRequester;

/// Where every path of the worker API starts.
inline constexpr std::string_view kAPIPrefix = "/api/workers/v1";
/// The budget of one call.
inline constexpr std::chrono::seconds kRequestTimeout{12};
/// The most of a success reply that is decoded; "/chat/call" may answer with more.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxChatCallResponseBytes = std::size_t{16} << 20;
/// The most of an error reply that is read for its code.
inline constexpr std::size_t kMaxErrorBodyBytes = 4096;
/// The most of a control reply that is decoded.
inline constexpr std::size_t kMaxControlBytes = std::size_t{1} << 20;

/// A reply of the worker API that is not a success: the HTTP status and the server's code
/// (empty when its body held none). Found through any wrapping with
/// `error.As<aiworker::APIError>()`; its error's text is "worker API HTTP %d: %s".
class APIError final : public ErrorDetail {
 public:
  APIError(int status, std::string code) : Status(status), Code(std::move(code)) {}
  ~APIError() override;

  int Status;
  std::string Code;
};

/// The error carrying APIError{status, code}: kUnavailable for 429 and 500 and above (worth
/// retrying), kFailedPrecondition otherwise.
[[nodiscard]] Error NewAPIError(int status, std::string code);
/// Whether `error` ends a call for good: an APIError below 500 other than 429.
bool FinalAPIError(const Error& error);

/// Decodes a success reply into the caller's result.
using Decoder = std::function<Status(std::string_view body)>;
/// A Decoder that reads the reply into `out` with `record` (`out` must outlive the call).
template <class T>
Decoder Into(const json::Record<T>& record, T& out) {
  return [&record, &out](std::string_view body) -> Status {
    VORN_ASSIGN_OR_RETURN(out, record.ReadText(body), "");
    return Ok();
  };
}

/// The worker API client. It holds no lock: the protocol flags are written once at
/// registration, before the tasks that read them start, and only read afterwards, so every
/// task of the worker may call it at once.
class Client {
 public:
  /// `auth` must outlive the client; when it is also a ControlRequester, Control uses it.
  explicit Client(const Requester& auth);

  bool PoolProtocol = false;
  bool SuspensionProtocol = false;
  bool ChatProtocol = false;
  bool LimitsProtocol = false;
  bool RestartRecoveryProtocol = false;
  bool IntegrationHandoff = false;
  bool AgentHandoffProtocol = false;
  const Requester* Auth;
  std::string WorkerID;
  /// The clock the 12 s budget is counted on; the steady clock when null.
  const TimeSource* Clock = nullptr;

  /// POSTs `body` as compact JSON to kAPIPrefix + `path` (which begins with a slash) under a
  /// 12 s budget. A 2xx reply is handed to `result` when given (its body at most 8 MiB, 16 MiB
  /// for "/chat/call": "worker response exceeds %d MiB" beyond, and the decoder's error),
  /// else read to its end and dropped. Any other status gives an APIError with the code of
  /// the first 4096 bytes of its body. A transport error (the budget's end included) is
  /// returned unchanged.
  [[nodiscard]] Status request(const Context& ctx, std::string_view path, const json::Value& body,
                               const Decoder& result) const;
  /// The call about one held run: `body` with "worker_id" and "lease" set (overwriting what
  /// it held), POSTed to "/runs/" + run + "/" + operation.
  [[nodiscard]] Status runRequest(const Context& ctx, std::string_view run, std::string_view lease,
                                  std::string_view operation, std::map<std::string, json::Value> body,
                                  const Decoder& result) const;

  /// The control state of a run: "worker control transport unavailable" when the requester
  /// offers no control read; a status other than 200 gives an APIError with "lease_lost"
  /// (its body unread); a 200 body is decoded from at most 1 MiB.
  [[nodiscard]] Expected<aiworker::Control> Control(const Context& ctx, std::string_view run,
                                                    std::string_view lease) const;

  [[nodiscard]] Expected<RegistrationReply> Register(const Context& ctx,
                                                     const RegistrationBody& body) const;
  /// The presence heartbeat; the reply is read only with the pool protocol (else the zero
  /// reply is returned).
  [[nodiscard]] Expected<PresenceReply> Heartbeat(const Context& ctx,
                                                  const PresenceBody& body) const;
  [[nodiscard]] Expected<Lease> Claim(const Context& ctx, const ClaimBody& body) const;
  [[nodiscard]] Expected<Lease> ChatClaim(const Context& ctx, const ChatClaimBody& body) const;
  /// /<worker>/recover; its body and reply belong to restart recovery.
  [[nodiscard]] Status Recover(const Context& ctx, const json::Value& body,
                               const Decoder& result) const;
  /// /<worker>/runs/<run>/handoff and /suspend; their bodies belong to the hand-offs.
  [[nodiscard]] Status Handoff(const Context& ctx, std::string_view run,
                               const json::Value& body) const;
  [[nodiscard]] Status Suspend(const Context& ctx, std::string_view run,
                               const json::Value& body) const;
  /// The run calls (runRequest): one event, the lease heartbeat, the task Git profile, the
  /// publication notice, the rollover to a new run and the control checkpoint.
  [[nodiscard]] Status Events(const Context& ctx, std::string_view run, std::string_view lease,
                              const Update& update) const;
  [[nodiscard]] Status RunHeartbeat(const Context& ctx, std::string_view run,
                                    std::string_view lease) const;
  [[nodiscard]] Expected<GitProfile> Credentials(const Context& ctx, std::string_view run,
                                                 std::string_view lease) const;
  [[nodiscard]] Status Publish(const Context& ctx, std::string_view run,
                               std::string_view lease) const;
  [[nodiscard]] Expected<Run> Rollover(const Context& ctx, std::string_view run,
                                       std::string_view lease, std::string_view work_state) const;
  [[nodiscard]] Status ControlCheckpoint(const Context& ctx, std::string_view run,
                                         std::string_view lease, const json::Value& handoff) const;
  /// "/chat/" + operation with `body` as given (chatRequest of a run adds its fields).
  [[nodiscard]] Status Chat(const Context& ctx, std::string_view operation,
                            const json::Value& body, const Decoder& result) const;

 private:
  std::pair<Context, Canceller> Budget(const Context& ctx) const;

  const ControlRequester* control_;
};

}  // namespace vorn::aiworker
