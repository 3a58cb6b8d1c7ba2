// The recipe runs of the gateway: the run directory prepared before an execution container
// starts, the recipe endpoint the container calls, and the action engine behind it.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/json/fields.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/certificate_domains.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/gateway_detail.h"
#include "scripts/sservices/orchestrator/private_files.h"
#include "scripts/sservices/orchestrator/release_versions.h"
#include "scripts/sservices/projectscript/project.h"
#include "scripts/sservices/projectscript/validate.h"

namespace vorn::orchestrator {
namespace {

using detail::WriteJsonError;

// The part of a run directory that is filled from the snapshot and given to the execution user.
// The provisioning file, the action records and the marker lie beside it, in the run directory
// itself.
constexpr std::string_view kWorkDirectory = "work";
constexpr std::string_view kPreviousStages = ".vorn-infra/previous-stages";
// Cut off the target of the "current" link to get the bare revision, so it must match what
// safeReleaseLink lets through.
constexpr std::string_view kReleasesPrefix = "releases/";

// The kinds of recipe requests.
constexpr std::string_view kUpload = "upload";
constexpr std::string_view kActivate = "activate";
constexpr std::string_view kRollbackVersion = "rollback";
// "begin" writes the uncertainty marker and "complete" removes it. A succeeded "begin" record is
// also what hadMutationPhase looks for after the marker is gone.
constexpr std::string_view kBegin = "begin";
constexpr std::string_view kComplete = "complete";
constexpr std::string_view kTool = "tool";
constexpr std::string_view kProfileAction = "action";
constexpr std::string_view kRunAction = "run";
constexpr std::string_view kExecAction = "exec";
constexpr std::string_view kScriptAction = "script";
constexpr std::array<std::string_view, 3> kServiceKinds = {"service-up", "service-run",
                                                           "service-down"};

// What a release manifest says of the invocation of its deployment script.
struct InvocationScripts {
  // Empty when the manifest declares no invocation; the script then gets no arguments.
  std::optional<projectscript::Script> Invocation;
};
struct InvocationManifest {
  InvocationScripts Scripts;
};

// Reads just the part of the manifest that the arguments need; other keys, such as "domains", are
// passed over. The inner table is declared first because the outer one refers to it, and both are
// built once, at the first call.
const json::Record<InvocationManifest>& InvocationManifestJson() {
  static const json::Record<InvocationScripts> scripts =
      json::Fields<InvocationScripts>("orchestrator.invocationScripts")
          .Object("invocation", &InvocationScripts::Invocation, projectscript::ScriptJson());
  static const json::Record<InvocationManifest> table =
      json::Fields<InvocationManifest>("orchestrator.invocationManifest")
          .Object("scripts", &InvocationManifest::Scripts, scripts);
  return table;
}

using Outcome = DockerGateway::Outcome;
using Persist = DockerGateway::Persist;

// For uploads. A failure still counts as settled, so recipeAction records "failed", answers with
// success false and lets the run go on.
Outcome Settled(const Status& status) {
  if (status) return Outcome{.success = true, .settled = true};
  return Outcome{.settled = true, .error = status.error()};
}

// For version switches and the marker. A failure leaves the outcome open: recipeAction returns the
// error, the record stays "unknown" and further actions of the run are refused.
Outcome SettledOnlyWithoutError(const Status& status) {
  if (status) return Outcome{.success = true, .settled = true};
  return Outcome{.error = status.error()};
}

// Writes `data` as the new file `name` below `dir` (mode 0600).
Status CreatePrivateFile(fs::FileSystem& dir, std::string_view name, std::string_view data) {
  // Exclusive creation fails on a name that exists already, so a copy cannot overwrite anything in
  // the work directory.
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::WritableFile> out,
                        dir.CreateFile(name, 0600, /*exclusive=*/true), "");
  VORN_TRY(out->Write(data), "");
  // The status of Close is part of the result, as a write may be reported as failed only there.
  return out->Close();
}

}  // namespace

