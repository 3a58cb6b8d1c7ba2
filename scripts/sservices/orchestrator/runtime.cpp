/*
 * Runs the orchestrator's control loop, which carries signed deliveries from Control through the
 * Journal to containers started by Executor and reports the results back. A step polls and
 * enqueues, settles operations with unknown outcomes, supervises running ones, starts at most one
 * claimed operation, and finally syncs events and prunes. The Journal holds the shared state:
 * methods work on a snapshot of it and write changes back through its calls. An operation is
 * enqueued after its bundle, snapshot and key have been prepared on disk, and those assets are
 * deleted once the journal no longer retains a release that uses them.
 */
#include "scripts/sservices/orchestrator/runtime.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/byte_stream.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/private_files.h"
#include "scripts/sservices/orchestrator/snapshot.h"

namespace vorn::orchestrator {
namespace {

// 64 MiB, or 67,108,864 bytes, applied separately to each metadata file read from a snapshot.
constexpr std::size_t kMaxSnapshotMetadataBytes = 64 << 20;

// Both errors that are present, the step's first.
Status Combine(const Status& step, const Status& round) {
  // With round fine, step is the answer whether it holds an error or not; the join below is
  // reached when both failed.
  if (round) return step;
  if (step) return round;
  const std::array<Error, 2> both = {step.error(), round.error()};
  return Fail(Error::Join(both));
}

// No bit may be set for group or others: 0700 passes, while 0750 leaves 050 after the mask and
// fails. Given the result of an Lstat, a symbolic link fails too, because its type is not
// kDirectory.
bool IsPrivateDirectory(const fs::FileInfo& info) {
  return info.type == fs::FileType::kDirectory && (info.permissions & 077) == 0;
}

// kUnknown is not finished. Reconcile still has to inspect such an operation's container, so
// SyncRound must not offer it for pruning.
bool IsFinished(std::string_view status) { return status == kSucceeded || status == kFailed; }

std::string HexOf(const crypto::Sha256Digest& digest) {
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The bytes read of a bundle, counted and hashed: more than kMaxBundleBytes or another digest
// than `want` fails the check.
class BundleCheck {
 public:
  // Keeps a view of the digest, so the string behind `want` has to outlive the check.
  explicit BundleCheck(std::string_view want) : want_(want) {}
  [[nodiscard]] Status Take(std::string_view piece) {
    // Counted before it is hashed: a total of exactly kMaxBundleBytes passes, and the piece that
    // goes beyond it is refused.
    size_ += piece.size();
    if (size_ > kMaxBundleBytes) return Fail(ErrBundleIntegrity());
    return hasher_.Write(piece);
  }
  // Call once, after the last Take, since it finalizes the hash.
  [[nodiscard]] Status Done() {
    if (HexOf(hasher_.Final()) != want_) return Fail(ErrBundleIntegrity());
    return Ok();
  }

 private:
  std::string_view want_;
  std::uint64_t size_ = 0;
  crypto::Sha256Hasher hasher_;
};

// The first JSON value of `text` as Go decodes it into an interface{}, written compactly (keys
// sorted, numbers as doubles), or nullopt.
std::optional<std::string> GenericJson(std::string_view text) {
  // Two texts that differ in layout or key order give the same result: {"b":1,"a":2} and { "a": 2,
  // "b": 1 } compare equal. Text after the first value is not looked at.
  Expected<json::ParsedPrefix> first = json::ParseFirst(text);
  if (!first) return std::nullopt;
  Expected<json::Value> generic = json::DecodedAny(std::move(first->value));
  if (!generic) return std::nullopt;
  return json::WriteCompact(*generic);
}

}  // namespace

Executor::~Executor() = default;
Pruner::~Pruner() = default;

gosem::Time Runtime::now() const {
  const auto since_epoch = clock_.Now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return gosem::AddDuration(gosem::Time{}, std::chrono::nanoseconds(nanos));
}

// Has no successful end: it returns when provisioning is incomplete, recovery fails, the context
// ends or the sleep fails. The error of a single step goes to `report`, if one is given, and the
// loop carries on.
Status Runtime::Run(const Context& ctx, const std::function<void(const Error&)>& report) {
  // The key is checked by length here, before any delivery is verified with it; an Ed25519 public
  // key has 32 bytes.
  if (Journal == nullptr || Executor == nullptr || Control == nullptr ||
      PreparationKey.size() != crypto::kEd25519PublicKeyBytes) {
    return Fail(ErrIncompleteProvisioning());
  }
  VORN_TRY(Journal->Recover(now()), "");
  clock::Clock::MonotonicTime next = clock_.MonotonicNow() + kStepInterval;
  while (true) {
    if (Status stepped = Step(ctx); !stepped && report) report(stepped.error());
    VORN_TRY(ctx.Check(), "");
    const clock::Clock::MonotonicTime current = clock_.MonotonicNow();
    // With an interval of 10 and `next` at 10, a step that ends at 25 moves `next` to 30 and the
    // following step begins at once, at 25.
    if (current >= next) {
      // A tick fell due while the step ran: the next step starts now, and the ticks missed
      // beyond that one are dropped.
      while (next <= current) next += kStepInterval;
      continue;
    }
    VORN_TRY(clock_.SleepUntil(ctx, next), "");
    // Advances from the planned time, not from the moment of waking, so small delays do not add
    // up.
    next += kStepInterval;
  }
}

Status Runtime::Step(const Context& ctx) {
  if (Journal == nullptr || Control == nullptr || Executor == nullptr) {
    return Fail(ErrIncompleteRuntime());
  }
  // The sync runs even when the phases failed, so events already in the journal still reach
  // Control; SyncRound joins the two errors if both fail.
  Status result = Phases(ctx);
  return SyncRound(ctx, std::move(result));
}

Status Runtime::Phases(const Context& ctx) {
  // Holds a polling or delivery error while the rest of the step goes on. Containers already
  // running must be supervised even when Control cannot be reached.
  Status pending = Ok();
  Expected<std::vector<Delivery>> polled = Control->Poll(ctx);
  if (polled) {
    if (Status recorded = Deliveries(ctx, *polled); !recorded) pending = recorded;
  } else {
    pending = Fail(polled.error());
  }
  if (const auto* cancellations = dynamic_cast<const PollState*>(Control)) {
    // After a failed poll these are the last reply's, applied again.
    const std::vector<std::string> ids = cancellations->cancelled();
    for (const std::string& id : ids) VORN_TRY(Journal->CancelOperation(id), "");
  }
  VORN_TRY(Reconcile(ctx), "");
  bool vanished = false;
  // After a vanished container the step ends here, before Tick and Claim, even though Supervise
  // itself succeeded.
  if (Status supervised = Supervise(ctx, vanished); !supervised || vanished) return supervised;
  VORN_TRY(Journal->Tick(now()), "");
  VORN_ASSIGN_OR_RETURN(const std::optional<Operation> claimed, Journal->Claim(now()), "");
  if (!claimed) return pending;
  return StartClaimed(ctx, *claimed, pending);
}

// The order matters: verify the signature, prepare the assets, then enqueue, so that an operation
// in the journal has its files in place. The first failure ends the loop and leaves the remaining
// deliveries unprocessed.
Status Runtime::Deliveries(const Context& ctx, const std::vector<Delivery>& deliveries) {
  for (const Delivery& delivery : deliveries) {
    VORN_TRY(ctx.Check(), "");
    // Taken anew for each delivery, because the Enqueue before it has changed the journal.
    const State snapshot = Journal->Snapshot();
    VORN_ASSIGN_OR_RETURN(const PreparedOperation operation,
                          delivery.Verify(PreparationKey, snapshot.Binding), "");
    VORN_TRY(prepareAssets(ctx, operation.Release), "");
    VORN_TRY(Journal->Enqueue(operation.ID, operation.Kind, operation.Release, now(),
                              ScriptRequest{.Script = operation.Script,
                                            .Timeout = operation.Timeout}),
             "");
  }
  return Ok();
}

// Walks over a copy of the state, so the Finish calls do not disturb the loop. `vanished` is set
// when a container no longer exists, and the caller must then start nothing.
Status Runtime::Supervise(const Context& ctx, bool& vanished) {
  const State snapshot = Journal->Snapshot();
  for (const Operation& operation : snapshot.Operations) {
    if (operation.Status != kRunning) continue;
    VORN_ASSIGN_OR_RETURN(const ContainerState state, Executor->Inspect(ctx, operation), "");
    if (state.Exists && state.ID != operation.Container) {
      return Fail(ErrExecutionContainerMismatch());
    }
    if (!state.Exists) {
      // The container is gone: the outcome cannot be known, and nothing starts in this step.
      vanished = true;
      return Journal->Finish(operation.ID, kUnknown, false, now());
    }
    // Recorded as unknown and left to Reconcile, which looks at it again in the next step.
    if (state.Uncertain) {
      VORN_TRY(Journal->Finish(operation.ID, kUnknown, false, now()), "");
      continue;
    }
    // Comes before the deadline check: a container that has already stopped is settled, not asked
    // to stop again.
    if (state.Stopped) {
      VORN_TRY(finishStopped(ctx, operation, state), "");
      continue;
    }
    // Being exactly at the deadline counts as late, as it does in finishStopped. Stop records no
    // outcome; that happens in a later step, once the container is seen to have stopped.
    if (gosem::CompareInstants(now(), operation.Deadline) >= 0) {
      VORN_TRY(Executor->Stop(ctx, operation), "");
    }
  }
  return Ok();
}

Status Runtime::StartClaimed(const Context& ctx, const Operation& claimed,
                             const Status& pending) {
  const State snapshot = Journal->Snapshot();
  const auto release = snapshot.Releases.find(claimed.Release);
  Expected<std::string> container =
      release == snapshot.Releases.end()
          ? Expected<std::string>(Fail(ErrUnknownOperation()))
          : Executor->Start(ctx, claimed, release->second);
  if (container) {
    VORN_TRY(Journal->Started(claimed.ID, *container, now()), "");
    return pending;
  }
  // This error says for certain that nothing ran, so the operation can be settled as failed. For a
  // script the reason also goes into its log.
  if (container.error().Is(errNotStarted())) {
    if (claimed.Kind == kScript) {
      VORN_TRY(Journal->RecordLog(claimed.ID, container.error().message()), "");
    }
    VORN_TRY(Journal->Finish(claimed.ID, kFailed, true, now()), "");
    return Fail(container.error());
  }
  // With any other error a container may exist after all. The outcome stays unknown, with no
  // container ID recorded, until Reconcile finds out more.
  VORN_TRY(Journal->Finish(claimed.ID, kUnknown, false, now()), "");
  return Fail(ErrStartOutcomeUnknown());
}

Status Runtime::SyncRound(const Context& ctx, Status result) {
  const State snapshot = Journal->Snapshot();
  auto* poll_state = dynamic_cast<PollState*>(Control);
  // Cleared first, so that a failed prune cannot leave the value of an earlier round standing. It
  // turns true again only after Prune has succeeded.
  if (poll_state != nullptr) poll_state->set_cleanup_complete(false);
  auto* pruner = dynamic_cast<Pruner*>(Executor);
  if (pruner != nullptr) {
    std::vector<std::string> finished;
    for (const Operation& operation : snapshot.Operations) {
      if (IsFinished(operation.Status)) finished.push_back(operation.ID);
    }
    // A failed prune ends the round before Control is synced.
    if (Status pruned = pruner->Prune(ctx, finished); !pruned) return Combine(result, pruned);
    if (poll_state != nullptr) poll_state->set_cleanup_complete(true);
  }
  const Status round = [&]() -> Status {
    VORN_ASSIGN_OR_RETURN(const uint64_t acknowledged, Control->Sync(ctx, snapshot), "");
    // Control was sent events up to snapshot.Sequence, so a higher number confirms something it
    // has not been shown.
    if (acknowledged > snapshot.Sequence) return Fail(ErrUnseenAcknowledgement());
    if (acknowledged > snapshot.Acknowledged && pruner != nullptr) {
      // Operations that still have an unacknowledged event. With event 5 from A, event 6 from B
      // and 5 acknowledged, B is held while A, if finished, is settled. The views point into
      // `snapshot`, which outlives the set.
      std::set<std::string_view> held;
      for (const Event& e : snapshot.Events) {
        if (e.Sequence > acknowledged) held.insert(e.Operation);
      }
      std::vector<std::string> settled;
      for (const Operation& operation : snapshot.Operations) {
        if (IsFinished(operation.Status) && !held.contains(operation.ID)) {
          settled.push_back(operation.ID);
        }
      }
      VORN_TRY(pruner->Prune(ctx, settled), "");
    }
    // Follows the prune on purpose: if the prune fails, the journal keeps its old mark, and the
    // next round finds the acknowledgement new again and retries.
    VORN_TRY(Journal->Acknowledge(acknowledged), "");
    return PruneAssets();
  }();
  return Combine(result, round);
}

// Gives operations of unknown outcome a second look. One whose container does not exist stays
// unknown, since its absence proves neither success nor failure.
Status Runtime::Reconcile(const Context& ctx) {
  const State snapshot = Journal->Snapshot();
  for (const Operation& operation : snapshot.Operations) {
    if (operation.Status != kUnknown) continue;
    VORN_ASSIGN_OR_RETURN(const ContainerState state, Executor->Inspect(ctx, operation), "");
    // The ID is compared when one was recorded; after a start with unknown outcome there is none,
    // and the container found is accepted.
    if (state.Exists && !operation.Container.empty() && state.ID != operation.Container) {
      return Fail(ErrReconciliationContainerMismatch());
    }
    if (!state.Exists) continue;
    if (!state.Uncertain && state.Stopped) {
      VORN_TRY(finishStopped(ctx, operation, state), "");
      continue;
    }
    // A zero deadline means none was set, and such a container is not stopped from here.
    if (!scheduler::IsZeroInstant(operation.Deadline) &&
        gosem::CompareInstants(now(), operation.Deadline) >= 0) {
      VORN_TRY(Executor->Stop(ctx, operation), "");
    }
  }
  return Ok();
}

Status Runtime::finishStopped(const Context&, const Operation& operation,
                              const ContainerState& state) {
  const gosem::Time at = now();
  // The deadline is held against the moment the stop is seen, not the moment it happened.
  const bool in_time = scheduler::IsZeroInstant(operation.Deadline) ||
                       gosem::CompareInstants(at, operation.Deadline) < 0;
  // A success first seen at or after the deadline is recorded as failed, unless the state is
  // marked Reconciled, in which case lateness does not count.
  const std::string_view outcome =
      state.Success && (state.Reconciled || in_time) ? kSucceeded : kFailed;
  // The log goes first. If recording it fails, the operation is still unfinished and a later step
  // comes back to it.
  VORN_TRY(Journal->RecordLog(operation.ID, state.Log), "");
  if (state.Reconciled) return Journal->ConfirmExternal(operation.ID, outcome, state.ID, at);
  return Journal->Finish(operation.ID, outcome, true, at);
}

// The bundle has to be cached first because the snapshot is unpacked from the cached file. An
// empty Snapshots or Keys path switches that part off, while an empty Cache path is an error.
Status Runtime::prepareAssets(const Context& ctx, const Release& release) {
  VORN_TRY(cacheBundle(ctx, release), "");
  if (!Snapshots.empty()) {
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> cache,
                          fs::OpenDirAt(disk_, Cache), "");
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> bundle,
                          cache->OpenFile(release.Bundle), "");
    VORN_TRY(MaterializeSnapshot(disk_, Snapshots, release.Bundle, *bundle), "");
    VORN_TRY(CompareSnapshot(release), "");
  }
  if (Keys.empty()) return Ok();
  return PrepareKey(ctx, release);
}

