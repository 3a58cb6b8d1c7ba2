/*
 * This code maps the worker API's records to JSON and sends the worker's calls to that API. Each
 * record has one table, built on first use, that names its members and nests the tables of the
 * records inside it. Apart from Control, the client's calls turn their body into a JSON value and
 * end in request, which posts it under a time limit, keeps a bounded part of the reply and hands
 * that to a decoder; calls on a leased run pass through runRequest first, which adds the worker id
 * and lease. Control has its own transport and size limit. ReadRun, ReadLease and ReadControl read
 * a reply through its table and then take some raw members again from the exact text.
 */
#include "scripts/sservices/aiworker/client.h"

#include <array>
#include <memory>
#include <utility>

#include "platform/base/no_destructor.h"
#include "platform/crypto/crypto.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

// ---- record tables ---------------------------------------------------------------------------

namespace {

// The module members of a record that carries them at its own level (WorkerRepository).
template <class T>
json::Fields<T>& ModuleMembers(json::Fields<T>& fields) {
  // A pointer to a WorkerModule member has the base class in its type, so it is cast to a member
  // of T. That compiles when T is WorkerModule itself or derives from it. The reference returned
  // is the builder passed in, so a caller can go on adding members to it.
  return fields.Text("alias", static_cast<std::string T::*>(&WorkerModule::Alias))
      .Text("origin", static_cast<std::string T::*>(&WorkerModule::Origin))
      .Text("repository", static_cast<std::string T::*>(&WorkerModule::Repository))
      .Text("base", static_cast<std::string T::*>(&WorkerModule::Base))
      .Int("merge_order", static_cast<std::optional<std::int64_t> T::*>(&WorkerModule::MergeOrder),
           json::kOmitEmpty);
}

}  // namespace

// Like the other tables, this one is a static inside a function: it is built once at the first
// call, even with several threads, and lives until the program ends. Callers may keep the
// reference.
const json::Record<WorkerModule>& WorkerModuleJson() {
  static const json::Record<WorkerModule> table = [] {
    // The builder needs a name because ModuleMembers takes it by non-const reference, to which a
    // temporary cannot bind.
    json::Fields<WorkerModule> fields("aiworker.WorkerModule");
    return json::Record<WorkerModule>(ModuleMembers(fields));
  }();
  return table;
}

const json::Record<WorkerRepository>& WorkerRepositoryJson() {
  static const json::Record<WorkerRepository> table = [] {
    json::Fields<WorkerRepository> fields("aiworker.WorkerRepository");
    // The chain works on `fields` in place, so its result can be ignored and the record is made
    // from `fields` afterwards. A member added to ModuleMembers shows up in both tables.
    ModuleMembers(fields)
        .Text("published_sha", &WorkerRepository::PublishedSHA)
        .Text("path", &WorkerRepository::Path)
        .Text("branch", &WorkerRepository::Branch)
        .Text("work_branch", &WorkerRepository::WorkBranch, json::kOmitEmpty)
        .Text("fork_sha", &WorkerRepository::ForkSHA, json::kOmitEmpty)
        .Text("base_sha", &WorkerRepository::BaseSHA)
        .Text("commit", &WorkerRepository::Commit)
        .Int("pr", &WorkerRepository::PR)
        .Text("pr_url", &WorkerRepository::PRURL)
        .Bool("merged", &WorkerRepository::Merged)
        .Text("merge_commit", &WorkerRepository::MergeCommit);
    return json::Record<WorkerRepository>(fields);
  }();
  return table;
}

// All three members lack kOmitEmpty, so an empty text is still written.
const json::Record<DependencyCommit>& DependencyCommitJson() {
  static const json::Record<DependencyCommit> table =
      json::Fields<DependencyCommit>("aiworker.DependencyCommit")
          .Text("origin", &DependencyCommit::Origin)
          .Text("repository", &DependencyCommit::Repository)
          .Text("sha", &DependencyCommit::SHA);
  return table;
}

const json::Record<TaskIntegrationRepository>& TaskIntegrationRepositoryJson() {
  static const json::Record<TaskIntegrationRepository> table =
      json::Fields<TaskIntegrationRepository>("aiworker.TaskIntegrationRepository")
          .Text("alias", &TaskIntegrationRepository::Alias)
          .Text("fork_sha", &TaskIntegrationRepository::ForkSHA)
          .Text("commit", &TaskIntegrationRepository::Commit);
  return table;
}

// The nested table is fetched while this one is being initialised. Tables must therefore never
// lead back to themselves, since re-entering the initialisation of a function's static is
// undefined in C++.
const json::Record<TaskIntegration>& TaskIntegrationJson() {
  static const json::Record<TaskIntegration> table =
      json::Fields<TaskIntegration>("aiworker.TaskIntegration")
          .Text("task_id", &TaskIntegration::TaskID)
          .Text("title", &TaskIntegration::Title)
          .Text("branch", &TaskIntegration::Branch)
          .List("repositories", &TaskIntegration::Repositories, TaskIntegrationRepositoryJson());
  return table;
}

// Only the alias is written in every case. A missing `deleted` and a false one therefore mean the
// same to a reader, and so do a missing commit and an empty one.
const json::Record<TaskRepositoryState>& TaskRepositoryStateJson() {
  static const json::Record<TaskRepositoryState> table =
      json::Fields<TaskRepositoryState>("aiworker.TaskRepositoryState")
          .Text("alias", &TaskRepositoryState::Alias)
          .Text("fork_sha", &TaskRepositoryState::ForkSHA, json::kOmitEmpty)
          .Text("commit", &TaskRepositoryState::Commit, json::kOmitEmpty)
          .Text("integrated_commit", &TaskRepositoryState::IntegratedCommit, json::kOmitEmpty)
          .Bool("deleted", &TaskRepositoryState::Deleted, json::kOmitEmpty);
  return table;
}

const json::Record<TaskAttachment>& TaskAttachmentJson() {
  static const json::Record<TaskAttachment> table =
      json::Fields<TaskAttachment>("aiworker.TaskAttachment")
          .Text("id", &TaskAttachment::ID)
          .Text("name", &TaskAttachment::Name)
          .Text("media_type", &TaskAttachment::MediaType)
          .Int("size", &TaskAttachment::Size)
          .Text("sha256", &TaskAttachment::SHA256);
  return table;
}