// Waits until the lock is free or the context ends, and returns the context's error in the second
// case. After an error the caller does not hold the lock and must not call Unlock.
Status ActionLock::Lock(const Context& ctx) {
  // Cancellation wakes the waiters at once; a deadline is seen at the next look.
  const Context::Registration wake = ctx.OnCancel([this] {
    // Taking mu_ keeps the wake-up from falling between a waiter's look at the context and the
    // start of its wait, where nobody would hear it.
    const std::scoped_lock lock(mu_);
    free_.notify_all();
  });
  std::unique_lock lock(mu_);
  while (true) {
    // Looked at before held_, so a context that has ended does not get the lock even when it is
    // free.
    if (std::optional<Error> ended = ctx.Err()) return Fail(*ended);
    if (!held_) break;
    // The 50 ms bound how late a passed deadline is noticed, since only a cancellation notifies.
    // An early or spurious wake-up does no harm: the loop checks both conditions again.
    free_.wait_for(lock, std::chrono::milliseconds(50));
  }
  held_ = true;
  return Ok();
}

void ActionLock::Unlock() {
  {
    const std::scoped_lock lock(mu_);
    held_ = false;
  }
  // Notified after mu_ is released, so that a woken waiter need not block on it at once. All
  // waiters look again; one finds held_ false and takes the lock, the others go back to waiting.
  free_.notify_all();
}

// The capability is derived and not stored: prepareRecipe writes it into the run's execution file,
// and recipeHTTP computes it again for the run a request names. The inputs must therefore stay the
// same for as long as the container runs.
std::string DockerGateway::recipeToken(std::string_view run) const {
  return recipeCapability(Token, Policy.Project, Policy.Target, run);
}

// The run is joined as it comes, so callers pass an operation id or a name already matched against
// the identifier pattern.
Expected<std::string> DockerGateway::runDirectory(std::string_view run) const {
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::Abs(Policy.ExecutionRoot), "");
  return gosem::Join({root, run});
}

// Copies the tree into a work directory that exists already and gives each copied entry to the
// execution user; the work directory itself is left to the caller. An error ends the copy where it
// is and leaves the entries made so far.
Status DockerGateway::copySnapshot(std::string_view snapshot_dir, std::string_view work_dir) {
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> snapshot,
                        fs::OpenDirAt(disk_, snapshot_dir), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> work,
                        fs::OpenDirAt(disk_, work_dir), "");
  // Depth first in lexical order, as a directory walk visits it; the root itself is made.
  struct Entry {
    std::string name;
    fs::FileType type;
  };
  std::vector<Entry> pending;
  const auto list = [&](const std::string& dir) -> Status {
    VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, snapshot->ReadDir(dir), "");
    // Pushed in reverse because the stack is popped from its end. With a, b/ and c in the root, c,
    // b and a are pushed; a is popped first, then b, whose members land above c and are copied
    // before it.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      pending.push_back({dir == "." ? it->name : dir + "/" + it->name, it->type});
    }
    return Ok();
  };
  VORN_TRY(list("."), "");
  while (!pending.empty()) {
    // Moved out before the pop, because list() pushes to the same vector and may reallocate it
    // while the name is still in use.
    const Entry entry = std::move(pending.back());
    pending.pop_back();
    if (entry.type == fs::FileType::kDirectory) {
      // The directory is made before its members are listed, so a parent exists when its files are
      // created.
      VORN_TRY(work->MakeDir(entry.name, 0700), "");
      VORN_TRY(ownRecipeFile(gosem::Join({work_dir, entry.name})), "");
      VORN_TRY(list(entry.name), "");
      continue;
    }
    // Judged on the entry itself: a link, whatever it leads to, is no member.
    if (entry.type != fs::FileType::kRegular) return Fail(ErrInvalidImmutableSnapshotMember());
    // The type came from the listing; reading without links keeps the same rule at the moment of
    // the read. There is no size limit, and each file is held in memory as a whole.
    VORN_ASSIGN_OR_RETURN(const std::string data,
                          snapshot->ReadFileNoLinks(entry.name, std::numeric_limits<size_t>::max()),
                          "");
    VORN_TRY(CreatePrivateFile(*work, entry.name, data), "");
    VORN_TRY(ownRecipeFile(gosem::Join({work_dir, entry.name})), "");
  }
  return Ok();
}

