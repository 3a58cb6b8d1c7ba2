/*
 * Checks bindings and releases, derives the two digests that identify a release, and maps the
 * journal's records to and from JSON. Release::Validate relies on the binding's AllowsStage and
 * AllowsBranch and on the patterns behind Matches. Both digests hash text written by the tables,
 * so member names and their order there are part of a release's identity. ReadState and
 * ExactManifest go back to the source text for manifests, because a re-encoded manifest could
 * change the fingerprint. Tables and patterns are function-local statics, built on first use and
 * shared afterwards.
 */
#include "scripts/sservices/orchestrator/records.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/json/fields.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/errors.h"

namespace vorn::orchestrator {
namespace {

constexpr size_t kMaxImages = 32;
constexpr size_t kMaxBranchBytes = 255;

const re2::RE2& Compiled(Pattern pattern) {
  // One static per pattern: each is compiled when it is first asked for, not at start-up.
  switch (pattern) {
    case Pattern::kIdentifier: {
      static const re2::RE2 re("^[a-zA-Z0-9][a-zA-Z0-9_.-]{0,127}$");
      return re;
    }
    case Pattern::kCommit: {
      static const re2::RE2 re("^[a-f0-9]{40}$");
      return re;
    }
    // The dot does not match a newline in RE2 by default, so a reference spanning lines fails. A
    // tag alone, as in "tool:1", is not enough; the digest must follow.
    case Pattern::kPinnedImage: {
      static const re2::RE2 re("^.+@sha256:[a-f0-9]{64}$");
      return re;
    }
    // "p0123456789ab.web" matches: p, exactly 12 lower-case hex digits, a dot, then a name of 1 to
    // 48 characters.
    case Pattern::kTenantStage: {
      static const re2::RE2 re("^p[0-9a-f]{12}\\.[a-z][a-z0-9_-]{0,47}$");
      return re;
    }
    case Pattern::kImageName: {
      static const re2::RE2 re("^[a-z][a-z0-9_-]{0,47}$");
      return re;
    }
    case Pattern::kContainerDigest: {
      static const re2::RE2 re("^[a-f0-9]{64}$");
      return re;
    }
    case Pattern::kServiceName: {
      static const re2::RE2 re("^[a-z][a-z0-9_-]{0,31}$");
      return re;
    }
    case Pattern::kVolumeName: {
      static const re2::RE2 re("^[a-z][a-z0-9_-]{0,47}$");
      return re;
    }
    case Pattern::kEnvironmentName: {
      static const re2::RE2 re("^[A-Za-z_][A-Za-z0-9_]{0,127}$");
      return re;
    }
  }
  // Reached only by a value outside the enumeration. The switch has no default, which lets the
  // compiler warn when a new pattern lacks its case.
  VORN_CHECK(false, "unknown identifier pattern");
  __builtin_unreachable();
}

bool IsIdentifier(std::string_view text) { return Matches(Pattern::kIdentifier, text); }

// Takes both letter cases, unlike the commit and digest patterns, so a bundle digest in capitals
// passes Release::Validate.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool Contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The manifest member retention reads; everything else of the manifest is ignored.
struct ManifestVersion {
  int64_t Version = 0;
};

const json::Record<ManifestVersion>& ManifestVersionJson() {
  static const json::Record<ManifestVersion> table =
      json::Fields<ManifestVersion>("orchestrator.manifestVersion")
          .Int("version", &ManifestVersion::Version);
  return table;
}

// The object whose digest is a versioned release's retention identity.
struct RetentionKey {
  std::string Stage;
  int64_t Version = 0;
  std::string Commit;
  std::map<std::string, std::string> Images;
  std::string Secret;
  scheduler::Definition Schedule;
};

// Write-only, since the text exists just to be hashed. Renaming or reordering a member would give
// versioned releases identities that match none computed before.
const json::Record<RetentionKey>& RetentionKeyJson() {
  static const json::Record<RetentionKey> table =
      json::Fields<RetentionKey, json::Uses::kWrite>("orchestrator.retentionKey")
          .Text("Stage", &RetentionKey::Stage)
          .Int("Version", &RetentionKey::Version)
          .Text("Commit", &RetentionKey::Commit)
          .Map("Images", &RetentionKey::Images)
          .Text("Secret", &RetentionKey::Secret)
          .Object("Schedule", &RetentionKey::Schedule, scheduler::DefinitionJson());
  return table;
}

}  // namespace

bool IsUnfinished(std::string_view status) {
  return status == kQueued || status == kStarting || status == kRunning || status == kUnknown;
}

bool Matches(Pattern pattern, std::string_view text) {
  return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), Compiled(pattern));
}

