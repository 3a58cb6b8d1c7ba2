#pragma once
// The orchestrator's side of the control plane: signed deliveries and their verification
// (Delivery, Verify, PreparedOperation, TenantPrefix), the control plane as the runtime loop
// sees it (ControlPlane, ExecutionKeys), the HTTPS client of its API (HTTPSControl: one
// request routine and the poll, bundle, sync and secret actions), and the one-shot pairing,
// joining and heartbeat calls.
//
// Nothing of a delivery is trusted before its Ed25519 signature over the exact payload bytes
// has been checked. Every exchange is a POST of a JSON object to ORIGIN +
// "/api/orchestrators/v1/" + action, bounded to 15 seconds with the reply read through a byte
// limit; redirects are answers, never followed; a failed exchange says nothing of its cause.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/raw.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/orchestrator/records.h"
#include "scripts/sservices/projectscript/script.h"

namespace vorn::orchestrator {

/// The largest payload Verify looks at.
inline constexpr std::size_t kMaxPayloadBytes = 2 << 20;
/// The bound of every control-plane exchange, body included.
inline constexpr std::chrono::seconds kControlPlaneTimeout{15};
/// The most bytes of each reply that are read.
inline constexpr std::size_t kPollReplyBytes = 4 << 20;
inline constexpr std::size_t kSyncReplyBytes = 1 << 20;
inline constexpr std::size_t kSecretReplyBytes = 4096;
inline constexpr std::size_t kPairingReplyBytes = 1 << 20;
inline constexpr std::size_t kJoinReplyBytes = 1 << 20;
inline constexpr std::size_t kHeartbeatReplyBytes = 64 << 10;
/// The most events one sync sends.
inline constexpr std::size_t kSyncEvents = 100;
/// The shortest bearer token accepted: sent with every action but "join", and received from
/// pairing and joining.
inline constexpr std::size_t kMinTokenBytes = 32;

/// The verified content of a delivery's payload.
struct PreparedOperation {
  std::optional<projectscript::Script> Script;
  int64_t Timeout = 0;  // seconds
  std::string Project;
  std::string Target;
  std::string Group;
  std::string Server;
  std::string ID;
  std::string Kind;
  orchestrator::Release Release;

  friend bool operator==(const PreparedOperation&, const PreparedOperation&) = default;
};

/// One signed operation as the control plane sends it: the payload's exact text and the
/// Ed25519 signature of those bytes.
struct Delivery {
  json::RawMessage Payload;
  json::Bytes Signature;

  friend bool operator==(const Delivery&, const Delivery&) = default;

  /// The operation, once the signature by `preparation_key` (32 bytes) over the payload of at
  /// most kMaxPayloadBytes holds; then, in order: ErrInvalidPreparedOperation (not one object
  /// of the record, an unknown key at any depth), ErrTrailingPreparedData, ErrInvalidPreparedScript,
  /// the script's Argv error unchanged, ErrUnexpectedPreparedScript, the release's Validate
  /// error against `binding` unchanged, ErrPreparedBindingMismatch. The release's manifest is
  /// the exact text of the payload's.
  [[nodiscard]] Expected<PreparedOperation> Verify(std::string_view preparation_key,
                                                   const Binding& binding) const;
};

/// "p", the first 12 characters of `project` without its dashes and "." (the stage prefix of
/// a group server's tenant); when fewer than 12 remain, a NUL character, which no stage
/// begins with.
std::string TenantPrefix(std::string_view project);

/// Takes the bundle's bytes piece by piece as they arrive; its error ends the download.
using BundleSink = std::function<Status(std::string_view piece)>;

/// The control plane as the runtime loop uses it.
class ControlPlane {
 public:
  virtual ~ControlPlane();
  /// Streams the snapshot archive of `digest` into `sink`.
  [[nodiscard]] virtual Status Bundle(const Context& ctx, std::string_view digest,
                                      const BundleSink& sink) = 0;
  /// The deliveries waiting for this orchestrator.
  [[nodiscard]] virtual Expected<std::vector<Delivery>> Poll(const Context& ctx) = 0;
  /// Reports the unacknowledged events of `state`; the sequence the control plane confirms.
  [[nodiscard]] virtual Expected<uint64_t> Sync(const Context& ctx, const State& state) = 0;
};

/// A control plane that also hands out the execution key of a release.
class ExecutionKeys {
 public:
  virtual ~ExecutionKeys();
  [[nodiscard]] virtual Expected<std::string> Secret(const Context& ctx,
                                                     std::string_view release_id) = 0;
};

/// What the runtime loop reads and sets of a control plane besides its calls: the cancelled
/// operation ids of the last poll reply received, and the cleanup flag the next sync reports.
class PollState {
 public:
  virtual ~PollState();
  virtual const std::vector<std::string>& cancelled() const = 0;
  virtual void set_cleanup_complete(bool complete) = 0;
};

/// The control plane's HTTPS API. Used by one loop at a time: its two mutable fields are not
/// locked. The client must outlive it.
class HTTPSControl final : public ControlPlane, public ExecutionKeys, public PollState {
 public:
  /// `origin`: "https://host[:port]" with no path but "/", no user, query or fragment;
  /// `token`: the bearer token (at least 32 characters for every action but "join").
  HTTPSControl(net::HttpClient& client, std::string origin, std::string token)
      : client_(client), Origin(std::move(origin)), Token(std::move(token)) {}

