#pragma once
// The orchestrator's runtime loop: once a second it polls the control plane, verifies and
// records new operations (after their release's bundle, snapshot and execution key are in
// place), applies cancellations, settles operations whose outcome is unknown, watches the one
// running execution, starts the next queued one through the executor (the privileged
// gateway), then reports the journal's events, has finished executions cleaned up and drops
// release assets nothing needs any more. It keeps no state of its own: everything lives in the
// journal and the three asset directories, so a restarted orchestrator goes on where it
// stopped.

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/rfc3339.h"
#include "scripts/sservices/orchestrator/control_plane.h"
#include "scripts/sservices/orchestrator/journal.h"
#include "scripts/sservices/orchestrator/records.h"

namespace vorn::orchestrator {

/// The largest bundle (snapshot archive) accepted: 64 MiB.
inline constexpr std::uint64_t kMaxBundleBytes = std::uint64_t{64} << 20;
/// The time between two steps of the loop.
inline constexpr std::chrono::seconds kStepInterval{1};

/// What the executor reports of one operation's execution.
struct ContainerState {
  std::string Log;          // the script output of a project script
  bool Uncertain = false;   // stopped, but whether its effects completed cannot be told
  bool Reconciled = false;  // the outcome was confirmed by an administrator
  bool Exists = false;      // the executor knows a container of the operation
  bool Stopped = false;
  bool Success = false;  // it exited successfully (with Stopped)
  std::string ID;        // its container id

  friend bool operator==(const ContainerState&, const ContainerState&) = default;
};

/// Runs executions: the privileged gateway, through its client.
class Executor {
 public:
  virtual ~Executor();
  [[nodiscard]] virtual Expected<ContainerState> Inspect(const Context& ctx,
                                                         const Operation& operation) = 0;
  /// The started container's id. An error that wraps errNotStarted() proves that nothing was
  /// started; any other leaves the outcome open.
  [[nodiscard]] virtual Expected<std::string> Start(const Context& ctx,
                                                    const Operation& operation,
                                                    const Release& release) = 0;
  [[nodiscard]] virtual Status Stop(const Context& ctx, const Operation& operation) = 0;
};

/// An executor that also cleans up finished executions; the loop asks for it at run time.
class Pruner {
 public:
  virtual ~Pruner();
  [[nodiscard]] virtual Status Prune(const Context& ctx, std::span<const std::string> ids) = 0;
};

/// The runtime loop over its collaborators. The file system stands for "/" and, with the
/// clock and every collaborator set, must outlive the runtime. Used from one thread.
class Runtime {
 public:
  Runtime(fs::FileSystem& disk, clock::Clock& clock) : disk_(disk), clock_(clock) {}

  // The collaborators (null: absent) and the asset directories (absolute paths).
  orchestrator::Journal* Journal = nullptr;
  orchestrator::Executor* Executor = nullptr;
  ControlPlane* Control = nullptr;
  std::string PreparationKey;  // the 32-byte Ed25519 public key deliveries are signed with
  std::string Keys;            // execution keys; empty: none are fetched
  std::string Snapshots;       // materialised snapshots; empty: none are made or compared
  std::string Cache;           // the bundle cache; required by asset preparation

  /// Recovers the journal, then runs a step at once and one a second after it until `ctx`
  /// ends (a step that overran starts the next at once; missed ticks do not pile up), handing
  /// every step's error to `report` when given. Returns the context's error, or fails at once
  /// with ErrIncompleteProvisioning (a collaborator missing, a key of another length than 32
  /// bytes) or the recovery's error.
  [[nodiscard]] Status Run(const Context& ctx,
                           const std::function<void(const Error&)>& report = {});
  /// One round of the loop (poll, deliveries, cancellations, reconciliation, supervision,
  /// schedules, claim, start, then the sync round). Its error joins the step's with the
  /// round's, step error first.
  [[nodiscard]] Status Step(const Context& ctx);
  /// The clock's time in UTC.
  gosem::Time now() const;

  /// Puts the release's bundle in the cache (cacheBundle), materialises and compares its
  /// snapshot, and fetches its execution key. Fails with the messages of the asset
  /// directories and files (ErrPackageMetadata, ErrKeyDirectoryNotPrivate,
  /// ErrNoKeyTransport, ErrKeyNotPrivate) or its parts' errors unchanged.
  [[nodiscard]] Status prepareAssets(const Context& ctx, const Release& release);
  /// Downloads the release's bundle into the private cache (streamed into a ".bundle-"
  /// temporary file while it is hashed, moved into place only when it checks) or checks the
  /// one there. Fails with ErrBundleCacheRequired, ErrBundleCacheNotPrivate,
  /// ErrInvalidCachedBundle, ErrBundleIntegrity, or the control plane's and file system's
  /// errors unchanged.
  [[nodiscard]] Status cacheBundle(const Context& ctx, const Release& release);
  /// Settles the unknown operations the executor reports stopped, stops those past their
  /// deadline. Fails with the executor's and journal's errors or
  /// ErrReconciliationContainerMismatch.
  [[nodiscard]] Status Reconcile(const Context& ctx);
  /// Records the outcome of a stopped execution: success only when it exited successfully
  /// and was confirmed, has no deadline or was seen before its deadline.
  [[nodiscard]] Status finishStopped(const Context& ctx, const Operation& operation,
                                     const ContainerState& state);
  /// Removes the bundles, snapshots and keys no retained release needs, then has the journal
  /// forget the unretained releases.
  [[nodiscard]] Status PruneAssets();

 private:
  // Phases 2 to 9 of a step; `sync` is cleared when the round must not run.
  [[nodiscard]] Status Phases(const Context& ctx);
  [[nodiscard]] Status Deliveries(const Context& ctx, const std::vector<Delivery>& deliveries);
  [[nodiscard]] Status Supervise(const Context& ctx, bool& vanished);
  [[nodiscard]] Status StartClaimed(const Context& ctx, const Operation& claimed,
                                    const Status& pending);
  // The sync round after a step whose result is `result`.
  [[nodiscard]] Status SyncRound(const Context& ctx, Status result);
  [[nodiscard]] Status CompareSnapshot(const Release& release) const;
  [[nodiscard]] Status PrepareKey(const Context& ctx, const Release& release);

  fs::FileSystem& disk_;
  clock::Clock& clock_;
};

}  // namespace vorn::orchestrator
