#pragma once
// FakeAccountService: the account service as tests meet it, on a loopback FakeHttpsServer
// (HTTPS with a certificate the test's client trusts, or plain HTTP). It checks every DPoP
// proof and every session the way the service does, answers the login endpoints from scripts,
// and answers other paths from routes that later tests add; it records every request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/testing/fake_https_server.h"
#include "scripts/sservices/account/store.h"

namespace vorn::account::testing {

using net::testing::FakeReply;
using net::testing::FakeRequest;

/// What a verified proof says.
struct VerifiedProof {
  /// The 32-byte public key of the proof's jwk.
  std::string public_key;
  std::string htm;
  std::string htu;
  std::int64_t iat = 0;
  std::string jti;
  /// Empty when the proof has none.
  std::string ath;
};

/// Checks a DPoP proof as the service does: three base64url parts; a header with typ
/// "dpop+jwt", alg "EdDSA" and an OKP Ed25519 jwk; a signature of that key over the first two
/// parts; htm equal to `method`, htu equal to `url`, iat within 60 s of `now`. Fails with a
/// message naming what is wrong.
[[nodiscard]] Expected<VerifiedProof> VerifyProof(std::string_view proof, std::string_view method,
                                                  std::string_view url,
                                                  std::chrono::system_clock::time_point now);

/// The session a request was authorised by.
struct SessionInfo {
  std::string token;
  std::string account_id;
  std::string device_id;
  std::string mode;
};

class FakeAccountService {
 public:
  using SessionHandler = std::function<FakeReply(const FakeRequest&, const SessionInfo&)>;

  /// Listens on loopback on `port` (the kernel's choice when 0).
  [[nodiscard]] static Expected<std::unique_ptr<FakeAccountService>> Start(
      net::testing::Scheme scheme = net::testing::Scheme::kHttps, uint16_t port = 0);
  ~FakeAccountService();

  /// "https://127.0.0.1:PORT" (or "http://…").
  std::string Origin() const;
  const std::string& certificate_pem() const;
  net::testing::FakeHttpsServer& server() { return *server_; }

  /// The service's clock for the iat check; the system clock by default.
  void set_now(std::function<std::chrono::system_clock::time_point()> now);

  /// Registers a new device and a session of `mode` ("user" or "ci") ending at Unix second
  /// `expires`, and writes a login for it into `store` (which the caller has locked or owns
  /// alone). Returns the session token.
  [[nodiscard]] Expected<std::string> SignIn(const Store& store, std::string_view mode,
                                             std::int64_t expires);
  /// The session of `token` is refused from now on.
  void Revoke(std::string_view token);

  /// Answers the login endpoint "/api/cli/v1" + `endpoint` ("/device", "/token", "/ci",
  /// "/logout") with `replies` in turn (the last one repeated), once the request's proof
  /// passes. A 200 reply with a session_token and a device_id issues that session, bound to
  /// the proof's key, so that later session requests of the login pass.
  void ScriptLogin(std::string_view endpoint, std::vector<FakeReply> replies);
  /// Answers requests whose target is `target` with `handler` once their proof and session
  /// pass; a refused one gets a 401 JSON reply with "invalid_dpop_proof", "replayed_proof"
  /// or "invalid_session".
  void RouteSession(std::string target, SessionHandler handler);

  /// Answers the MCP API of `profile` ("/api/mcp/v1/" + profile) once the proof and session
  /// pass: each request takes the next of `replies` (the last one repeated). A test that
  /// must decide when a reply leaves routes the path with RouteSession instead.
  void ScriptMCP(std::string_view profile, std::vector<FakeReply> replies);

  /// Every request received so far, in order.
  std::vector<FakeRequest> requests() const;

 private:
  struct Device {
    std::string public_key;
    std::string account_id;
  };
  struct Session {
    std::string device_id;
    std::string account_id;
    std::string mode;
    std::int64_t expires = 0;
    bool revoked = false;
  };

  explicit FakeAccountService(std::unique_ptr<net::testing::FakeHttpsServer> server);
  // The proof's verdict: the verified proof, or the reply that refuses the request.
  std::variant<VerifiedProof, FakeReply> checkProof(const FakeRequest& request);
  std::variant<SessionInfo, FakeReply> checkSession(const FakeRequest& request);
  // Registers the session a scripted login reply hands out, bound to the key of the request's
  // proof, as the service binds it. Holds mu_.
  void issue(std::string_view reply, const std::string& public_key);

  std::unique_ptr<net::testing::FakeHttpsServer> server_;
  mutable std::mutex mu_;
  std::function<std::chrono::system_clock::time_point()> now_;  // guarded by mu_
  std::set<std::string, std::less<>> seen_jti_;                  // guarded by mu_
  std::map<std::string, Device, std::less<>> devices_;           // guarded by mu_
  std::map<std::string, Session, std::less<>> sessions_;         // guarded by mu_
  int next_id_ = 1;                                              // guarded by mu_
};

}  // namespace vorn::account::testing