// Gives the arguments only for a deploy or a rollback whose manifest declares an invocation, and
// an empty list otherwise. The invocation is verified against the snapshot before it is turned
// into arguments; a region of "eu", for example, becomes "--region=eu".
Expected<std::vector<std::string>> DockerGateway::releaseScriptArguments(
    std::string_view script, std::string_view snapshot_dir, const Release& release,
    const Operation& operation) const {
  if (operation.Kind != kDeploy && operation.Kind != kRollback) return std::vector<std::string>{};
  VORN_ASSIGN_OR_RETURN(const InvocationManifest manifest,
                        InvocationManifestJson().ReadText(release.Manifest.text), "");
  if (!manifest.Scripts.Invocation) return std::vector<std::string>{};
  const projectscript::Script& invocation = *manifest.Scripts.Invocation;
  // The values were declared for one script, so they are refused for another instead of being
  // passed along.
  if (invocation.path != script) return Fail(ErrInvocationPathDiffers());
  VORN_TRY(projectscript::Verify(disk_, snapshot_dir, invocation), "");
  return projectscript::Argv(invocation);
}

// Builds everything the container will read, with the execution file last, so its presence means
// that all steps before it succeeded. An error leaves the directory as it is, and a second attempt
// under the same operation id then fails when the directory is made.
Status DockerGateway::prepareRecipe(std::string_view script, std::string_view snapshot_dir,
                                    const Operation& operation, const Release& release) {
  // The run directory is new: a run is prepared once.
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::Abs(Policy.ExecutionRoot), "");
  VORN_TRY(disk_.MakeDirs(fs::DiskName(root), 0700), "");
  VORN_ASSIGN_OR_RETURN(const std::string run_dir, runDirectory(operation.ID), "");
  VORN_TRY(disk_.MakeDir(fs::DiskName(run_dir), 0700), "");
  const std::string work_dir = gosem::Join({run_dir, kWorkDirectory});
  VORN_TRY(disk_.MakeDir(fs::DiskName(work_dir), 0700), "");
  VORN_TRY(copySnapshot(snapshot_dir, work_dir), "");

  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> work,
                        fs::OpenDirAt(disk_, work_dir), "");
  VORN_TRY(work->MakeDirs(kPreviousStages, 0700), "");
  VORN_TRY(ownRecipeFile(gosem::Join({work_dir, kPreviousStages})), "");
  // The mode is 0600, so the container can read an input only if the file belongs to its user.
  // Inputs written after the snapshot copy go through here to get both.
  const auto hand_over_input = [&](std::string_view name, std::string_view data) -> Status {
    VORN_TRY(work->WriteFile(name, data, 0600), "");
    return ownRecipeFile(gosem::Join({work_dir, name}));
  };

  // What the active version retains: its stage manifests and its DNS ownership, read
  // through a view confined to the version root.
  std::map<std::string, std::string> manifests;  // file name to raw JSON
  // Stays empty without a version root or a "current" link; active.json then reads
  // {"revision":""}, which is how a first deployment looks.
  std::string revision;
  if (!Policy.VersionRoot.empty()) {
    VORN_ASSIGN_OR_RETURN(const std::string versions, fs::Abs(Policy.VersionRoot), "");
    // A missing link means that no version is active yet. Any other error stops the preparation,
    // since the run would otherwise start as if nothing were deployed.
    Expected<std::string> current = disk_.ReadLink(fs::DiskName(gosem::Join({versions, "current"})));
    if (!current && !fs::IsMissing(current.error(), fs::Missing::kNoEntry)) {
      return Fail(current.error());
    }
    if (current) {
      // Checked before the target is cut or joined to a path: "/abs/target" and "releases/../x"
      // are refused here.
      if (!safeReleaseLink(*current)) return Fail(ErrInvalidActiveVersion());
      // The prefix has nine characters, so "releases/r1" gives "r1".
      revision = current->substr(kReleasesPrefix.size());
      VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> version_root,
                            fs::OpenDirAt(disk_, versions), "");
      const std::string stages = gosem::Join({*current, "stages"});
      Expected<std::vector<fs::DirEntry>> entries = version_root->ReadDir(stages);
      if (!entries && !fs::IsMissing(entries.error(), fs::Missing::kNoEntry)) {
        return Fail(entries.error());
      }
      for (const fs::DirEntry& entry : entries.value_or(std::vector<fs::DirEntry>{})) {
        // Judged by name and type: notes.txt is passed over, and so is a directory called
        // dir.json.
        if (!entry.name.ends_with(".json") || entry.type != fs::FileType::kRegular) continue;
        VORN_ASSIGN_OR_RETURN(
            std::string text,
            version_root->ReadFileNoLinks(gosem::Join({stages, entry.name}),
                                          std::numeric_limits<size_t>::max()),
            "");
        // Parsed only to check the shape: an object or null is accepted, an array is not. The
        // container gets the text as it was read, not a rewritten form.
        const Expected<json::Value> value = json::Parse(text);
        if (!value || !(value->is_object() || value->is_null())) {
          return Fail(ErrInvalidRetainedStageManifest());
        }
        VORN_TRY(hand_over_input(gosem::Join({kPreviousStages, entry.name}), text), "");
        manifests[entry.name] = std::move(text);
      }
      const Expected<std::string> dns =
          version_root->ReadFile(gosem::Join({*current, "dns-ownership.json"}));
      if (!dns && !fs::IsMissing(dns.error(), fs::Missing::kNoEntry)) return Fail(dns.error());
      if (dns) VORN_TRY(hand_over_input(".vorn-infra/previous-dns.json", *dns), "");
    }
  }
  // Set after the retained manifests, so the release's own manifest replaces the one of its stage
  // and domains the stage no longer declares drop out below. The old text is still in
  // previous-stages, where it was written before.
  manifests[release.Stage + ".json"] = release.Manifest.text;
  VORN_TRY(hand_over_input(".vorn-infra/active.json",
                           json::WriteCompact(json::Value(json::Object{{"revision", json::Value(revision)}}))),
           "");

  // Keyed by domain, so one that several manifests name appears once, and the JSON comes out in
  // sorted order.
  std::map<std::string, bool> certificates;
  for (const auto& [name, manifest] : manifests) {
    VORN_ASSIGN_OR_RETURN(const ReleaseDomains domains, releaseCertificateDomains(manifest), "");
    // Placed after the domains are read, so a malformed manifest fails the preparation even where
    // no certificate root is set. The result is then an empty object.
    if (Policy.CertificateRoot.empty()) continue;
    for (const CertificateDomain& domain : domains.Domains) {
      // A missing or empty chain is reported as false and is no error, so that a domain can be
      // deployed before it has a certificate.
      const Expected<fs::FileInfo> chain = fs::StatAt(
          disk_, gosem::Join({Policy.CertificateRoot, "live", domain.Domain, "fullchain.pem"}));
      certificates[domain.Domain] =
          chain && chain->type == fs::FileType::kRegular && chain->size_bytes > 0;
    }
  }
  json::Object usable;
  for (const auto& [domain, present] : certificates) usable.push_back({domain, json::Value(present)});
  VORN_TRY(hand_over_input(".vorn-infra/certificates.json",
                           json::WriteCompact(json::Value(std::move(usable)))),
           "");

  // The execution key: a private regular file of the secret root, never reached by a link.
  const std::string key_path = gosem::Join({Policy.SecretRoot, release.SecretVersion});
  const Expected<fs::FileInfo> key_info = fs::LstatAt(disk_, key_path);
  // The mask 077 covers every group and other bit: 0600 leaves 0 and passes, 0640 leaves 040 and
  // is refused. All causes give the same error, and the key is read only after this check.
  if (!Matches(Pattern::kIdentifier, release.SecretVersion) || Policy.SecretRoot.empty() ||
      !key_info || key_info->type != fs::FileType::kRegular || (key_info->permissions & 077) != 0) {
    return Fail(ErrExecutionKeyUnavailable());
  }
  VORN_ASSIGN_OR_RETURN(std::string key, fs::ReadFileNoLinksAt(disk_, key_path), "");

  VORN_ASSIGN_OR_RETURN(std::vector<std::string> arguments,
                        releaseScriptArguments(script, snapshot_dir, release, operation), "");
  // The container gets the capability of its own run and not the gateway's token. The key goes in
  // with every byte of its file, a trailing newline included.
  const RecipeProvisioning provisioning{.Arguments = std::move(arguments),
                                        .Scripts = Policy.Scripts,
                                        .Run = operation.ID,
                                        .Script = std::string(script),
                                        .Stage = release.Stage,
                                        .Token = recipeToken(operation.ID),
                                        .Key = std::move(key),
                                        .Schedule = release.Schedule};
  VORN_ASSIGN_OR_RETURN(const json::Value written,
                        RecipeProvisioningJson().TryWrite(provisioning), "");
  VORN_TRY(writePrivateAtomic(disk_, run_dir, kExecutionFile, json::WriteCompact(written)), "");
  const std::string execution_file = gosem::Join({run_dir, kExecutionFile});
  VORN_TRY(disk_.Chmod(fs::DiskName(execution_file), 0400), "");
  // Given away after everything in it is written. The run directory keeps its owner, so the
  // records and the marker made there later are not the execution user's.
  VORN_TRY(ownRecipeFile(work_dir), "");
  return ownRecipeFile(execution_file);
}

