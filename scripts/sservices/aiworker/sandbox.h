#pragma once
// Sandbox: the Docker sandbox of the worker's scripts, and here its start-up checks: the
// Engine's API version, the helper image and the runner binary (Check), the browser image's
// Chromium (checkChromiumImage) and the audit tools (CheckAudit).
//
// Every Engine call goes to `Socket` through the one HTTP client (the URL's host "docker" only
// names the Host header), 60 s each, replies read to 2 MiB. Preflight containers are named
// "vorn-preflight-KIND-OWNER" (a leftover of an earlier start is removed first), labelled
// vorn.sandbox.owner = Owner and vorn.untrusted = "1", and removed on every way out.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/sservices/aiworker/browser_config.h"

namespace vorn::fs {
class FileSystem;
}
namespace vorn::net {
class HttpClient;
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

class Sandbox {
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

  net::HttpClient* http_;
  fs::FileSystem* disk_;
  std::shared_ptr<Once> once_ = std::make_shared<Once>();
};

}  // namespace vorn::aiworker
