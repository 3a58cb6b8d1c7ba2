#pragma once
// Sandbox: the Docker sandbox of the worker's scripts. Its start-up checks: the Engine's API
// version, the helper image and the runner binary (Check), the browser image's Chromium
// (checkChromiumImage) and the audit tools (CheckAudit). As the worker's script runner it runs
// every tool command of a run inside Docker (RunScript), prepares a checkout's module sources
// on the host (Prepare), keeps each checkout's volumes until its run lets them go
// (ReleaseSources), removes trees that sandbox users wrote (RemoveDirectory) and what an
// earlier life of the worker left (RemoveStale, removeAuditStale).
//
// One script is one set of its own: the networks vorn-sbx-HEX-agent (internal) and
// vorn-sbx-HEX-egress, the egress proxy (worker:ai:egress) on both, the Docker API filter
// (worker:ai:dockerfilter) and the runner container (vorn --untrusted COMMAND ARGS) on the
// agent network only, HEX 12 random hexadecimal digits. The sidecars are the runner binary
// mounted read-only as the helper image's entry point. Every container runs as User, with
// every capability dropped, no new privileges and PidsLimit processes. The checkout's
// volumes are local volumes bound to host paths (the checkout, its module cache
// <CacheDir>/<Owner>/.module-cache/KEY and each editable module .vorn/modules/ALIAS), made on
// first use and kept per checkout (its anchor), KEY the first 12 hexadecimal digits of the
// SHA-256 of the checkout's path. Everything is labelled vorn.untrusted = "1" and
// vorn.sandbox.owner = Owner, the containers and networks also vorn.runner = HEX.
// Removals that fail are queued and retried by Worker::cleanupLoop.
//
// Every Engine call goes to `Socket` through the one HTTP client (the URL's host "docker" only
// names the Host header), 60 s each, replies read to 2 MiB. Preflight containers are named
// "vorn-preflight-KIND-OWNER" (a leftover of an earlier start is removed first), labelled
// vorn.sandbox.owner = Owner and vorn.untrusted = "1", and removed on every way out.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/sservices/aiworker/browser_config.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::crypto {
class RandomSource;
}
namespace vorn::fs {
class FileSystem;
}
namespace vorn::net {
class HttpClient;
}
namespace vorn::outside {
struct Outside;
}