const json::Record<Artifact>& ArtifactJson() {
  static const json::Record<Artifact> table = json::Fields<Artifact>("aiworker.Artifact")
                                                  .Text("id", &Artifact::ID)
                                                  .Text("task_id", &Artifact::TaskID)
                                                  .Text("run_id", &Artifact::RunID)
                                                  .Text("script_id", &Artifact::ScriptID)
                                                  .Text("name", &Artifact::Name)
                                                  .Text("media_type", &Artifact::MediaType)
                                                  .Int("size", &Artifact::Size)
                                                  .Text("sha256", &Artifact::SHA256);
  return table;
}

// `result` is a raw member, kept as text and not decoded. To keep its exact bytes inside a run,
// ExactRunMembers reads the whole record again from its own piece of the reply.
const json::Record<ToolContext>& ToolContextJson() {
  static const json::Record<ToolContext> table =
      json::Fields<ToolContext>("aiworker.ToolContext")
          .Map("source_heads", &ToolContext::SourceHeads)
          .Text("id", &ToolContext::ID)
          .Int("cycle", &ToolContext::Cycle)
          .Text("phase", &ToolContext::Phase)
          .List("targets", &ToolContext::Targets, WorkerRepositoryJson())
          .Raw("result", &ToolContext::Result, json::kOmitEmpty);
  return table;
}

// No member may be left out, so an empty `content` and a false `delete` appear in the JSON as
// such.
const json::Record<CodeFileChange>& CodeFileChangeJson() {
  static const json::Record<CodeFileChange> table =
      json::Fields<CodeFileChange>("aiworker.CodeFileChange")
          .Text("module", &CodeFileChange::Module)
          .Text("path", &CodeFileChange::Path)
          .Text("expected_sha256", &CodeFileChange::ExpectedSHA256)
          .Text("content", &CodeFileChange::Content)
          .Bool("delete", &CodeFileChange::Delete);
  return table;
}

// The arguments are a plain list and need no table for their elements, unlike the lists of
// records.
const json::Record<CodeRecipe>& CodeRecipeJson() {
  static const json::Record<CodeRecipe> table = json::Fields<CodeRecipe>("aiworker.CodeRecipe")
                                                    .Text("path", &CodeRecipe::Path)
                                                    .List("args", &CodeRecipe::Args);
  return table;
}

const json::Record<CodeOperation>& CodeOperationJson() {
  static const json::Record<CodeOperation> table =
      json::Fields<CodeOperation>("aiworker.CodeOperation")
          .List("changes", &CodeOperation::Changes, CodeFileChangeJson())
          .List("checks", &CodeOperation::Checks, CodeRecipeJson());
  return table;
}

// None of the settings carries kOmitEmpty: a switch that is off or a timeout of 0 is written out
// and cannot be mistaken for a missing setting.
const json::Record<Project>& ProjectJson() {
  static const json::Record<Project> table =
      json::Fields<Project>("aiworker.Project")
          .Text("agent_report_language", &Project::AgentReportLanguage)
          .Bool("browser_public_web_enabled", &Project::BrowserPublicWebEnabled)
          .List("modules", &Project::Modules, WorkerModuleJson())
          .Bool("block_on_base_conflict", &Project::BlockOnBaseConflict)
          .Text("review", &Project::Review)
          .Bool("review_enabled", &Project::ReviewEnabled)
          .Text("board_id", &Project::BoardID)
          .Text("origin", &Project::Origin)
          .Text("repository", &Project::Repository)
          .Text("base", &Project::Base)
          .Text("script_path", &Project::ScriptPath)
          .Bool("enabled", &Project::Enabled)
          .Text("planning", &Project::Planning)
          .Text("planned", &Project::Planned)
          .Text("execution", &Project::Execution)
          .Text("completed", &Project::Completed)
          .Int("version", &Project::Version)
          .List("executors", &Project::Executors)
          .Int("answer_timeout_seconds", &Project::AnswerTimeoutSeconds);
  return table;
}

// Members with kOmitEmpty disappear from the JSON when they hold nothing, while those such as
// `id`, `status`, `branch` and `project` are written in every case. Reading through this table
// alone does not keep the exact text of the tool report and the restart questions; ReadRun does,
// so replies are read with that.
const json::Record<Run>& RunJson() {
  static const json::Record<Run> table =
      json::Fields<Run>("aiworker.Run")
          .Object("tool", &Run::Tool, ToolContextJson(), json::kOmitEmpty)
          .Object("code_operation", &Run::CodeOperation, CodeOperationJson(), json::kOmitEmpty)
          .Int("sequence", &Run::Sequence, json::kOmitEmpty)
          .Bool("input_resume", &Run::InputResume, json::kOmitEmpty)
          .Bool("refresh_work_branch", &Run::RefreshWorkBranch, json::kOmitEmpty)
          .List("dependency_commits", &Run::DependencyCommits, DependencyCommitJson(),
                json::kOmitEmpty)
          .List("restart_questions", &Run::RestartQuestions, json::kOmitEmpty)
          .List("restart_ancestors", &Run::RestartAncestors, json::kOmitEmpty)
          .List("attachments", &Run::Attachments, TaskAttachmentJson(), json::kOmitEmpty)
          .Text("proposal_batch_id", &Run::ProposalBatchID, json::kOmitEmpty)
          .Bool("agent_handoff", &Run::AgentHandoff, json::kOmitEmpty)
          .Text("resume_reason", &Run::ResumeReason, json::kOmitEmpty)
          .Bool("handoff_portable", &Run::HandoffPortable, json::kOmitEmpty)
          .Bool("task_branch", &Run::TaskBranch, json::kOmitEmpty)
          .Bool("delete_task_branch", &Run::DeleteTaskBranch, json::kOmitEmpty)
          .Text("work_branch", &Run::WorkBranch, json::kOmitEmpty)
          .Text("integration_checkout", &Run::IntegrationCheckout, json::kOmitEmpty)
          .Object("integration", &Run::Integration, TaskIntegrationJson(), json::kOmitEmpty)
          .Bool("repair", &Run::Repair, json::kOmitEmpty)
          .Map("module_sources", &Run::ModuleSources, json::kOmitEmpty)
          .List("repositories", &Run::Repositories, WorkerRepositoryJson(), json::kOmitEmpty)
          .Bool("resume_retained", &Run::ResumeRetained, json::kOmitEmpty)
          .Text("resume_of", &Run::ResumeOf, json::kOmitEmpty)
          .Text("resume_worker_id", &Run::ResumeWorkerID, json::kOmitEmpty)
          .Text("source_run_id", &Run::SourceRunID, json::kOmitEmpty)
          .Raw("review_result", &Run::ReviewResult, json::kOmitEmpty)
          .Raw("review_changes", &Run::ReviewChanges, json::kOmitEmpty)
          .Text("id", &Run::ID)
          .Text("board_id", &Run::BoardID)
          .Text("task_id", &Run::TaskID)
          .Text("user_id", &Run::UserID)
          .Text("work_id", &Run::WorkID)
          .Text("worker_id", &Run::WorkerID)
          .Text("kind", &Run::Kind)
          .Text("model", &Run::Model, json::kOmitEmpty)
          .Text("effort", &Run::Effort, json::kOmitEmpty)
          .Text("status", &Run::Status)
          .Text("branch", &Run::Branch)
          .Text("base_sha", &Run::BaseSHA)
          .Text("plan", &Run::Plan)
          .Text("plan_id", &Run::PlanID)
          .Text("commit", &Run::Commit)
          .Int("pr", &Run::PR)
          .Text("pr_url", &Run::PRURL)
          .Text("error", &Run::Error)
          .Text("resume_at", &Run::ResumeAt, json::kOmitEmpty)
          .Text("prompt", &Run::Prompt, json::kOmitEmpty)
          .Object("project", &Run::Project, ProjectJson());
  return table;
}

