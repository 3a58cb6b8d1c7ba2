#pragma once
// The records the orchestrator and its privileged gateway share: what a server is bound to
// (Binding, GroupBinding), the signed release snapshot an operation runs (Release), the
// journaled operation (Operation), the status change reported to the control plane (Event)
// and the whole journal content (State), with their JSON tables, the checks of bindings and
// releases, the release fingerprint and retention identity, and the identifier patterns.
// Every record is a plain value: a copy holds everything it refers to.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gosem/rfc3339.h"
#include "platform/json/raw.h"
#include "platform/json/record.h"
#include "scripts/sservices/projectscript/script.h"
#include "scripts/sservices/scheduler/job.h"
#include "scripts/sservices/scheduler/state.h"

namespace vorn::orchestrator {

/// Operation kinds.
inline constexpr std::string_view kDeploy = "deploy";
inline constexpr std::string_view kRollback = "rollback";
inline constexpr std::string_view kScript = "script";
inline constexpr std::string_view kSchedule = "schedule";

/// Operation statuses. "succeeded" and "failed" are terminal; the other four are unfinished.
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kStarting = "starting";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kSucceeded = "succeeded";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kUnknown = "unknown";

/// Whether `status` is "queued", "starting", "running" or "unknown".
bool IsUnfinished(std::string_view status);

/// The whole-text patterns of identifiers. Each is compiled once, on its first use.
enum class Pattern {
  kIdentifier,       ///< "^[a-zA-Z0-9][a-zA-Z0-9_.-]{0,127}$"
  kCommit,           ///< "^[a-f0-9]{40}$"
  kPinnedImage,      ///< "^.+@sha256:[a-f0-9]{64}$"
  kTenantStage,      ///< "^p[0-9a-f]{12}\.[a-z][a-z0-9_-]{0,47}$"
  kImageName,        ///< "^[a-z][a-z0-9_-]{0,47}$"
  kContainerDigest,  ///< "^[a-f0-9]{64}$"
  kServiceName,      ///< "^[a-z][a-z0-9_-]{0,31}$"
  kVolumeName,       ///< "^[a-z][a-z0-9_-]{0,47}$"
  kEnvironmentName,  ///< "^[A-Za-z_][A-Za-z0-9_]{0,127}$"
};

/// Whether the whole of `text` matches `pattern`. Thread-safe.
bool Matches(Pattern pattern, std::string_view text);

/// What an orchestrator or gateway is bound to: a project and target with the stages and
/// branches it accepts (the project form), or a server of a group (the group form: Group and
/// Server set, Project equal to Group, Target to Server, no stages or branches).
struct Binding {
  std::string Project;
  std::string Target;
  std::vector<std::string> Stages;
  std::vector<std::string> Branches;
  std::string Group;
  std::string Server;

  friend bool operator==(const Binding&, const Binding&) = default;

  /// Fails, checking in this order, with ErrInvalidGroupBinding (the group form's
  /// identifiers and equalities), ErrInvalidBinding (the project form's), ErrInvalidStages
  /// (a stage that is no identifier or repeats) or ErrInvalidBranches (a branch of 0 or more
  /// than 255 bytes).
  [[nodiscard]] Status Validate() const;
  /// Group form: a tenant stage; project form: one of Stages.
  bool AllowsStage(std::string_view stage) const;
  /// Group form: 1 to 255 bytes; project form: one of Branches.
  bool AllowsBranch(std::string_view branch) const;
};

/// The binding a server gets when it joins a group.
struct GroupBinding {
  std::string Group;
  std::string Server;
  std::string Name;

  friend bool operator==(const GroupBinding&, const GroupBinding&) = default;
};

/// A signed release snapshot.
struct Release {
  std::string ID;
  std::string Stage;
  std::string Commit;  // 40 lower-case hexadecimal digits
  std::string Branch;
  std::string Bundle;  // the encrypted bundle's digest, 64 hexadecimal digits
  json::RawMessage Manifest;
  std::map<std::string, std::string> Images;  // tool images by name; "runtime" required
  std::string SecretVersion;
  scheduler::Definition Schedule;

  friend bool operator==(const Release&, const Release&) = default;