namespace vorn::aiworker {

/// The oldest Engine API the sandbox works with.
inline constexpr std::string_view kMinDockerAPIVersion = "1.45";
/// What one Engine call may take and read.
inline constexpr std::chrono::seconds kEngineCallLimit{60};
inline constexpr std::size_t kEngineReplyBytes = 2 << 20;
/// How long one preflight container may run.
inline constexpr std::chrono::minutes kPreflightRunLimit{2};
/// What the browser check script prints when Chromium started with its sandbox.
inline constexpr std::string_view kChromiumReady = "Chromium sandbox ready";
/// What the runner binary prints for `worker:ai:egress --audit-check`.
inline constexpr std::string_view kAuditProtocol = "vorn-audit-proxy-v1";
/// The labels of everything the sandbox creates.
inline constexpr std::string_view kSandboxOwnerLabel = "vorn.sandbox.owner";
inline constexpr std::string_view kUntrustedLabel = "vorn.untrusted";
inline constexpr std::string_view kRunnerLabel = "vorn.runner";
/// The label of what the website audits create.
inline constexpr std::string_view kAuditOwnerLabel = "vorn.audit.owner";
/// What a teardown, a source release and the removals of one clean-up pass may take.
inline constexpr std::chrono::seconds kSandboxCleanupLimit{60};
/// What Prepare may take.
inline constexpr std::chrono::minutes kPrepareLimit{5};
/// The pause of Worker::cleanupLoop between its passes.
inline constexpr std::chrono::seconds kCleanupInterval{30};
/// Where the runner container sees the checkout, and the module directory below it.
inline constexpr std::string_view kSandboxCheckout = "/checkout";
inline constexpr std::string_view kSandboxModules = "/checkout/.vorn/modules";
/// The sidecars' addresses on the agent network.
inline constexpr std::string_view kEgressProxyURL = "http://egress.vorn.internal:3128";
inline constexpr std::string_view kDockerHost = "tcp://docker.vorn.internal:2375";

class Sandbox final : public ScriptRunner,
                      public StaleRemover,
                      public AuditStaleRemover,
                      public SourceReleaser,
                      public DirectoryRemover,
                      public SourcePreparer {
 public:
  /// `http` and `disk` (the whole disk) must outlive the sandbox.
  Sandbox(net::HttpClient& http, fs::FileSystem& disk) : http_(&http), disk_(&disk) {}

  /// The runner binary, the running program, the worker root, the Docker socket, the image
  /// registries and the worker id.
  std::string Binary;
  std::string HostVorn;
  std::string CacheDir;
  std::string Socket;
  std::vector<std::string> Registries;
  std::string Owner;
  /// The digest-pinned Docker command-line helper image.
  std::string HelperImage;
  /// The user every sandbox container runs as, and the processes each may have.
  std::string User = "65532";
  std::int64_t PidsLimit = 1024;
  /// The source of the names' random digits; null: the system's.
  crypto::RandomSource* Random = nullptr;
  /// The world of Prepare's module synchronisation and Git; Prepare fails without one.
  const outside::Outside* World = nullptr;

  /// Runs `run.Command` (which must be an untrusted command, else "command %q is not allowed
  /// in the sandbox" before the Engine is asked anything) with `run.Args` in a sandbox of its
  /// own over the checkout `run.Dir` (read-only with `run.ReadOnly`; its editable modules
  /// `run.WritableModules`): the networks and sidecars are made and the sidecars started
  /// before the runner; the runner's log is followed into `run.Stdout` and `run.Stderr`
  /// (either may be null) and its wait status is the result. On every way out the runner,
  /// the sidecars and the networks are removed on a detached context of 60 s, the runner
  /// killed first when the context ended; the checkout's volumes stay. Credentials are never
  /// given to a container.
  [[nodiscard]] Expected<int> RunScript(const Context& ctx, const ScriptRun& run) override;

  /// Within 5 minutes: synchronises the modules that `run.Dir` declares on the host with the
  /// task credentials `run.auth` into the checkout's module cache (progress to `run.Stdout`,
  /// warnings to `run.Stderr`), then for each declared module in the cache that is neither
  /// writable nor managed places a copy at .vorn/modules/NAME of the checkout: a Git copy is
  /// first checked out at `(*run.ModuleSources)[NAME]` when that is set (40 or 64 hexadecimal
  /// digits, else "invalid module snapshot"; a failed checkout "module %s snapshot
  /// unavailable: %w"), its HEAD recorded in ModuleSources; the tree is copied without
  /// following links; a destination that is a link or no directory is "unsafe module
  /// destination: %s", another one is replaced. The checkout's volumes are anchored. The
  /// first error is the result.
  [[nodiscard]] Status Prepare(const Context& ctx, ScriptRun& run) override;

  /// Forgets the anchor of the checkout `dir` and removes its volumes within 60 s on a
  /// context of its own; a checkout without an anchor is left alone.
  void ReleaseSources(std::string_view dir) override;

  /// Removes the tree `dir` (absolute, not "/") in a helper container that runs as root with
  /// the parent directory mounted; succeeds only when the tree is gone afterwards.
  [[nodiscard]] Status RemoveDirectory(const Context& ctx, std::string_view dir) override;

  /// Removes the containers (stopped ones too), networks and volumes labelled
  /// vorn.sandbox.owner = Owner; each is tried, the first failure is the result.
  [[nodiscard]] Status RemoveStale(const Context& ctx) override;
  /// As RemoveStale, for the containers and networks labelled vorn.audit.owner = Owner.
  [[nodiscard]] Status removeAuditStale(const Context& ctx) override;

  /// One pass over the queued removals: each is tried again; those that fail stay queued and
  /// their errors are the result, in order.
  std::vector<Error> retryRemovals(const Context& ctx);
  /// The removals queued now.
  std::size_t pendingRemovals() const;

  StaleRemover* staleRemover() override { return this; }
  AuditStaleRemover* auditStaleRemover() override { return this; }
  SourceReleaser* sourceReleaser() override { return this; }
  DirectoryRemover* directoryRemover() override { return this; }
  SourcePreparer* sourcePreparer() override { return this; }

  /// Once per sandbox, the first result kept and returned on every call: the Engine's
  /// ApiVersion must be 1.45 or newer ("Docker API version V is older than 1.45; update
  /// Docker"); the helper image is inspected, or pulled when the Engine has none (an error
  /// line of the pull fails it); `Binary` must be a regular file ("runner binary PATH is not
  /// a regular file"). Engine failures name the call.
  [[nodiscard]] Status Check(const Context& ctx);

  /// For an enabled `browser`, runs `script` with Node.js ("node -e SCRIPT") in a locked-down
  /// container of its image: no network, every capability dropped, no new privileges, a
  /// read-only root with a tmpfs at /tmp, and the configuration's CPUs, memory, processes
  /// and shared memory. Success needs exit status 0 and kChromiumReady in the output; else
  /// "browser preflight: CAUSE; verify the image and unprivileged user namespaces on the
  /// Docker host". A disabled browser asks nothing.
  [[nodiscard]] Status checkChromiumImage(const Context& ctx, std::string_view script,
                                          const BrowserConfig& browser);

  /// The runner binary, mounted read-only in a helper container, must print kAuditProtocol
  /// for `worker:ai:egress --audit-check` ("audit preflight: ..."), and the scanner image
  /// must pass checkChromiumImage with `script` and the default browser resources.
  [[nodiscard]] Status CheckAudit(const Context& ctx, std::string_view scanner_image,
                                  std::string_view script);

 private:
  struct Once {
    std::mutex mu;
    std::optional<Status> result;  // guarded by mu
  };
  [[nodiscard]] Status RunCheck(const Context& ctx);
  [[nodiscard]] Status EnsureHelperImage(const Context& ctx);
  // Runs one preflight container of `kind` from `body` (a create body without labels) to its
  // end and returns its exit status and output; the container goes on every way out.
  struct Ran {
    int exit_code = 0;
    std::string output;
  };
  [[nodiscard]] Expected<Ran> RunPreflight(const Context& ctx, std::string_view kind,
                                           std::string body_json);

  // The volumes of one checkout.
  struct Anchor {
    std::string key;
    std::string checkout_volume;
    std::string modules_volume;
    std::string module_cache;                            // the host directory
    std::map<std::string, std::string> module_volumes;  // editable alias to volume
  };
  // A removal to try again: what ("container", "network", "volume") and its name.
  struct Removal {
    std::string kind;
    std::string name;
  };
  struct State {
    mutable std::mutex mu;
    std::map<std::string, Anchor> anchors;  // by cleaned checkout path; guarded by mu
    std::vector<Removal> pending;           // guarded by mu
  };
  // The anchor of the checkout with the volumes of `writable` made; made on first use.
  [[nodiscard]] Expected<Anchor> EnsureAnchor(const Context& ctx, std::string_view dir,
                                              const std::vector<std::string>& writable);
  [[nodiscard]] Status Remove(const Context& ctx, const Removal& removal) const;
  // Remove, a failure queued (and returned).
  Status RemoveOrQueue(const Context& ctx, const Removal& removal);
  // Removes what carries `label` = Owner, of the kinds named.
  [[nodiscard]] Status RemoveLabelled(const Context& ctx, std::string_view label,
                                      bool with_volumes);
  std::string RandomHex() const;
  [[nodiscard]] Status SyncModules(const Context& ctx, ScriptRun& run, const Anchor& anchor);

  net::HttpClient* http_;
  fs::FileSystem* disk_;
  std::shared_ptr<Once> once_ = std::make_shared<Once>();
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vorn::aiworker