// The member called Token travels under the key "lease". ReadLease allows for a reply in which
// `run` is not set.
const json::Record<Lease>& LeaseJson() {
  static const json::Record<Lease> table = json::Fields<Lease>("aiworker.Lease")
                                               .Object("run", &Lease::Run, RunJson())
                                               .Text("lease", &Lease::Token);
  return table;
}

// The text holds the user name and the email but leaves out Token, so printing a profile this way
// does not show the token. A new secret member must be kept out of it too.
std::string GitProfile::String() const {
  return "[git profile " + Username + " <" + AuthorEmail + ">]";
}

// An empty token is dropped from the JSON while `has_token` is written in every case, so the flag
// still gives an answer when no token is sent.
const json::Record<GitProfile>& GitProfileJson() {
  static const json::Record<GitProfile> table =
      json::Fields<GitProfile>("aiworker.GitProfile")
          .Text("author_name", &GitProfile::AuthorName)
          .Text("author_email", &GitProfile::AuthorEmail)
          .Text("username", &GitProfile::Username)
          .Text("token", &GitProfile::Token, json::kOmitEmpty)
          .Bool("has_token", &GitProfile::HasToken);
  return table;
}

const json::Record<BrowserPolicy>& BrowserPolicyJson() {
  static const json::Record<BrowserPolicy> table =
      json::Fields<BrowserPolicy>("aiworker.BrowserPolicy")
          .Bool("project", &BrowserPolicy::Project)
          .Bool("task", &BrowserPolicy::Task)
          .Bool("public_web", &BrowserPolicy::PublicWeb);
  return table;
}

// The answers are raw values by key. ReadControl puts their exact text back after this table has
// read them.
const json::Record<Control>& ControlJson() {
  static const json::Record<Control> table =
      json::Fields<Control>("aiworker.Control")
          .Map("answers", &Control::Answers)
          .List("expired", &Control::Expired)
          .Object("browser_policy", &Control::BrowserPolicy, BrowserPolicyJson());
  return table;
}

// `sequence`, `kind` and `data` are written in every update and all other members only when they
// hold something. An update therefore cannot clear a value by sending it empty: the member would
// simply be missing.
const json::Record<Update>& UpdateJson() {
  static const json::Record<Update> table =
      json::Fields<Update>("aiworker.Update")
          .Map("tool_sources", &Update::ToolSources, json::kOmitEmpty)
          .Raw("tool_result", &Update::ToolResult, json::kOmitEmpty)
          .List("task_repositories", &Update::TaskRepositories, TaskRepositoryStateJson(),
                json::kOmitEmpty)
          .Bool("conflicts_resolved", &Update::ConflictsResolved, json::kOmitEmpty)
          .Map("module_sources", &Update::ModuleSources, json::kOmitEmpty)
          .List("repositories", &Update::Repositories, WorkerRepositoryJson(), json::kOmitEmpty)
          .Raw("review_result", &Update::ReviewResult, json::kOmitEmpty)
          .Int("sequence", &Update::Sequence)
          .Text("kind", &Update::Kind)
          .Raw("data", &Update::Data)
          .Text("status", &Update::Status, json::kOmitEmpty)
          .Text("base_sha", &Update::BaseSHA, json::kOmitEmpty)
          .Text("plan", &Update::Plan, json::kOmitEmpty)
          .Text("commit", &Update::Commit, json::kOmitEmpty)
          .Text("pr_url", &Update::PRURL, json::kOmitEmpty)
          .Text("error", &Update::Error, json::kOmitEmpty)
          .Text("resume_at", &Update::ResumeAt, json::kOmitEmpty)
          .Int("pr", &Update::PR, json::kOmitEmpty);
  return table;
}

// The three sizes are written even at 0, so an empty pool is stated outright. The same table
// serves the registration and the replies that carry a pool configuration.
const json::Record<WorkerPools>& WorkerPoolsJson() {
  static const json::Record<WorkerPools> table = json::Fields<WorkerPools>("aiworker.WorkerPools")
                                                     .Int("codex", &WorkerPools::Codex)
                                                     .Int("claude", &WorkerPools::Claude)
                                                     .Int("chat", &WorkerPools::Chat);
  return table;
}