// Leans towards true: an unresolvable path, an unreadable directory or a corrupt record counts as
// unknown. Only a missing directory means that no action was recorded.
bool DockerGateway::hasUnknownActions(std::string_view run) {
  if (Policy.ExecutionRoot.empty()) return false;
  const Expected<std::string> run_dir = runDirectory(run);
  if (!run_dir) return true;
  const Expected<std::vector<StoredActionRecord>> records =
      readActionRecords(disk_, gosem::Join({*run_dir, kActionsDirectory}));
  if (!records) return !fs::IsMissing(records.error(), fs::Missing::kNoEntry);
  for (const StoredActionRecord& stored : *records) {
    if (!stored.record || stored.record->Status == kActionUnknown) return true;
  }
  return false;
}

// Tells whether the run ever entered its mutation phase, even if "complete" has ended it since.
// Unreadable records give false here; hasUnknownActions is the one that reports them.
bool DockerGateway::hadMutationPhase(std::string_view run) {
  if (Policy.ExecutionRoot.empty()) return false;
  const Expected<std::string> run_dir = runDirectory(run);
  if (!run_dir) return false;
  const Expected<std::vector<StoredActionRecord>> records =
      readActionRecords(disk_, gosem::Join({*run_dir, kActionsDirectory}));
  if (!records) return false;
  for (const StoredActionRecord& stored : *records) {
    if (stored.record && stored.record->Kind == kBegin &&
        stored.record->Status == kActionSucceeded) {
      return true;
    }
  }
  return false;
}