std::string Sha256Hex(std::string_view text) { return crypto::Sha256Hex(text); }

// Group alone selects the form. Group and Project "g" with Server and Target "s1" and no lists
// passes; adding a stage fails. When Group is empty, a Server that is set fails too, so a
// half-filled group form is not taken for a project.
Status Binding::Validate() const {
  if (!Group.empty()) {
    if (!IsIdentifier(Group) || !IsIdentifier(Server) || Project != Group || Target != Server ||
        !Stages.empty() || !Branches.empty()) {
      return Fail(ErrInvalidGroupBinding());
    }
  } else if (!Server.empty() || !IsIdentifier(Project) || !IsIdentifier(Target) ||
             Stages.empty() || Branches.empty()) {
    return Fail(ErrInvalidBinding());
  }
  // The views point into Stages, which must stay unchanged while the set lives. For the group form
  // both loops run over empty lists.
  std::set<std::string_view> seen;
  for (const std::string& stage : Stages) {
    if (!IsIdentifier(stage) || !seen.insert(stage).second) return Fail(ErrInvalidStages());
  }
  // Unlike stages, branches may repeat and are checked for length only.
  for (const std::string& branch : Branches) {
    if (branch.empty() || branch.size() > kMaxBranchBytes) return Fail(ErrInvalidBranches());
  }
  return Ok();
}

// A group binding has no list to consult, so the shape of the name decides; a project binding
// takes exact, case-sensitive matches.
bool Binding::AllowsStage(std::string_view stage) const {
  if (!Group.empty()) return Matches(Pattern::kTenantStage, stage);
  return Contains(Stages, stage);
}

bool Binding::AllowsBranch(std::string_view branch) const {
  if (!Group.empty()) return !branch.empty() && branch.size() <= kMaxBranchBytes;
  return Contains(Branches, branch);
}

Status Release::Validate(const Binding& binding) const {
  const auto runtime = Images.find("runtime");
  const bool manifest_ok = !Manifest.text.empty() && json::Compact(Manifest.text).has_value();
  // The order inside the condition matters: runtime is compared with end() before it is
  // dereferenced. A runtime image without a digest passes here and fails in the image loop below.
  if (!IsIdentifier(ID) || !binding.AllowsStage(Stage) || !binding.AllowsBranch(Branch) ||
      !Matches(Pattern::kCommit, Commit) || !IsIdentifier(SecretVersion) ||
      Bundle.size() != 64 || runtime == Images.end() || runtime->second.empty() ||
      Images.size() > kMaxImages || !manifest_ok) {
    return Fail(ErrInvalidRelease());
  }
  // The length is already known to be 64: 63 digits gave ErrInvalidRelease above, while 64
  // characters with a "g" among them give ErrInvalidBundleDigest here.
  if (!std::all_of(Bundle.begin(), Bundle.end(), IsHexDigit)) {
    return Fail(ErrInvalidBundleDigest());
  }
  for (const auto& [name, reference] : Images) {
    if (!Matches(Pattern::kImageName, name)) return Fail(ErrInvalidImageName());
    if (!Matches(Pattern::kPinnedImage, reference)) return Fail(ErrUnpinnedImage());
  }
  // A trial run on a scratch state that is then dropped: the scheduler's own rules judge the
  // schedule, and no live state changes.
  scheduler::State empty = scheduler::NewState();
  VORN_TRY(empty.Apply(Schedule, gosem::Time{}), "");
  for (const scheduler::Job& job : Schedule.Jobs) {
    if (job.Stage != Stage) return Fail(ErrJobOutsideStage());
  }
  return Ok();
}