// Only `name` and `updated_at` are present in every window; the rest is left out when it holds
// nothing.
const json::Record<limitWindow>& limitWindowJson() {
  static const json::Record<limitWindow> table =
      json::Fields<limitWindow>("aiworker.limitWindow")
          .Text("name", &limitWindow::Name)
          .Any("remaining", &limitWindow::Remaining, json::kOmitEmpty)
          .Text("reset_at", &limitWindow::ResetAt, json::kOmitEmpty)
          .Text("updated_at", &limitWindow::UpdatedAt)
          .Int("duration_mins", &limitWindow::DurationMins, json::kOmitEmpty)
          .Text("source", &limitWindow::Source, json::kOmitEmpty)
          .Text("status", &limitWindow::Status, json::kOmitEmpty)
          .Text("status_at", &limitWindow::StatusAt, json::kOmitEmpty);
  return table;
}

const json::Record<agentLimits>& agentLimitsJson() {
  static const json::Record<agentLimits> table =
      json::Fields<agentLimits>("aiworker.agentLimits")
          // Always written, an empty list as [].
          .List("windows", &agentLimits::Windows, limitWindowJson())
          .Text("last_attempt_at", &agentLimits::LastAttemptAt, json::kOmitEmpty)
          .Text("fetch_error", &agentLimits::FetchError, json::kOmitEmpty);
  return table;
}

// `agent`, `capacity` and `free` are written even at 0, so a fully busy agent reports `free` as 0.
// The plan and execute capacities vanish at 0, which makes 0 and "not given" look alike there.
const json::Record<agentAvailability>& agentAvailabilityJson() {
  static const json::Record<agentAvailability> table =
      json::Fields<agentAvailability>("aiworker.agentAvailability")
          .Int("plan_capacity", &agentAvailability::PlanCapacity, json::kOmitEmpty)
          .Int("execute_capacity", &agentAvailability::ExecuteCapacity, json::kOmitEmpty)
          .Object("limits", &agentAvailability::Limits, agentLimitsJson(), json::kOmitEmpty)
          .Text("agent", &agentAvailability::Agent)
          .Int("capacity", &agentAvailability::Capacity)
          .Int("free", &agentAvailability::Free)
          .Text("error", &agentAvailability::Error, json::kOmitEmpty)
          .Text("resume_at", &agentAvailability::ResumeAt, json::kOmitEmpty);
  return table;
}

// The worker id is part of this body because the /register path does not carry it. The heartbeat
// and claim bodies have no such member, since their paths begin with the id.
const json::Record<RegistrationBody>& RegistrationBodyJson() {
  static const json::Record<RegistrationBody> table =
      json::Fields<RegistrationBody>("aiworker.registration")
          .Text("worker_id", &RegistrationBody::WorkerID)
          .Text("name", &RegistrationBody::Name)
          .Bool("multi_repository_protocol", &RegistrationBody::MultiRepositoryProtocol)
          .Bool("proposal_protocol", &RegistrationBody::ProposalProtocol)
          .Bool("review_protocol", &RegistrationBody::ReviewProtocol)
          .Bool("resume_protocol", &RegistrationBody::ResumeProtocol)
          .Bool("task_branch_protocol", &RegistrationBody::TaskBranchProtocol)
          .Bool("assistant_operations_protocol", &RegistrationBody::AssistantOperationsProtocol)
          .Bool("pool_protocol", &RegistrationBody::PoolProtocol)
          .Bool("suspension_protocol", &RegistrationBody::SuspensionProtocol)
          .List("agents", &RegistrationBody::Agents, agentAvailabilityJson())
          .Object("pool_config", &RegistrationBody::PoolConfig, WorkerPoolsJson())
          .Int("audit_protocol", &RegistrationBody::AuditProtocol, json::kOmitEmpty);
  return table;
}

const json::Record<RegistrationReply>& RegistrationReplyJson() {
  static const json::Record<RegistrationReply> table =
      json::Fields<RegistrationReply>("aiworker.registrationReply")
          .Bool("chat_protocol", &RegistrationReply::ChatProtocol)
          .Bool("limits_protocol", &RegistrationReply::LimitsProtocol)
          .Bool("agent_handoff_protocol", &RegistrationReply::AgentHandoffProtocol)
          .Bool("integration_handoff_protocol", &RegistrationReply::IntegrationHandoffProtocol)
          .Bool("restart_recovery_protocol", &RegistrationReply::RestartRecoveryProtocol)
          .Bool("pool_protocol", &RegistrationReply::PoolProtocol)
          .Bool("suspension_protocol", &RegistrationReply::SuspensionProtocol)
          .Object("pool_config", &RegistrationReply::PoolConfig, WorkerPoolsJson())
          .Int("pool_revision", &RegistrationReply::PoolRevision);
  return table;
}

// The last four members are omitted when empty, so an applied revision of 0 is not sent at all.
const json::Record<PresenceBody>& PresenceBodyJson() {
  static const json::Record<PresenceBody> table =
      json::Fields<PresenceBody>("aiworker.presence")
          .Bool("tools_protocol", &PresenceBody::ToolsProtocol)
          .Bool("assistant_operations_protocol", &PresenceBody::AssistantOperationsProtocol)
          .Bool("multi_repository_protocol", &PresenceBody::MultiRepositoryProtocol)
          .Bool("proposal_protocol", &PresenceBody::ProposalProtocol)
          .Bool("review_protocol", &PresenceBody::ReviewProtocol)
          .Bool("resume_protocol", &PresenceBody::ResumeProtocol)
          .Bool("task_branch_protocol", &PresenceBody::TaskBranchProtocol)
          .Bool("suspension_protocol", &PresenceBody::SuspensionProtocol)
          .Bool("integration_handoff_protocol", &PresenceBody::IntegrationHandoffProtocol)
          .List("agents", &PresenceBody::Agents, agentAvailabilityJson())
          .Int("audit_protocol", &PresenceBody::AuditProtocol, json::kOmitEmpty)
          .Bool("agent_handoff_protocol", &PresenceBody::AgentHandoffProtocol, json::kOmitEmpty)
          .Bool("pool_protocol", &PresenceBody::PoolProtocol, json::kOmitEmpty)
          .Int("pool_applied_revision", &PresenceBody::PoolAppliedRevision, json::kOmitEmpty);
  return table;
}