// Goes over the records twice: the first pass refuses if one cannot be read, so no child is
// stopped on the strength of an incomplete list.
Status DockerGateway::stopRecipeChildren(const Context& ctx, std::string_view run) {
  if (Policy.ExecutionRoot.empty()) return Ok();
  VORN_ASSIGN_OR_RETURN(const std::string run_dir, runDirectory(run), "");
  const Expected<std::vector<StoredActionRecord>> records =
      readActionRecords(disk_, gosem::Join({run_dir, kActionsDirectory}));
  if (!records) {
    if (fs::IsMissing(records.error(), fs::Missing::kNoEntry)) return Ok();
    return Fail(records.error());
  }
  for (const StoredActionRecord& stored : *records) {
    if (!stored.record) {
      if (stored.unreadable) return Fail(stored.record.error());
      return Fail(ErrCorruptChildRecord());
    }
  }
  for (const StoredActionRecord& stored : *records) {
    const ActionRecord& record = *stored.record;
    // An exec runs inside a service container, which is not the run's to stop.
    if (record.Status != kActionUnknown || record.DockerID.empty() || record.Kind == "exec") {
      continue;
    }
    json::Value inspection;
    VORN_TRY(engine(ctx, "GET", "/containers/" + record.DockerID + "/json", nullptr, &inspection),
             "");
    // The inspected container must match this project's execution before it is stopped, because
    // the id comes from a file and may name a container of someone else.
    VORN_TRY(Policy.MatchExecution(record.DockerID, json::WriteCompact(inspection)), "");
    // The Engine first asks the container to end and kills it after 30 seconds.
    VORN_TRY(engine(ctx, "POST", "/containers/" + record.DockerID + "/stop?t=30", nullptr, nullptr),
             "");
  }
  return Ok();
}