// Holds the manifest and schedule unpacked from the bundle against those of the release. Both
// sides pass through GenericJson, so formatting may differ but content may not, and a text that
// cannot be decoded on either side fails the comparison.
Status Runtime::CompareSnapshot(const Release& release) const {
  VORN_ASSIGN_OR_RETURN(const json::Value schedule,
                        scheduler::DefinitionJson().TryWrite(release.Schedule), "");
  const std::string root = gosem::Join({Snapshots, release.Bundle});
  const std::pair<std::string_view, std::string> pairs[] = {
      {kSnapshotManifest, release.Manifest.text},
      {kSnapshotSchedule, json::WriteCompact(schedule)}};
  for (const auto& [name, signed_text] : pairs) {
    VORN_ASSIGN_OR_RETURN(
        const std::string text,
        fs::ReadFileNoLinksAt(disk_, gosem::Join({root, name}), kMaxSnapshotMetadataBytes), "");
    const std::optional<std::string> found = GenericJson(text);
    const std::optional<std::string> want = GenericJson(signed_text);
    if (!found || !want || *found != *want) return Fail(ErrPackageMetadata());
  }
  return Ok();
}

Status Runtime::PrepareKey(const Context& ctx, const Release& release) {
  VORN_TRY(disk_.MakeDirs(fs::DiskName(Keys), 0700), "");
  // MakeDirs may have found an existing directory, so its type and mode are checked here instead
  // of being assumed from the 0700 above.
  const Expected<fs::FileInfo> dir = fs::LstatAt(disk_, Keys);
  if (!dir || !IsPrivateDirectory(*dir)) return Fail(ErrKeyDirectoryNotPrivate());
  const Expected<fs::FileInfo> key =
      fs::LstatAt(disk_, gosem::Join({Keys, release.SecretVersion}));
  if (!key) {
    // Only a missing file leads to a fetch. Any other error is returned, so that an unreadable key
    // is not mistaken for an absent one.
    if (!fs::IsMissing(key.error(), fs::Missing::kNoEntry)) return Fail(key.error());
    auto* keys = dynamic_cast<ExecutionKeys*>(Control);
    if (keys == nullptr) return Fail(ErrNoKeyTransport());
    // Requested by release ID but stored under the secret version, so releases with the same
    // version share one file and the secret is fetched once.
    VORN_ASSIGN_OR_RETURN(const std::string secret, keys->Secret(ctx, release.ID), "");
    return writePrivateAtomic(disk_, Keys, release.SecretVersion, secret);
  }
  if (key->type != fs::FileType::kRegular || (key->permissions & 077) != 0) {
    return Fail(ErrKeyNotPrivate());
  }
  return Ok();
}