// Heartbeat reads this reply only when PoolProtocol is set; otherwise the body of the reply is
// dropped.
const json::Record<PresenceReply>& PresenceReplyJson() {
  static const json::Record<PresenceReply> table =
      json::Fields<PresenceReply>("aiworker.presenceReply")
          .Object("pool_config", &PresenceReply::PoolConfig, WorkerPoolsJson())
          .Int("pool_revision", &PresenceReply::PoolRevision);
  return table;
}

// Protocol flags without kOmitEmpty are sent as false when off. The restart recovery and agent
// handoff flags are sent only when true, and the audit protocol only when it is not 0.
const json::Record<ClaimBody>& ClaimBodyJson() {
  static const json::Record<ClaimBody> table =
      json::Fields<ClaimBody>("aiworker.claim")
          .Text("lease", &ClaimBody::Lease)
          .Text("kind", &ClaimBody::Kind)
          .Text("agent", &ClaimBody::Agent)
          .Bool("pool_protocol", &ClaimBody::PoolProtocol)
          .Bool("suspension_protocol", &ClaimBody::SuspensionProtocol)
          .Bool("integration_handoff_protocol", &ClaimBody::IntegrationHandoffProtocol)
          .Bool("tools_protocol", &ClaimBody::ToolsProtocol)
          .Bool("assistant_operations_protocol", &ClaimBody::AssistantOperationsProtocol)
          .Bool("multi_repository_protocol", &ClaimBody::MultiRepositoryProtocol)
          .Bool("proposal_protocol", &ClaimBody::ProposalProtocol)
          .Bool("review_protocol", &ClaimBody::ReviewProtocol)
          .Bool("resume_protocol", &ClaimBody::ResumeProtocol)
          .Bool("task_branch_protocol", &ClaimBody::TaskBranchProtocol)
          .Bool("branch_cleanup_protocol", &ClaimBody::BranchCleanupProtocol)
          .Bool("dependency_protocol", &ClaimBody::DependencyProtocol)
          .List("agents", &ClaimBody::Agents, agentAvailabilityJson())
          .Bool("restart_recovery_protocol", &ClaimBody::RestartRecoveryProtocol, json::kOmitEmpty)
          .Int("audit_protocol", &ClaimBody::AuditProtocol, json::kOmitEmpty)
          .Bool("agent_handoff_protocol", &ClaimBody::AgentHandoffProtocol, json::kOmitEmpty)
          .Text("lane_kind", &ClaimBody::LaneKind, json::kOmitEmpty);
  return table;
}

// Carries the worker id itself because the /chat/claim path does not name the worker.
const json::Record<ChatClaimBody>& ChatClaimBodyJson() {
  static const json::Record<ChatClaimBody> table =
      json::Fields<ChatClaimBody>("aiworker.chatClaim")
          .Text("worker_id", &ChatClaimBody::WorkerID)
          .Text("lease", &ChatClaimBody::Lease)
          .Text("agent", &ChatClaimBody::Agent)
          .Bool("pool_protocol", &ChatClaimBody::PoolProtocol, json::kOmitEmpty)
          .Bool("suspension_protocol", &ChatClaimBody::SuspensionProtocol, json::kOmitEmpty);
  return table;
}

// ErrorCodeOf reads the replies of failed requests through this table.
const json::Record<ErrorBody>& ErrorBodyJson() {
  static const json::Record<ErrorBody> table =
      json::Fields<ErrorBody>("aiworker.errorBody").Text("error", &ErrorBody::Error);
  return table;
}

// Makes a token from 32 random bytes. Base64 holds 6 bits in a character, so the 256 bits become
// 43 characters; the raw URL form adds no padding and uses only characters that may stand in a
// URL.
std::string NewLeaseToken(crypto::RandomSource& random) {
  std::array<unsigned char, 32> bytes{};
  random.Fill(bytes);
  std::string token = crypto::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      crypto::Base64Form::kRawUrl);
  // Clears the random bytes from the stack. The token made from them lives on in the returned
  // string and is the caller's to protect.
  crypto::Wipe(std::span(bytes.data(), bytes.size()));
  return token;
}

// ---- exact raw members -----------------------------------------------------------------------

namespace {

// The exact text of the one member of `text` (an object) that Go's decoder gives the field
// `key`: the member whose key matches it, when exactly one does. Nothing when there is none or
// more than one (then the record's ordinary reading stands), or when the value is null.
Expected<std::optional<std::string_view>> OneMember(std::string_view text, std::string_view key) {
  // The views in the result point into `text`, so it must outlive them. Text that cannot be split
  // as an object is returned as an error and not as a missing member.
  VORN_ASSIGN_OR_RETURN(const std::vector<json::RawMember> members, json::SplitObject(text), "");
  std::optional<std::string_view> found;
  int matches = 0;
  for (const json::RawMember& member : members) {
    // Keys that differ only in case count as the same member: with both "tool" and "Tool" in the
    // object `matches` becomes 2 and nothing is returned.
    if (member.key == key || json::KeyMatchesFold(member.key, key)) {
      found = member.value;
      ++matches;
    }
  }
  // The order of the two tests matters: `found` is certain to hold a value only once `matches` is
  // known to be 1.
  if (matches != 1 || *found == "null") return std::optional<std::string_view>();
  return found;
}

// A run's nested raw members taken again from its exact text: the tool report and the
// restart questions (its own raw members ReadText already kept).
Status ExactRunMembers(std::string_view text, Run& run) {
  // Only a tool that the table has already read is replaced, so this pass makes a value more exact
  // but never adds one.
  if (run.Tool) {
    VORN_ASSIGN_OR_RETURN(const std::optional<std::string_view> tool, OneMember(text, "tool"), "");
    // Anything but an object is skipped, and the tool as first read stays.
    if (tool && tool->starts_with('{')) {
      VORN_ASSIGN_OR_RETURN(run.Tool, ToolContextJson().ReadText(*tool), "");
    }
  }
  if (!run.RestartQuestions.empty()) {
    VORN_ASSIGN_OR_RETURN(const std::optional<std::string_view> questions,
                          OneMember(text, "restart_questions"), "");
    if (questions && questions->starts_with('[')) {
      VORN_ASSIGN_OR_RETURN(const std::vector<std::string_view> items,
                            json::SplitArray(*questions), "");
      // Items are matched by position, which works only when both readings found the same number.
      // If they differ, the questions keep the text they had.
      if (items.size() == run.RestartQuestions.size()) {
        for (std::size_t i = 0; i < items.size(); ++i) {
          // The items are views into the reply, so each is copied to let the run outlive the
          // buffer.
          run.RestartQuestions[i].text = std::string(items[i]);
        }
      }
    }
  }
  return Ok();
}

}  // namespace