  /// Checks the release against `binding` and fails with the first broken rule:
  /// ErrInvalidRelease (id, stage and branch allowed by the binding, commit, secret version,
  /// bundle length, a "runtime" image, at most 32 images, a well-formed manifest),
  /// ErrInvalidBundleDigest (not hexadecimal), ErrInvalidImageName or ErrUnpinnedImage (the
  /// images in name order), the error of applying the schedule to an empty scheduler state,
  /// unchanged, or ErrJobOutsideStage (a job whose stage is not the release's).
  [[nodiscard]] Status Validate(const Binding& binding) const;
  /// SHA-256 (64 lower-case hexadecimal digits) of the release's compact JSON as the journal
  /// writes it (manifest compacted, images by name), so that two releases differing only in
  /// the layout of their manifests have one fingerprint. A release whose manifest is not JSON
  /// has the digest of empty input, which no valid release has.
  std::string fingerprint() const;
  /// The identity under which retention counts the versions of a stage: when the manifest is
  /// an object whose "version" (letter case of the key ignored) is a positive 64-bit integer,
  /// the SHA-256 of {"Stage","Version","Commit","Images","Secret","Schedule"}; otherwise the
  /// release id.
  std::string retentionIdentity() const;
};

/// One journaled operation.
struct Operation {
  bool CancelRequested = false;
  std::optional<projectscript::Script> Script;  // the invocation of a script operation
  int64_t TimeoutSeconds = 0;
  std::string Log;
  bool Reconciled = false;  // the final outcome came from outside
  std::string ID;
  std::string Release;  // the id of the release it runs
  std::string Kind;     // kDeploy, kRollback, kScript or kSchedule
  std::optional<scheduler::Run> Job;  // the scheduled execution of a schedule operation
  std::string Status;
  std::string Container;
  gosem::Time CreatedAt = scheduler::kZeroInstant;
  gosem::Time StartedAt = scheduler::kZeroInstant;
  gosem::Time FinishedAt = scheduler::kZeroInstant;
  gosem::Time Deadline = scheduler::kZeroInstant;

  friend bool operator==(const Operation&, const Operation&) = default;
};

/// One status change to report.
struct Event {
  uint64_t Sequence = 0;  // 1 for the first event a journal makes
  std::string Operation;
  std::string Status;
  gosem::Time At = scheduler::kZeroInstant;

  friend bool operator==(const Event&, const Event&) = default;
};

/// The journal content. Invariants the transitions keep: Acknowledged <= Sequence; the held
/// Events are numbered strictly increasing above Acknowledged and not above Sequence; every
/// operation's release is in Releases; operation ids are unique; at most one operation is
/// "starting" or "running".
struct State {
  int64_t Schema = 0;
  orchestrator::Binding Binding;
  std::map<std::string, orchestrator::Release> Releases;  // by release id
  std::map<std::string, std::string> Active;              // stage to release id
  std::map<std::string, scheduler::State> Schedules;      // by release id
  std::vector<orchestrator::Operation> Operations;        // in the order they came
  std::vector<orchestrator::Event> Events;                // not yet acknowledged
  uint64_t Sequence = 0;
  uint64_t Acknowledged = 0;

  friend bool operator==(const State&, const State&) = default;
};

/// The optional last argument of Journal::Enqueue.
struct ScriptRequest {
  std::optional<projectscript::Script> Script;
  int64_t Timeout = 0;  // seconds
};

/// The JSON tables: members in record order; GroupBinding's three always written; Binding's
/// "group" and "server" left out when empty and its lists null when empty; Release's
/// manifest written as the raw value it holds (compacted, HTML characters escaped); the
/// Operation members the record comment marks optional left out when empty, every time always
/// written (RFC 3339, up to nine fraction digits). Read as json.Unmarshal reads them (exact,
/// then case-insensitive keys; unknown members ignored at every level). Writing can fail (a
/// time outside years 0..9999, a manifest that is not JSON): write with TryWrite.
const json::Record<Binding>& BindingJson();
const json::Record<GroupBinding>& GroupBindingJson();
const json::Record<Release>& ReleaseJson();
const json::Record<Operation>& OperationJson();
const json::Record<Event>& EventJson();
const json::Record<State>& StateJson();

/// `text` read as a State, as json.Unmarshal reads it, with each release's manifest holding
/// the exact text of its value (the text its fingerprint and the control plane's signature
/// were made over), not a re-encoding of it.
[[nodiscard]] Expected<State> ReadState(std::string_view text);

/// The manifest of the release at member `key` of the object `text`, as its exact text: the
/// last such member (Go's key matching) that holds a manifest; nullopt when none does. A
/// release read as a nested record gets a re-encoding of its manifest instead, which loses
/// the escapes and number texts its fingerprint and signature were made over.
std::optional<std::string> ExactManifest(std::string_view text, std::string_view key);

/// The lower-case hexadecimal SHA-256 of `text`.
std::string Sha256Hex(std::string_view text);

}  // namespace vorn::orchestrator