Status Runtime::cacheBundle(const Context& ctx, const Release& release) {
  if (Cache.empty()) return Fail(ErrBundleCacheRequired());
  VORN_TRY(disk_.MakeDirs(fs::DiskName(Cache), 0700), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo dir, fs::LstatAt(disk_, Cache), "");
  if (!IsPrivateDirectory(dir)) return Fail(ErrBundleCacheNotPrivate());
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> cache, fs::OpenDirAt(disk_, Cache),
                        "");
  const std::string& digest = release.Bundle;
  const Expected<fs::FileInfo> held = cache->Lstat(digest);
  // A bundle already held is hashed again on each use. If it does not match, the call fails; the
  // file is neither replaced nor downloaded anew.
  if (held) {
    if (held->type != fs::FileType::kRegular) return Fail(ErrInvalidCachedBundle());
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> file, cache->OpenFile(digest),
                          "");
    BundleCheck check(digest);
    std::string buffer(64 << 10, '\0');
    while (true) {
      VORN_ASSIGN_OR_RETURN(const std::size_t n, file->Read(std::span<char>(buffer)), "");
      if (n == 0) break;
      VORN_TRY(check.Take(std::string_view(buffer).substr(0, n)), "");
    }
    return check.Done();
  }
  if (!fs::IsMissing(held.error(), fs::Missing::kNoEntry)) return Fail(held.error());
  // The download goes into a ".bundle-" temporary file as it arrives and is hashed on the way;
  // only a bundle that checks is renamed into place, and nothing is left of one that does not.
  const confined::ContentSource content = [&](const confined::ContentSink& sink) -> Status {
    // Created inside the callback, so the count and hash start from zero whenever the content is
    // produced.
    BundleCheck check(digest);
    VORN_TRY(Control->Bundle(ctx, digest,
                             [&](std::string_view piece) -> Status {
                               // Checked before it is passed on: the piece that crosses the size
                               // limit is not written.
                               VORN_TRY(check.Take(piece), "");
                               return sink(piece);
                             }),
             "");
    return check.Done();
  };
  VORN_TRY(cache->WriteFileFrom(digest, content, 0600,
                                fs::WriteOptions{.temp_prefix = ".bundle-", .sync = true}),
           "");
  // Syncs the directory as well, so that the new name, and not just the file's data, survives a
  // crash.
  return cache->SyncDir(".");
}