// Reads the run twice: once through its table for all members, then again for the nested raw ones
// whose exact text the first pass does not keep. An error in either pass fails the whole read.
Expected<Run> ReadRun(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(Run run, RunJson().ReadText(text), "");
  // Looks past JSON's four whitespace characters for the first real one. Text that the table
  // accepts without it being an object, such as null, must not reach the splitting of members.
  if (text.find_first_not_of(" \t\r\n") != std::string_view::npos &&
      text[text.find_first_not_of(" \t\r\n")] == '{') {
    VORN_TRY(ExactRunMembers(text, run), "");
  }
  return run;
}

// The run inside the lease is cut out of the reply and given to ReadRun, so a claimed run gets the
// same exact members as one read alone.
Expected<Lease> ReadLease(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(Lease lease, LeaseJson().ReadText(text), "");
  // With no run in the lease there is nothing to read again, and the lease is returned as the
  // table read it.
  if (!lease.Run || text.find_first_not_of(" \t\r\n") == std::string_view::npos ||
      text[text.find_first_not_of(" \t\r\n")] != '{') {
    return lease;
  }
  VORN_ASSIGN_OR_RETURN(const std::optional<std::string_view> run, OneMember(text, "run"), "");
  if (run && run->starts_with('{')) {
    // Replaces the run from the first pass as a whole. If `run` appears twice or is not an object,
    // the first reading stays.
    VORN_ASSIGN_OR_RETURN(lease.Run, ReadRun(*run), "");
  }
  return lease;
}

// Reads the control reply and then puts the exact text back into each answer. No test for an
// opening brace is needed before OneMember, because answers can be present only when the text is
// an object.
Expected<Control> ReadControl(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(Control control, ControlJson().ReadText(text), "");
  if (control.Answers.empty()) return control;
  VORN_ASSIGN_OR_RETURN(const std::optional<std::string_view> answers,
                        OneMember(text, "answers"), "");
  if (!answers || !answers->starts_with('{')) return control;
  VORN_ASSIGN_OR_RETURN(const std::vector<json::RawMember> members, json::SplitObject(*answers),
                        "");
  // Of a repeated key the last answer stays, as in the map.
  for (const json::RawMember& member : members) {
    // Uses find and not an insert, so this pass changes answers already in the map and cannot
    // bring in a new key. Going through the members in order makes a later duplicate overwrite an
    // earlier one.
    const auto it = control.Answers.find(member.key);
    if (it != control.Answers.end()) it->second.text = std::string(member.value);
  }
  return control;
}

// ---- the client ------------------------------------------------------------------------------

APIError::~APIError() = default;

// Sorts failures into those worth another try and those that are not: 429 and everything from 500
// up become kUnavailable, the rest kFailedPrecondition. For example, 503 is kUnavailable, while
// 409 with the code "lease_lost" is kFailedPrecondition and reads "worker API HTTP 409:
// lease_lost".
Error NewAPIError(int status, std::string code) {
  // The message has to be built first, because `code` is moved into the detail below.
  std::string message = "worker API HTTP " + std::to_string(status) + ": " + code;
  const ErrorCode kind = status == 429 || status >= 500 ? ErrorCode::kUnavailable
                                                        : ErrorCode::kFailedPrecondition;
  return Error::WithDetail(std::move(message), kind,
                           std::make_shared<const APIError>(status, std::move(code)));
}

// True when the API itself answered with a status that repeating the call will not help. Errors
// without an APIError detail, such as a failed connection, are not final. The limits must stay in
// step with NewAPIError, or an error could be both unavailable and final.
bool FinalAPIError(const Error& error) {
  const APIError* api = error.As<APIError>();
  return api != nullptr && api->Status < 500 && api->Status != 429;
}

// Keeps pointers to the requester and does not own it, so it must outlive the client. The cast
// gives null when the requester cannot make control requests; Control checks for that, and the
// other calls work without it.
Client::Client(const Requester& auth)
    : Auth(&auth), control_(dynamic_cast<const ControlRequester*>(&auth)) {}

// Puts the limit of a single request on top of the caller's context. A Clock, when set, measures
// that limit in place of the default one. The callers hold the returned canceller in a local until
// their request is done.
std::pair<Context, Canceller> Client::Budget(const Context& ctx) const {
  if (Clock != nullptr) return ctx.WithTimeout(*Clock, kRequestTimeout);
  return ctx.WithTimeout(kRequestTimeout);
}

namespace {

// The code of an error reply: its first 4096 bytes read as an object with a text member
// "error"; empty when they do not decode so.
std::string ErrorCodeOf(std::string_view body) {
  // A body cut off at the limit is as a rule no longer valid JSON, so its code comes out empty as
  // well. The error then still carries the HTTP status, with nothing after the colon.
  Expected<json::Value> value = json::Parse(body);
  if (!value) return "";
  Expected<ErrorBody> error = ErrorBodyJson().Read(*value);
  return error ? error->Error : "";
}

// Ends a transfer whose reply has been read as far as it is wanted; not a failure.
const Error& EnoughRead() {
  // One shared error serves as the signal, so request and Control can tell a transfer they stopped
  // themselves from one that failed.
  static const NoDestructor<Error> enough("worker reply read as far as needed");
  return *enough;
}

}  // namespace