// Runs each request id at most once. A record with status "unknown" is written before the effect
// and replaced with the result after it, so an interruption in between leaves a trace that stops
// the run from going on blindly.
Expected<RecipeResult> DockerGateway::recipeAction(const Context& ctx,
                                                   const RecipeRequest& request) {
  // The child of a "script" action speaks for its parent's run, whose action holds the lock
  // until the child ends: its requests would only find the parent's record open.
  {
    const std::scoped_lock lock(script_mu_);
    // Looked at before actionMu_ is taken; behind it, the child would wait for its parent's action
    // while the parent waits for the child.
    if (!script_run_.empty() && script_run_ == request.Run) {
      return Fail(ErrPreviousRecipeActionUnknown());
    }
  }
  VORN_TRY(actionMu_.Lock(ctx), "");
  struct Unlocker {
    ActionLock& lock;
    ~Unlocker() { lock.Unlock(); }
  } unlock{actionMu_};

  // Comes before the record lookup, so a finished run does not even get its stored answers again.
  if (Journal == nullptr || Policy.ExecutionRoot.empty()) return Fail(ErrRecipeNotActive());
  const Expected<Operation> operation = find(request.Run);
  if (!operation || operation->Status != kRunning) return Fail(ErrRecipeNotActive());
  // The id names the record's file; the endpoint has checked it, other callers may not have.
  if (!Matches(Pattern::kIdentifier, request.ID)) return Fail(ErrUnsupportedRecipeOperation());

  // Binds the id to the content of the request: "a1" sent as "begin" and later as "complete" is
  // refused instead of being answered with the result of "begin".
  const std::string fingerprint = requestFingerprint(request);
  VORN_ASSIGN_OR_RETURN(const std::string run_dir, runDirectory(request.Run), "");
  const std::string actions = gosem::Join({run_dir, kActionsDirectory});
  VORN_TRY(disk_.MakeDirs(fs::DiskName(actions), 0700), "");
  const std::string name = actionRecordName(request.ID);

  // A repeated id is answered from its record, whatever it holds, and nothing runs again.
  const Expected<std::string> stored =
      fs::ReadFileNoLinksAt(disk_, gosem::Join({actions, name}), kMaxActionRecordBytes);
  if (stored) {
    const Expected<ActionRecord> record = ActionRecordJson().ReadText(*stored);
    if (!record || record->Fingerprint != fingerprint || record->Status == kActionUnknown) {
      return Fail(ErrRecipeActionNeedsReconciliation());
    }
    return record->Result;
  }
  // Only a missing file means a new id. Taking another read error for that could run an action
  // twice.
  if (!fs::IsMissing(stored.error(), fs::Missing::kNoEntry)) return Fail(stored.error());
  // Comes after the lookup, so settled actions can still be repeated while another one is open;
  // only new ones are refused.
  if (hasUnknownActions(request.Run)) return Fail(ErrPreviousRecipeActionUnknown());

  ActionRecord record{.Fingerprint = fingerprint,
                      .Kind = request.Kind,
                      .Action = request.Action,
                      .Status = std::string(kActionUnknown)};
  bool written = false;  // whether a record of this request is on disk
  // Writes the record as it stands at the call, so fields that a child kind has filled in by then
  // are stored too. The last call below replaces the first version under the same name.
  const Persist persist = [&]() -> Status {
    VORN_TRY(writePrivateAtomic(disk_, actions, name,
                                json::WriteCompact(ActionRecordJson().Write(record))),
             "");
    written = true;
    return Ok();
  };
  const std::string_view kind = request.Kind;
  const bool version_or_marker = kind == kUpload || kind == kActivate ||
                                 kind == kRollbackVersion || kind == kBegin || kind == kComplete;
  const bool service = std::find(kServiceKinds.begin(), kServiceKinds.end(), kind) !=
                       kServiceKinds.end();
  if (!version_or_marker && !service && kind != kTool && kind != kProfileAction &&
      kind != kRunAction && kind != kExecAction && kind != kScriptAction) {
    return Fail(ErrUnsupportedRecipeOperation());
  }
  // From here until the final write, a gateway that dies leaves "unknown" on disk.
  if (version_or_marker) VORN_TRY(persist(), "");

  // The child kinds persist the record themselves, after their own checks: a refusal before
  // that leaves no record.
  Outcome outcome;
  if (kind == kTool) {
    outcome = toolAction(ctx, request, record, persist);
  } else if (kind == kProfileAction || kind == kRunAction || kind == kExecAction) {
    outcome = profileAction(ctx, request, *operation, record, persist);
  } else if (kind == kScriptAction) {
    {
      const std::scoped_lock lock(script_mu_);
      script_run_ = request.Run;
    }
    outcome = scriptAction(ctx, request, *operation, record, persist);
    const std::scoped_lock lock(script_mu_);
    script_run_.clear();
  } else if (service) {
    // Two kinds of failure: a value of false is a known result and gets recorded, while an error
    // leaves the outcome open.
    const Expected<bool> done = tenantService(ctx, record, persist, *operation, request);
    outcome = done ? Outcome{.success = *done, .settled = true}
                   : Outcome{.error = done.error()};
  } else if (kind == kUpload) {
    std::vector<UploadMember> files;
    files.reserve(request.Files.size());
    for (const RecipeFile& file : request.Files) files.push_back({file.Path, file.Data.data});
    outcome = Settled(uploadVersion(disk_, Policy, request.Run, request.To, files));
  } else if (kind == kActivate || kind == kRollbackVersion) {
    outcome = SettledOnlyWithoutError(
        switchVersion(disk_, Policy, request.Run, request.ID,
                      kind == kActivate ? VersionSwitch::kActivate : VersionSwitch::kRollback));
  } else if (kind == kBegin) {
    outcome = SettledOnlyWithoutError(
        writePrivateAtomic(disk_, run_dir, kUncertainMarker, kUncertainContent));
  } else {
    Status removed = disk_.Remove(fs::DiskName(gosem::Join({run_dir, kUncertainMarker})));
    // A "complete" without a marker succeeds, so it may come without a "begin" before it.
    if (!removed && fs::IsMissing(removed.error(), fs::Missing::kNoEntry)) removed = Ok();
    outcome = SettledOnlyWithoutError(removed);
  }

  // A refusal before the record was written changed nothing: no record, the id may come again.
  if (outcome.error && !written) return Fail(*outcome.error);
  if (outcome.success && (record.Kind == kRunAction || record.Kind == kExecAction) &&
      !request.Domain.empty() && !Policy.CertificateRoot.empty()) {
    // Done before the result is stored: if the registration fails, the record keeps the status
    // "unknown" although the action itself succeeded.
    VORN_TRY(registerCertificate(request.Run, request.Domain), "");
  }
  // An outcome that is not known stays "unknown" on disk and blocks the run.
  if (outcome.error && !outcome.settled) return Fail(*outcome.error);
  record.Result = RecipeResult{.Success = outcome.success};
  record.Status = std::string(outcome.success ? kActionSucceeded : kActionFailed);
  VORN_TRY(persist(), "");
  return RecipeResult{.Success = outcome.success};
}