// Compares by bundle and secret version, not by release ID, because releases can share them. If
// two releases use bundle B and one is retained, B stays, while a secret version used by the other
// alone is deleted.
Status Runtime::PruneAssets() {
  const State snapshot = Journal->Snapshot();
  const std::map<std::string, Release> retained = Journal->Retained();
  std::set<std::string> kept_bundles;
  std::set<std::string> kept_secrets;
  for (const auto& [id, release] : retained) {
    kept_bundles.insert(release.Bundle);
    kept_secrets.insert(release.SecretVersion);
  }
  std::set<std::string> bundles;
  std::set<std::string> secrets;
  for (const auto& [id, release] : snapshot.Releases) {
    if (!kept_bundles.contains(release.Bundle)) bundles.insert(release.Bundle);
    if (!kept_secrets.contains(release.SecretVersion)) secrets.insert(release.SecretVersion);
  }
  VORN_TRY(pruneAssetsWithin(disk_, Cache, bundles, AssetKind::kFiles, AssetDirectory::kPrivate),
           "");
  VORN_TRY(pruneAssetsWithin(disk_, Snapshots, bundles, AssetKind::kDirectories,
                             AssetDirectory::kPrivate),
           "");
  VORN_TRY(pruneAssetsWithin(disk_, Keys, secrets, AssetKind::kFiles, AssetDirectory::kPrivate),
           "");
  // Comes last because the journal's releases are the source of the names to delete. Forgotten
  // earlier, the files left by a failed deletion would not be found again.
  return Journal->ForgetUnretained();
}

}  // namespace vorn::orchestrator
