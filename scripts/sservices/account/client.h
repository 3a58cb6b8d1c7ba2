#pragma once
// Client: the tool's one gateway to the account service. It bundles the service origin, the
// credential store of that origin, the HTTP client, a clock, a sink for user messages and a
// browser opener, and sends the two kinds of signed request: JSON requests to the login
// endpoints (request) and session requests to the other account APIs, each carrying a DPoP
// proof of the device key.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/record.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/account/requesters.h"
#include "scripts/sservices/account/store.h"

namespace vorn::clock {
class Clock;
}
namespace vorn::crypto {
class RandomSource;
}
namespace vorn::outside {
class Environment;
struct Outside;
}
namespace vorn::process {
class ProcessLauncher;
}

namespace vorn::account {

/// What every login-endpoint request names itself as.
inline constexpr std::string_view kUserAgent = "vorncli/account-v1";
/// The bound of a login endpoint's reply.
inline constexpr std::size_t kMaxReplyBytes = 65536;

/// The JSON reply of the login endpoints (the keys the client reads).
struct response {
  std::string Error;
  std::string SessionToken;
  std::string TokenType;
  std::string AccountID;
  std::string DeviceID;
  std::string Mode;
  std::int64_t SessionExpiresAt = 0;
  std::int64_t ServerTime = 0;
  std::string DeviceCode;
  std::string UserCode;
  std::int64_t ExpiresIn = 0;
  std::int64_t Interval = 0;
};
const json::Record<response>& ResponseJson();

/// An error reply of the service, carried by the error `remoteError` makes. Its text depends on
/// the code alone (Message).
class remoteError final : public ErrorDetail {
 public:
  remoteError(int status, std::string code) : Status(status), Code(std::move(code)) {}
  int Status;
  std::string Code;
  /// The message of the code: "Login was denied in the browser." and so on.
  std::string Message() const;
};
/// The error of a service reply of `status` with `code`; its message is remoteError::Message.
Error RemoteError(int status, std::string code);

/// The DPoP proof of a request: a compact JWS (header, claims, Ed25519 signature) over the
/// public half of `private_key` (64 bytes), the upper-cased `method`, `url` without query and
/// fragment, `access_token`'s hash as "ath" when it is not empty, `now`'s whole Unix seconds,
/// and a fresh "jti" drawn from `random`. Fails on a URL that does not parse or a key of the
/// wrong length.
[[nodiscard]] Expected<std::string> dpop(std::string_view private_key, std::string_view method,
                                         std::string_view url, std::string_view access_token,
                                         std::chrono::system_clock::time_point now,
                                         crypto::RandomSource& random);

/// Whether a failure may pass when the request is repeated: a remoteError of 429 or 500 and
/// above, a transport failure of the HTTP client, or a deadline that passed.
bool temporary(const Error& error);

/// Opens `url` in the user's browser without waiting for it: the start error only.
using BrowserOpener = std::function<Status(std::string_view url)>;
/// The platform's opener: "xdg-open" with `url` as its one argument, started detached.
[[nodiscard]] Status openBrowser(process::ProcessLauncher& launcher, std::string_view url);

class Client final : public AccountRequester,
                     public MCPRequester,
                     public RegistryRequester,
                     public WorkerControlRequester,
                     public AccountLoginChecker {
 public:
  /// `clock` is the time source when Now is unset (the outside world's: the system clock in
  /// the program).
  Client(std::string origin, account::Store store, net::HttpClient& http, clock::Clock& clock,
         crypto::RandomSource& random);

  /// The service origin without a trailing slash.
  std::string Origin;
  account::Store Store;
  /// Every request goes through it, with this client's limits (5 s for the login endpoints;
  /// the caller's context alone for session requests). Redirects are returned, never followed.
  net::HttpClient* HTTP;
  /// The time source; the clock the client was made with when null.
  clock::Clock* Now = nullptr;
  /// Where login and logout print their messages; null discards them.
  std::ostream* Output = nullptr;
  BrowserOpener OpenBrowser;
  /// Where the CI login reads VORN_CI_TOKEN; null reads nothing (the key is then missing).
  const outside::Environment* Env = nullptr;
  /// The computer's name as the device registration shows it; "Vorn CLI computer" when empty.
  std::string HostName;

  /// Signs this computer in: a fresh Ed25519 device key, then the CI login (VORN_CI_TOKEN
  /// POSTed to /ci) when `ci`, else the device authorization grant (/device, the address and
  /// code printed, the browser opened, /token polled until the user confirms or the codes
  /// expire). The reply and the service clock are checked, then the login is saved and
  /// "Logged in as ACCOUNT (MODE)." printed. The store's lock is held throughout; a failure
  /// leaves the stored login as it was.
  [[nodiscard]] Status Login(const Context& ctx, bool ci) const;
  /// Asks the service to revoke the stored session (a failure is only reported), removes the
  /// local credentials and prints "Local credentials removed."; a clear error is returned.
  [[nodiscard]] Status Logout(const Context& ctx) const;

  /// The wall-clock time of Now (or of the client's own clock).
  std::chrono::system_clock::time_point now() const;
  /// Output, or a sink that discards everything.
  std::ostream& out() const;

  /// POSTs `body` (a JSON value) to the login endpoint "/api/cli/v1" + `path`, signed with
  /// `private_key` (64 bytes) and `access_token` when not empty, and fills `reply` from the
  /// JSON answer. Errors: the transport's; remoteError "temporarily_unavailable" for 429 and
  /// 5xx; "invalid account server response from %s (HTTP %d %s): response exceeds 64 KiB" and
  /// "... expected JSON"; remoteError with the reply's code ("access_denied" when it names
  /// none) for any other status outside 2xx.
  [[nodiscard]] Status request(const Context& ctx, std::string_view path,
                               std::string_view access_token, const json::Value& body,
                               std::string_view private_key, response& reply) const;

  [[nodiscard]] Expected<net::HttpResponse> AccountRequest(
      const Context& ctx, std::string_view method, std::string_view path,
      const std::optional<RequestBody>& body, const ReplyOptions& reply = {}) const override;
  [[nodiscard]] Expected<net::HttpResponse> MCPRequest(
      const Context& ctx, std::string_view profile, std::string_view connection,
      std::string_view protocol_version, const RequestBody& body,
      const ReplyOptions& reply = {}) const override;
  [[nodiscard]] Expected<net::HttpResponse> RegistryRequest(
      const Context& ctx, std::string_view method, std::string_view path,
      const std::optional<RequestBody>& body, std::string_view content_type,
      const ReplyOptions& reply = {}) const override;
  [[nodiscard]] Expected<net::HttpResponse> WorkerControlRequest(
      const Context& ctx, std::string_view path, std::string_view worker_id,
      std::string_view lease, const ReplyOptions& reply = {}) const override;
  /// The account and device of an unexpired desktop login, checked under the store's lock.
  [[nodiscard]] Expected<std::pair<std::string, std::string>> WorkerIdentity(
      const Context& ctx) const;
  /// The end of the session of an unexpired desktop login.
  [[nodiscard]] Expected<std::chrono::system_clock::time_point> WorkerSessionExpires(
      const Context& ctx) const;
  /// The checks of AccountRequest that need no request: a readable desktop login whose
  /// session has not ended and whose key is sound. Sends nothing.
  [[nodiscard]] Status CheckAccountLogin(const Context& ctx) const override;

 private:
  [[nodiscard]] Expected<account::Login> readLogin(const Context& ctx) const;
  [[nodiscard]] Expected<account::Login> checkedAccountLogin(const Context& ctx) const;
  [[nodiscard]] Expected<net::HttpResponse> sessionRequest(
      const Context& ctx, const account::Login& login, std::string_view method, std::string_view path,
      const std::optional<RequestBody>& body, std::string_view content_type,
      std::vector<net::HttpHeader> extra, const ReplyOptions& reply) const;

  clock::Clock* clock_;
  crypto::RandomSource* random_;
};

/// The client of `origin` in build `mode` ("development" or "production"), over the outside
/// world's disk, clock, HTTP client and random source, its store below the user's
/// configuration directory. Errors: "invalid compiled CLI build mode"; "production CLI must
/// use " and the production origin; "VORN_ACCOUNT_SERVER must be an HTTPS origin"; the
/// configuration directory's.
[[nodiscard]] Expected<Client> NewClient(std::string_view origin, std::string_view mode,
                                         const outside::Outside& outside);
/// NewClient of the compiled origin and build mode, printing to standard output and opening
/// the browser with openBrowser.
[[nodiscard]] Expected<Client> NewDefault(const outside::Outside& outside);

/// The user's configuration directory as Go's os.UserConfigDir finds it on Linux:
/// $XDG_CONFIG_HOME (which must be absolute: "path in $XDG_CONFIG_HOME is relative"), else
/// $HOME/.config ("neither $XDG_CONFIG_HOME nor $HOME are defined").
[[nodiscard]] Expected<std::string> UserConfigDir(const outside::Outside& outside);

}  // namespace vorn::account