// Checks the form first and the capability second, because the expected capability depends on the
// run named in the body. A bad body is therefore answered with 400 even when no capability was
// sent.
void DockerGateway::recipeHTTP(http::ResponseWriter& w, const http::Request& r) {
  w.header().Set("Content-Type", "application/json");
  w.header().Set("Cache-Control", "no-store");
  // Starts as a refusal, which stays in place for a body over the limit; such a body is not parsed
  // at all.
  Expected<RecipeRequest> request = FailInvalid("recipe request too large");
  if (r.Body.size() <= kRecipeBodyBytes) {
    if (Expected<json::ParsedPrefix> value = detail::DecodeOne(r.Body); value) {
      request = RecipeRequestJson().ReadStrict(value->value);
    } else {
      request = Fail(value.error());
    }
  }
  if (r.Method != "POST" || detail::HasQuery(r.URL) || !request ||
      !Matches(Pattern::kIdentifier, request->Run) || !Matches(Pattern::kIdentifier, request->ID)) {
    return WriteJsonError(w, "invalid_recipe_request", 400);
  }
  // A gateway without a proper token of its own hands out no capability worth checking.
  const std::string authorization = r.header.Get("Authorization");
  if (Token.size() < 32 || !authorization.starts_with("Bearer ") ||
      !crypto::EqualConstantTime(std::string_view(authorization).substr(7),
                                 recipeToken(request->Run))) {
    return WriteJsonError(w, "recipe_capability_required", 401);
  }
  const Expected<RecipeResult> result = recipeAction(r.Context(), *request);
  if (!result) {
    // The container learns nothing more; the log holds the reason.
    LogLine(fmt::format("orchestrator gateway recipe {}/{} {}: {}", request->Run, request->ID,
                        request->Kind, result.error().message()));
    return WriteJsonError(w, "recipe_action_rejected_or_unknown", 409);
  }
  // A settled failure is answered with 200 as well; the success field tells the two apart.
  w.WriteHeader(200);
  IgnoreError(w.Write(json::WriteCompact(RecipeResultJson().Write(*result)) + "\n"),
              "a container that went away has no one to tell");
}

}  // namespace vorn::orchestrator