// Whitespace in the manifest drops out but number texts stay: {"v": 1} and {"v":1} hash alike,
// {"v":1.0} differs. Manifest must therefore hold the source text, as ReadState arranges.
std::string Release::fingerprint() const {
  const Expected<json::Value> written = ReleaseJson().TryWrite(*this);
  if (!written) return Sha256Hex("");
  return Sha256Hex(json::WriteCompact(*written));
}

std::string Release::retentionIdentity() const {
  const Expected<ManifestVersion> manifest = ManifestVersionJson().ReadText(Manifest.text);
  // An unreadable manifest, a missing version (left at 0) and a negative one all fall back to the
  // id, so such releases are not grouped by content.
  if (!manifest || manifest->Version <= 0) return ID;
  // ID, Branch and Bundle are left out, so releases that differ only in those share one identity.
  // The manifest counts through its version alone.
  const RetentionKey key{.Stage = Stage,
                         .Version = manifest->Version,
                         .Commit = Commit,
                         .Images = Images,
                         .Secret = SecretVersion,
                         .Schedule = Schedule};
  const Expected<json::Value> written = RetentionKeyJson().TryWrite(key);
  if (!written) return ID;
  return Sha256Hex(json::WriteCompact(*written));
}

const json::Record<Binding>& BindingJson() {
  static const json::Record<Binding> table =
      json::Fields<Binding>("orchestrator.Binding")
          .Text("project", &Binding::Project)
          .Text("target", &Binding::Target)
          .List("stages", &Binding::Stages, json::Empty::kNull)
          .List("branches", &Binding::Branches, json::Empty::kNull)
          .OptionalText("group", &Binding::Group)
          .OptionalText("server", &Binding::Server);
  return table;
}

const json::Record<GroupBinding>& GroupBindingJson() {
  static const json::Record<GroupBinding> table =
      json::Fields<GroupBinding>("orchestrator.GroupBinding")
          .Text("group", &GroupBinding::Group)
          .Text("server", &GroupBinding::Server)
          .Text("name", &GroupBinding::Name);
  return table;
}

// Release::fingerprint hashes what this table writes, so adding, renaming or reordering a written
// member changes the fingerprints of existing releases.
const json::Record<Release>& ReleaseJson() {
  static const json::Record<Release> table =
      json::Fields<Release>("orchestrator.Release")
          .Text("id", &Release::ID)
          .Go("ID")
          .Text("stage", &Release::Stage)
          .Text("commit", &Release::Commit)
          .Text("branch", &Release::Branch)
          .Text("bundle", &Release::Bundle)
          .Raw("manifest", &Release::Manifest)
          .Map("images", &Release::Images)
          .Text("secret_version", &Release::SecretVersion)
          .Go("SecretVersion")
          .Object("schedule", &Release::Schedule, scheduler::DefinitionJson());
  return table;
}