  /// One POST of `body` to the action, its reply read up to `reply_bytes`. Fails with
  /// ErrInvalidHttpsProvisioning before anything is sent, ErrControlPlaneUnavailable for any
  /// failed exchange (its cause left out), "orchestrator HTTPS status %d" (kUnavailable) for
  /// any status but 200.
  [[nodiscard]] Expected<net::HttpResponse> request(const Context& ctx, std::string_view action,
                                                    const json::Value& body,
                                                    std::size_t reply_bytes);

  /// The reply's "operations"; its "cancelled" list replaces cancelled() whenever the request
  /// succeeded, also when the reply cannot be read (then with what could be).
  [[nodiscard]] Expected<std::vector<Delivery>> Poll(const Context& ctx) override;
  [[nodiscard]] Status Bundle(const Context& ctx, std::string_view digest,
                              const BundleSink& sink) override;
  /// Sends the first kSyncEvents held events, the operations they name, the active releases,
  /// the last sent event's number, the journal's sequence and the cleanup flag.
  [[nodiscard]] Expected<uint64_t> Sync(const Context& ctx, const State& state) override;
  /// Fails with ErrInvalidExecutionKey for a reply that cannot be read or a key shorter than
  /// 12 characters.
  [[nodiscard]] Expected<std::string> Secret(const Context& ctx,
                                             std::string_view release_id) override;

  /// The operation ids the last poll reply listed as cancelled.
  const std::vector<std::string>& cancelled() const override { return cancelled_; }
  /// Whether the execution cleanup of the current sync round succeeded (sent by Sync).
  void set_cleanup_complete(bool complete) override { cleanupComplete_ = complete; }

 private:
  // The request of `action` carrying `body`, or ErrInvalidHttpsProvisioning.
  [[nodiscard]] Expected<net::HttpRequest> prepare(std::string_view action,
                                                   const json::Value& body) const;

  net::HttpClient& client_;
  bool cleanupComplete_ = false;
  std::vector<std::string> cancelled_;

 public:
  const std::string Origin;
  const std::string Token;
};

/// The reply of "pair".
struct Pairing {
  std::string ID;
  orchestrator::Binding Binding;
  std::string Token;
  json::Bytes PreparationKey;
};

/// The body of "join".
struct JoinRequest {
  std::string Group;
  std::string Secret;
  std::string Name;
  json::Bytes PublicKey;
  json::RawMessage Facts;  // null when empty
};

/// The reply of "join".
struct JoinResult {
  std::string ID;
  std::string State;
  std::string Token;
  json::Bytes PreparationKey;
  GroupBinding Binding;
  std::string Fingerprint;
};

/// The reply of "heartbeat".
struct ServerStatus {
  std::string ID;
  std::string Group;
  std::string Name;
  std::string State;
};

/// Exchanges the pairing token for the machine's token and preparation key. Fails with
/// request's errors, ErrInvalidPairingResponse, the binding's Validate error, or
/// ErrIncompletePairingResponse (a token under 32 characters, a key not of 32 bytes).
[[nodiscard]] Expected<Pairing> Pair(const Context& ctx, net::HttpClient& client,
                                     std::string_view origin, std::string_view pairing_token);
/// Enrols the machine in `group` (no Authorization header). Fails with request's errors,
/// ErrInvalidJoinResponse, or ErrIncompleteJoinResponse (another server id, group or name, an
/// empty id, a short token or key). The state and fingerprint are not judged.
[[nodiscard]] Expected<JoinResult> Join(const Context& ctx, net::HttpClient& client,
                                        std::string_view origin, std::string_view group,
                                        std::string_view secret, std::string_view name,
                                        std::string_view public_key, std::string_view facts);
/// Reports a joined server's facts. Fails with request's errors or
/// ErrInvalidHeartbeatResponse.
[[nodiscard]] Expected<ServerStatus> Heartbeat(const Context& ctx, net::HttpClient& client,
                                               std::string_view origin,
                                               std::string_view server_token,
                                               std::string_view facts);

/// The JSON tables of the records above (PreparedOperation's keys as its fields name them;
/// "script", "timeout_seconds", "target", "group" and "server" left out when empty).
const json::Record<PreparedOperation>& PreparedOperationJson();
const json::Record<Delivery>& DeliveryJson();
const json::Record<Pairing>& PairingJson();
const json::Record<JoinRequest>& JoinRequestJson();
const json::Record<JoinResult>& JoinResultJson();
const json::Record<ServerStatus>& ServerStatusJson();

}  // namespace vorn::orchestrator