Status Client::request(const Context& ctx, std::string_view path, const json::Value& body,
                       const Decoder& result) const {
  // `cancel` is not used by name but has to stay in scope while the request runs.
  auto [limited, cancel] = Budget(ctx);
  // The comparison is with the whole path, so /chat/call alone has its own limit and all other
  // calls share the general one.
  const std::size_t limit = path == "/chat/call" ? kMaxChatCallResponseBytes : kMaxResponseBytes;
  // What the reply's body is kept for: the result (up to limit + 1 bytes), the error code
  // (4096 bytes), or nothing. The body is only ever held as far as it is read.
  int status = 0;
  std::string kept;
  bool too_long = false;
  account::ReplyOptions reply;
  reply.body_sink = [&](const net::HttpResponse& head, std::string_view piece) -> Status {
    status = head.status;
    // Any 2xx status is a success here, whereas Control accepts 200 alone.
    const bool success = head.status >= 200 && head.status <= 299;
    if (success && !result) return Ok();  // read to the end and dropped
    // One byte more than the limit is allowed in, which tells a reply of exactly the limit from
    // one that is too long. Without it both would look the same.
    const std::size_t room = success ? limit + 1 : kMaxErrorBodyBytes;
    // Appends only what still fits. With room for 4096 bytes and 4000 held, a piece of 500 adds
    // 96. The inner min keeps the unsigned subtraction from wrapping round.
    kept.append(piece.substr(0, room - std::min(room, kept.size())));
    if (success && kept.size() > limit) {
      too_long = true;
      // Failing from the sink ends the transfer, so the rest of an oversized reply is not held in
      // memory.
      return Fail(EnoughRead());
    }
    if (!success && kept.size() >= kMaxErrorBodyBytes) return Fail(EnoughRead());
    return Ok();
  };
  Expected<net::HttpResponse> response =
      Auth->AccountRequest(limited, "POST", std::string(kAPIPrefix) + std::string(path),
                           account::RequestBody{.bytes = json::WriteCompact(body)}, reply);
  if (!response) {
    // A stop made by the sink is not an error, and the status noted there is used below. Every
    // other failure goes back to the caller as it came.
    if (!response.error().Is(EnoughRead())) return Fail(std::move(response).error());
  } else {
    // Covers a reply whose body never reached the sink, for which `status` would still be 0.
    status = response->status;
  }
  if (status >= 200 && status <= 299) {
    if (!result) return Ok();
    // Must come before the decoder runs, because `kept` holds only the start of the reply in this
    // case.
    if (too_long) {
      // Shifting by 20 turns bytes into MiB: 8388608 would be shown as 8.
      return Fail("worker response exceeds " + std::to_string(limit >> 20) + " MiB",
                  ErrorCode::kResourceExhausted);
    }
    // The decoder sees the complete body, even an empty one, and its status becomes the result of
    // the request.
    return result(kept);
  }
  // Every status outside 2xx ends here, whether or not the caller passed a decoder.
  return Fail(NewAPIError(status, ErrorCodeOf(kept)));
}

Status Client::runRequest(const Context& ctx, std::string_view run, std::string_view lease,
                          std::string_view operation, std::map<std::string, json::Value> body,
                          const Decoder& result) const {
  // The worker id and the lease replace members of the same name in `body`, so a caller cannot
  // send a run request under another identity by mistake. The map is taken by value and the
  // caller's copy stays unchanged.
  body.insert_or_assign("worker_id", json::Value(WorkerID));
  body.insert_or_assign("lease", json::Value(lease));
  return request(ctx, "/runs/" + std::string(run) + "/" + std::string(operation),
                 json::Value::FromMap(body), result);
}

Expected<Control> Client::Control(const Context& ctx, std::string_view run,
                                  std::string_view lease) const {
  // Fails before anything is sent when the requester given to the constructor has no control
  // transport.
  if (control_ == nullptr) {
    return Fail("worker control transport unavailable", ErrorCode::kFailedPrecondition);
  }
  auto [limited, cancel] = Budget(ctx);
  // As in request, the status is noted in the sink, because a transfer stopped there returns an
  // error without one.
  int status = 0;
  std::string kept;
  account::ReplyOptions reply;
  reply.body_sink = [&](const net::HttpResponse& head, std::string_view piece) -> Status {
    status = head.status;
    // Nothing of such a reply is needed, since its error code below does not depend on the body.
    if (head.status != 200) return Fail(EnoughRead());  // the body is not read
    kept.append(piece.substr(0, kMaxControlBytes - std::min(kMaxControlBytes, kept.size())));
    // Reaching the limit ends the reading but is no error by itself, unlike in request. Whether
    // the reply is usable is settled when it is parsed.
    if (kept.size() >= kMaxControlBytes) return Fail(EnoughRead());
    return Ok();
  };
  Expected<net::HttpResponse> response = control_->WorkerControlRequest(
      limited, std::string(kAPIPrefix) + "/runs/" + std::string(run) + "/control", WorkerID,
      lease, reply);
  if (!response) {
    if (!response.error().Is(EnoughRead())) return Fail(std::move(response).error());
  } else {
    status = response->status;
  }
  // Every status but 200 is given the code "lease_lost". The status still decides the kind of
  // error: 503 stays kUnavailable and FinalAPIError is false for it, while 409 is final.
  if (status != 200) return Fail(NewAPIError(status, "lease_lost"));
  // As a stream decoder reads it: the first value of what was read.
  VORN_ASSIGN_OR_RETURN(const json::ParsedPrefix first, json::ParseFirst(kept), "");
  // `first.end` marks where the first JSON value stops, so whatever follows it is ignored. A value
  // cut off by the size limit is incomplete and has already failed in ParseFirst.
  return ReadControl(std::string_view(kept).substr(0, first.end));
}

Expected<RegistrationReply> Client::Register(const Context& ctx,
                                             const RegistrationBody& body) const {
  // A body that cannot be written ends the call here, before any request is made.
  VORN_ASSIGN_OR_RETURN(const json::Value sent, RegistrationBodyJson().TryWrite(body), "");
  RegistrationReply reply;
  // The decoder writes into the local `reply`, which must therefore exist until request has
  // returned.
  VORN_TRY(request(ctx, "/register", sent, Into(RegistrationReplyJson(), reply)), "");
  return reply;
}