// Members left out when empty equal the defaults in Operation (false, 0, empty text, no value), so
// omitting them loses nothing on reading.
const json::Record<Operation>& OperationJson() {
  static const json::Record<Operation> table =
      json::Fields<Operation>("orchestrator.Operation")
          .Bool("cancel_requested", &Operation::CancelRequested, json::kOmitEmpty)
          .Go("CancelRequested")
          .Object("script", &Operation::Script, projectscript::ScriptJson(), json::kOmitEmpty)
          .Int("timeout_seconds", &Operation::TimeoutSeconds, json::kOmitEmpty)
          .Go("TimeoutSeconds")
          .OptionalText("log", &Operation::Log)
          .Bool("reconciled", &Operation::Reconciled, json::kOmitEmpty)
          .Text("id", &Operation::ID)
          .Go("ID")
          .Text("release", &Operation::Release)
          .Text("kind", &Operation::Kind)
          .Object("job", &Operation::Job, scheduler::RunJson(), json::kOmitEmpty)
          .Text("status", &Operation::Status)
          .OptionalText("container", &Operation::Container)
          .Time("created_at", &Operation::CreatedAt)
          .Go("CreatedAt")
          .Time("started_at", &Operation::StartedAt)
          .Go("StartedAt")
          .Time("finished_at", &Operation::FinishedAt)
          .Go("FinishedAt")
          .Time("deadline", &Operation::Deadline);
  return table;
}

const json::Record<Event>& EventJson() {
  static const json::Record<Event> table = json::Fields<Event>("orchestrator.Event")
                                               .Int("sequence", &Event::Sequence)
                                               .Text("operation", &Event::Operation)
                                               .Text("status", &Event::Status)
                                               .Time("at", &Event::At);
  return table;
}

// The nested release table re-encodes manifests on reading, so journal text has to go through
// ReadState, not this table alone. Calling the other table functions in the initializer builds
// them first, whatever the order of static initialization.
const json::Record<State>& StateJson() {
  static const json::Record<State> table =
      json::Fields<State>("orchestrator.State")
          .Int("schema", &State::Schema)
          .Object("binding", &State::Binding, BindingJson())
          .Map("releases", &State::Releases, ReleaseJson())
          .Map("active", &State::Active)
          .Map("schedules", &State::Schedules, scheduler::StateJson())
          .List("operations", &State::Operations, OperationJson())
          .List("events", &State::Events, EventJson())
          .Int("sequence", &State::Sequence)
          .Int("acknowledged", &State::Acknowledged);
  return table;
}

// With key "release", {"release":A,"Release":B} yields B's manifest if B has one, otherwise A's. A
// member that cannot be read as a release is skipped, not reported, and text that is not an object
// gives nullopt.
std::optional<std::string> ExactManifest(std::string_view text, std::string_view key) {
  const Expected<std::vector<json::RawMember>> members = json::SplitObject(text);
  if (!members) return std::nullopt;
  std::optional<std::string> manifest;
  for (const json::RawMember& member : *members) {
    if (member.key != key && !json::KeyMatchesFold(member.key, key)) continue;
    const Expected<Release> release = ReleaseJson().ReadText(member.value);
    if (release && !release->Manifest.text.empty()) manifest = release->Manifest.text;
  }
  return manifest;
}

Expected<State> ReadState(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(State state, StateJson().ReadText(text), "");
  // A nested raw member comes back re-encoded from the parsed value, which loses the escapes
  // and number texts of the original; each release is read again from its own exact text so
  // that its manifest keeps them. The members are visited in document order, as the first
  // read took them, so the last text of a release id is the one kept.
  VORN_ASSIGN_OR_RETURN(const std::vector<json::RawMember> members, json::SplitObject(text), "");
  for (const json::RawMember& member : members) {
    // Uses the same key matching as the first read: a member spelled "Releases" fills the map
    // there, so its texts have to be visited here too.
    if (member.key != "releases" && !json::KeyMatchesFold(member.key, "releases")) continue;
    VORN_ASSIGN_OR_RETURN(const std::vector<json::RawMember> releases,
                          json::SplitObject(member.value), "");
    for (const json::RawMember& release : releases) {
      const auto held = state.Releases.find(release.key);
      // An id the first read did not keep is passed over, so this pass replaces manifests but adds
      // no release.
      if (held == state.Releases.end()) continue;
      VORN_ASSIGN_OR_RETURN(const Release exact, ReleaseJson().ReadText(release.value), "");
      held->second.Manifest = exact.Manifest;
    }
  }
  return state;
}

}  // namespace vorn::orchestrator