Expected<PresenceReply> Client::Heartbeat(const Context& ctx, const PresenceBody& body) const {
  VORN_ASSIGN_OR_RETURN(const json::Value sent, PresenceBodyJson().TryWrite(body), "");
  PresenceReply reply;
  // Without PoolProtocol an empty decoder is passed, so request drops the body and the caller gets
  // a reply with its initial values. Those must not be taken for a pool configuration sent by the
  // service.
  VORN_TRY(request(ctx, "/" + WorkerID + "/heartbeat", sent,
                   PoolProtocol ? Into(PresenceReplyJson(), reply) : Decoder()),
           "");
  return reply;
}

namespace {

// Wraps ReadLease as a decoder so that claims keep the exact raw members, which reading through
// LeaseJson alone would not. It holds a reference to `out`, which must outlive the request.
Decoder IntoLease(Lease& out) {
  return [&out](std::string_view body) -> Status {
    VORN_ASSIGN_OR_RETURN(out, ReadLease(body), "");
    return Ok();
  };
}

}  // namespace

// A success does not mean there is work: the lease that comes back may have no run, and callers
// need to check for it.
Expected<Lease> Client::Claim(const Context& ctx, const ClaimBody& body) const {
  VORN_ASSIGN_OR_RETURN(const json::Value sent, ClaimBodyJson().TryWrite(body), "");
  Lease lease;
  VORN_TRY(request(ctx, "/" + WorkerID + "/claim", sent, IntoLease(lease)), "");
  return lease;
}

Expected<Lease> Client::ChatClaim(const Context& ctx, const ChatClaimBody& body) const {
  Lease lease;
  // Uses Write, which gives a value directly, where the other claim uses TryWrite: this body holds
  // only texts and flags and has no list of agents.
  VORN_TRY(request(ctx, "/chat/claim", ChatClaimBodyJson().Write(body), IntoLease(lease)), "");
  return lease;
}

// Both the body and the decoder come from the caller; only the path with the worker id is added.
Status Client::Recover(const Context& ctx, const json::Value& body, const Decoder& result) const {
  return request(ctx, "/" + WorkerID + "/recover", body, result);
}

// The path goes through the worker and not straight to /runs, and no lease or worker id is put
// into the body. Whatever the service needs beyond the two ids in the path must already be in
// `body`.
Status Client::Handoff(const Context& ctx, std::string_view run, const json::Value& body) const {
  return request(ctx, "/" + WorkerID + "/runs/" + std::string(run) + "/handoff", body, nullptr);
}

// Built like Handoff: the body is sent as given and the content of a successful reply is ignored.
Status Client::Suspend(const Context& ctx, std::string_view run, const json::Value& body) const {
  return request(ctx, "/" + WorkerID + "/runs/" + std::string(run) + "/suspend", body, nullptr);
}

Status Client::Events(const Context& ctx, std::string_view run, std::string_view lease,
                      const Update& update) const {
  // The update is written first, so one that cannot be written is reported without sending
  // anything. It travels under its own key "update", which keeps its members apart from the worker
  // id and lease added by runRequest.
  VORN_ASSIGN_OR_RETURN(json::Value sent, UpdateJson().TryWrite(update), "");
  std::map<std::string, json::Value> body;
  body.emplace("update", std::move(sent));
  return runRequest(ctx, run, lease, "events", std::move(body), nullptr);
}

Status Client::RunHeartbeat(const Context& ctx, std::string_view run,
                            std::string_view lease) const {
  // The empty map still becomes a body with two members, the worker id and the lease.
  return runRequest(ctx, run, lease, "heartbeat", {}, nullptr);
}

Expected<GitProfile> Client::Credentials(const Context& ctx, std::string_view run,
                                         std::string_view lease) const {
  // The profile returned may contain the token itself, so it should be printed only through
  // GitProfile::String, which leaves the token out.
  GitProfile profile;
  VORN_TRY(runRequest(ctx, run, lease, "credentials", {}, Into(GitProfileJson(), profile)), "");
  return profile;
}

// Sends nothing beyond the worker id and the lease, and reports only whether the service accepted
// the call.
Status Client::Publish(const Context& ctx, std::string_view run, std::string_view lease) const {
  return runRequest(ctx, run, lease, "publish", {}, nullptr);
}

Expected<Run> Client::Rollover(const Context& ctx, std::string_view run, std::string_view lease,
                               std::string_view work_state) const {
  std::map<std::string, json::Value> body;
  body.emplace("work_state", json::Value(work_state));
  Run next;
  // The run that comes back is read with ReadRun, as in a claim, so its tool report and restart
  // questions keep their exact text here too.
  VORN_TRY(runRequest(ctx, run, lease, "rollover", std::move(body),
                      [&next](std::string_view text) -> Status {
                        VORN_ASSIGN_OR_RETURN(next, ReadRun(text), "");
                        return Ok();
                      }),
           "");
  return next;
}

Status Client::ControlCheckpoint(const Context& ctx, std::string_view run, std::string_view lease,
                                 const json::Value& handoff) const {
  std::map<std::string, json::Value> body;
  // The handoff is copied into the map, so the caller's value stays usable after the call.
  body.emplace("handoff", handoff);
  return runRequest(ctx, run, lease, "control-checkpoint", std::move(body), nullptr);
}

Status Client::Chat(const Context& ctx, std::string_view operation, const json::Value& body,
                    const Decoder& result) const {
  // The operation becomes the end of the path, so "call" gives /chat/call and with it the separate
  // size limit in request. No worker id or lease is added here; chatRequest does that for a
  // running chat.
  return request(ctx, "/chat/" + std::string(operation), body, result);
}

// ---- chat runs -------------------------------------------------------------------------------

Status execution::chatRequest(const Context& ctx, std::string_view operation,
                              std::map<std::string, json::Value> body,
                              const Decoder& result) const {
  // The chat counterpart of runRequest: the ids of the worker, the lease and the turn replace any
  // members of the same name in the caller's map. The turn goes into the body because the chat
  // paths carry only the operation.
  body.insert_or_assign("worker_id", json::Value(worker->Client->WorkerID));
  body.insert_or_assign("lease", json::Value(lease.Token));
  body.insert_or_assign("turn_id", json::Value(chatTurnID));
  // The chat subscription protocol is not spoken by this worker.
  body.insert_or_assign("subscription_protocol", json::Value(false));
  return worker->Client->Chat(ctx, operation, json::Value::FromMap(body), result);
}

}  // namespace vorn::aiworker
