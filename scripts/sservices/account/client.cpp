/*
 * Sends signed HTTP requests to the account service and decides which stored login may be used for
 * them. Login endpoint calls go through request, which bounds and decodes the JSON reply. The
 * other APIs check their arguments, read the login from the store and meet in sessionRequest,
 * which hands back the HTTP answer undecoded. Both ways take a new proof from dpop for the URL
 * being sent. Failures leave here tagged with a service status or a transport mark, and temporary
 * reads those tags. NewClient checks the origin and ties the client to the outside world's parts,
 * which must outlive it.
 */
#include "scripts/sservices/account/client.h"

#include <array>
#include <cctype>
#include <span>
#include <ostream>
#include <streambuf>
#include <vector>

#include <fmt/format.h>

#include "app/types/id.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/url.h"
#include "platform/http/serve_content.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/outside/outside.h"
#include "platform/process/command.h"
#include "platform/process/detached.h"
#include "scripts/appdef/build_settings.h"

namespace vorn::account {

namespace {

constexpr auto kLoginExchangeLimit = std::chrono::seconds(5);
constexpr std::string_view kLoginPrefix = "/api/cli/v1";

// The mark the request functions put on every failure of the HTTP client itself (Go's
// url.Error), so that temporary tells a transport failure from an answer.
class TransportFailure final : public ErrorDetail {};

// Keeps the message and code of the cause, so callers see the same text and can still test the
// code; only the mark is added.
Error Transport(const Error& cause) {
  return Error::WithDetail(cause.message(), cause.code(),
                           std::make_shared<const TransportFailure>(), &cause);
}

// Accepts and drops all output while reporting success, so a stream over it never enters a failed
// state.
class NullBuffer final : public std::streambuf {
 protected:
  // not_eof turns an end-of-file argument into another value, because returning end-of-file here
  // would tell the stream that the write failed.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  // Claims all n characters as written; a smaller count would set the stream's badbit.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

bool HasAnyPrefix(std::string_view path, std::span<const std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

// No query, fragment or backslash, and nothing a server would normalise into another path.
bool PlainPath(std::string_view path) {
  // These are plain substring tests, so a name that merely contains two dots, such as
  // "/api/boards/v1/a..b", is refused too.
  return path.find_first_of("?#\\") == std::string_view::npos &&
         path.find("..") == std::string_view::npos && path.find("//") == std::string_view::npos;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: toupper has undefined behaviour for a negative char,
  // which a byte above 127 can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string B64(std::string_view bytes) {
  return crypto::Base64Encode(bytes, crypto::Base64Form::kRawUrl);
}

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  // Rounds down rather than towards zero: 1.9 s gives 1 and -0.5 s gives -1.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

Error InvalidReply(std::string_view url, int status, std::string_view problem) {
  return Error(fmt::format("invalid account server response from {} (HTTP {} {}): {}", url,
                           status, http::StatusText(status), problem),
               ErrorCode::kDataLoss);
}

// Leaves exactly one header of this name, ignoring case: setting "content-type" removes an earlier
// "Content-Type". The last call for a name therefore wins.
void SetHeader(std::vector<net::HttpHeader>& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const net::HttpHeader& h) {
    // The sizes must be compared first, since std::equal is given no end for the second name and
    // would read past it if it were shorter.
    return h.name.size() == name.size() &&
           std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  });
  headers.push_back({std::move(name), std::move(value)});
}

}  // namespace

AccountRequester::~AccountRequester() = default;
MCPRequester::~MCPRequester() = default;
RegistryRequester::~RegistryRequester() = default;
WorkerControlRequester::~WorkerControlRequester() = default;
AccountLoginChecker::~AccountLoginChecker() = default;

const json::Record<response>& ResponseJson() {
  // Built on the first call and shared afterwards; initialisation of a function's static is
  // thread-safe. A new reply key needs both a member in response and an entry here.
  static const json::Record<response> table =
      json::Fields<response>("account.response")
          .Text("error", &response::Error)
          .Text("session_token", &response::SessionToken)
          .Text("token_type", &response::TokenType)
          .Text("account_id", &response::AccountID)
          .Text("device_id", &response::DeviceID)
          .Text("mode", &response::Mode)
          .Int("session_expires_at", &response::SessionExpiresAt)
          .Int("server_time", &response::ServerTime)
          .Text("device_code", &response::DeviceCode)
          .Text("user_code", &response::UserCode)
          .Int("expires_in", &response::ExpiresIn)
          .Int("interval", &response::Interval);
  return table;
}

std::string remoteError::Message() const {
  if (Code == "access_denied") return "Login was denied in the browser.";
  if (Code == "expired_token") {
    return "The login code expired or was already used. Run vorn login again.";
  }
  if (Code == "invalid_ci_key") return "The CI key is invalid, expired or revoked.";
  if (Code == "replayed_proof" || Code == "invalid_dpop_proof") {
    return "Device verification failed. Check the system clock and sign in again.";
  }
  if (Code == "invalid_session" || Code == "session_expired") {
    return "Your CLI session expired or was revoked. Run vorn login.";
  }
  // A code without a text of its own is shown as it came: "temporarily_unavailable" gives "Account
  // service request failed: temporarily_unavailable".
  return "Account service request failed: " + Code;
}

Error RemoteError(int status, std::string code) {
  auto detail = std::make_shared<const remoteError>(status, std::move(code));
  // Sorts the status into a general error code: 429 is exhausted, 503 unavailable, 403 denied, and
  // what remains, such as 400 or 404, a failed precondition. The exact status stays in the detail,
  // where temporary looks for it.
  const ErrorCode error_code = status == 429                ? ErrorCode::kResourceExhausted
                               : status >= 500              ? ErrorCode::kUnavailable
                               : status == 401 || status == 403 ? ErrorCode::kPermissionDenied
                                                            : ErrorCode::kFailedPrecondition;
  return Error::WithDetail(detail->Message(), error_code, detail);
}

// Encodes header and claims as base64url JSON, joins them with a dot, signs that text and appends
// the signature as the third part. Method and URL are part of the signed text, so a proof fits one
// kind of request only and must be built from the values actually sent.
Expected<std::string> dpop(std::string_view private_key, std::string_view method,
                           std::string_view url, std::string_view access_token,
                           std::chrono::system_clock::time_point now,
                           crypto::RandomSource& random) {
  VORN_ASSIGN_OR_RETURN(gosem::Url parsed, gosem::ParseUrl(url), "");
  parsed.raw_query.clear();
  parsed.force_query = false;
  parsed.fragment.clear();
  parsed.raw_fragment.clear();
  // Must come before the key is split below: substr throws when its offset lies beyond the end of
  // the text.
  if (private_key.size() != crypto::kEd25519PrivateKeyBytes) {
    return FailInvalid("ed25519: bad private key length: {}", private_key.size());
  }
  // A new identifier for each proof lets the service recognise one it has already seen, so a
  // repeated request needs a new call rather than the old proof.
  const std::string jti = randomToken(random);
  json::Value jwk(json::Object{});
  jwk.Add("crv", "Ed25519");
  jwk.Add("kty", "OKP");
  // The private key is the seed followed by the public key, so skipping the seed leaves the public
  // half. The seed itself never enters the token.
  jwk.Add("x", B64(private_key.substr(crypto::kEd25519SeedBytes)));
  json::Value header(json::Object{});
  header.Add("alg", "EdDSA");
  header.Add("jwk", std::move(jwk));
  header.Add("typ", "dpop+jwt");
  json::Value claims(json::Object{});
  // Ties the proof to one access token. Login calls made before a session exists pass an empty
  // token and carry no "ath".
  if (!access_token.empty()) claims.Add("ath", hash(access_token));
  claims.Add("htm", Upper(method));
  claims.Add("htu", parsed.String());
  claims.Add("iat", UnixSeconds(now));
  claims.Add("jti", jti);
  // The signature covers this exact encoded text, so it is kept and reused in the result instead
  // of writing the JSON a second time.
  const std::string signing_input =
      B64(json::WriteCompact(header)) + "." + B64(json::WriteCompact(claims));
  VORN_ASSIGN_OR_RETURN(const std::string signature,
                        crypto::Ed25519Sign(private_key, signing_input), "");
  return signing_input + "." + B64(signature);
}

// Decides from the tags and the code, never from the message text. A 503 or a lost connection
// gives true; a 403 reply falls through all three tests and gives false.
bool temporary(const Error& error) {
  if (const remoteError* remote = error.As<remoteError>()) {
    if (remote->Status == 429 || remote->Status >= 500) return true;
  }
  if (error.As<TransportFailure>() != nullptr) return true;
  return error.HasCode(ErrorCode::kDeadlineExceeded);
}

// The store is taken over, but the HTTP client, clock and random source are only pointed to. They
// must outlive this client and any copy of it.
Client::Client(std::string origin, account::Store store, net::HttpClient& http,
               clock::Clock& clock, crypto::RandomSource& random)
    : Origin(std::move(origin)),
      Store(std::move(store)),
      HTTP(&http),
      clock_(&clock),
      random_(&random) {}

std::chrono::system_clock::time_point Client::now() const {
  return Now != nullptr ? Now->Now() : clock_->Now();
}

std::ostream& Client::out() const {
  if (Output != nullptr) return *Output;
  // The buffer is declared before the stream that points to it, so it is also destroyed after it.
  // Both are shared by all clients without an Output.
  static NullBuffer buffer;
  static std::ostream discard(&buffer);
  return discard;
}

// Writes to reply only on a 2xx answer that decodes; on every failure the caller's value stays as
// it was.
Status Client::request(const Context& ctx, std::string_view path, std::string_view access_token,
                       const json::Value& body, std::string_view private_key,
                       response& reply) const {
  net::HttpRequest req;
  req.method = "POST";
  req.url = Origin + std::string(kLoginPrefix) + std::string(path);
  req.body = json::WriteCompact(body);
  VORN_ASSIGN_OR_RETURN(const std::string proof,
                        dpop(private_key, "POST", req.url, access_token, now(), *random_), "");
  req.headers = {{"Content-Type", "application/json"},
                 {"User-Agent", std::string(kUserAgent)},
                 {"DPoP", proof}};
  if (!access_token.empty()) {
    req.headers.push_back({"Authorization", "DPoP " + std::string(access_token)});
  }
  // One byte more than allowed is requested, so a reply of exactly 65536 bytes passes while one of
  // 65537 can be recognised as too long instead of being cut unnoticed.
  req.max_body_bytes = kMaxReplyBytes + 1;
  req.limits.exchange_limit = kLoginExchangeLimit;
  Expected<net::HttpResponse> answer = HTTP->Do(ctx, req);
  if (!answer) return Fail(Transport(answer.error()));
  const int status = answer->status;
  // Comes before the body is looked at, because an overloaded service or a proxy may answer with
  // HTML. Such a 503 is then a failure that temporary accepts, not an invalid reply.
  if (status == 429 || status >= 500) return Fail(RemoteError(status, "temporarily_unavailable"));
  if (answer->body_truncated || answer->body.size() > kMaxReplyBytes) {
    return Fail(InvalidReply(req.url, status, "response exceeds 64 KiB"));
  }
  response decoded;
  Expected<json::Value> parsed = json::Parse(answer->body);
  // Applies to refusals as well: a 400 whose body is not JSON is reported as an invalid response,
  // since no error code can be read from it.
  if (!parsed || !ResponseJson().ReadInto(*parsed, decoded)) {
    return Fail(InvalidReply(req.url, status, "expected JSON"));
  }
  if (status >= 200 && status <= 299) {
    reply = std::move(decoded);
    return Ok();
  }
  // Redirects end up here too, as they are not followed. A 400 with the error "expired_token"
  // keeps that code; a reply without a code counts as "access_denied".
  return Fail(RemoteError(status, decoded.Error.empty() ? "access_denied" : decoded.Error));
}

Expected<account::Login> Client::readLogin(const Context& ctx) const {
  // Although held is not used again, it must stay: it keeps the store locked until the read below
  // is finished. The lock is released on return, so it is not held during the HTTP request that
  // follows.
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileLock> held, Store.lock(ctx), "");
  return Store.read();
}

// The gate for APIs that need a desktop login: it must be readable, of mode "user" and unexpired.
// The checks use the stored state and the local clock, without asking the service.
Expected<account::Login> Client::checkedAccountLogin(const Context& ctx) const {
  Expected<account::Login> login = readLogin(ctx);
  if (!login) {
    // The hint to log in becomes the message, and the store's own error is kept as its cause.
    return Fail(Error::WithCause("run vorn login before using account APIs", login.error(),
                                 ErrorCode::kFailedPrecondition));
  }
  if (login->state.Mode != "user") {
    return Fail("account APIs require a desktop login; vorn login --ci is not supported",
                ErrorCode::kFailedPrecondition);
  }
  // The end second itself counts as expired: a session ending at 1000 is accepted at 999 and
  // refused at 1000.
  if (UnixSeconds(now()) >= login->state.SessionExpiresAt) {
    return Fail("session expired; run vorn login", ErrorCode::kFailedPrecondition);
  }
  return login;
}

Status Client::CheckAccountLogin(const Context& ctx) const {
  VORN_ASSIGN_OR_RETURN(const account::Login login, checkedAccountLogin(ctx), "");
  // The parsed key is dropped; the call is made only to learn whether the stored text is a usable
  // key.
  VORN_TRY(parseKey(login.private_key), "");
  return Ok();
}

// The common end of all session APIs. It checks neither path, mode nor expiry, so each caller must
// do the checks its API needs first. Any HTTP status, including 404 or 500, is returned as a
// successful result; an error means that the request could not be built or sent.
Expected<net::HttpResponse> Client::sessionRequest(const Context& ctx, const account::Login& login,
                                                   std::string_view method,
                                                   std::string_view path,
                                                   const std::optional<RequestBody>& body,
                                                   std::string_view content_type,
                                                   std::vector<net::HttpHeader> extra,
                                                   const ReplyOptions& reply) const {
  VORN_ASSIGN_OR_RETURN(std::string key, parseKey(login.private_key), "");
  net::HttpRequest req;
  req.method = std::string(method);
  req.url = Origin + std::string(path);
  // A reader takes precedence over bytes, and its length is passed along with it. Without a body
  // neither field is set.
  if (body && body->reader != nullptr) {
    req.body_reader = body->reader;
    req.body_length = body->length;
  } else if (body) {
    req.body = body->bytes;
  }
  // The result is kept unopened until the key is wiped. Returning early from here on failure would
  // leave this copy of the key in memory.
  Expected<std::string> proof = dpop(key, method, req.url, login.session_token, now(), *random_);
  crypto::Wipe(std::span(key.data(), key.size()));
  if (!proof) return Fail(proof.error());
  SetHeader(req.headers, "Authorization", "DPoP " + login.session_token);
  SetHeader(req.headers, "DPoP", std::move(*proof));
  if (!content_type.empty()) SetHeader(req.headers, "Content-Type", std::string(content_type));
  // Extra headers are set last, so one with the same name replaces the header set above.
  for (net::HttpHeader& header : extra) {
    SetHeader(req.headers, std::move(header.name), std::move(header.value));
  }
  req.max_body_bytes = reply.max_body_bytes;
  req.body_sink = reply.body_sink;
  // Lifts the exchange limit, so long uploads and event streams are not cut off; only the caller's
  // context ends them.
  req.limits.no_exchange_limit = true;
  Expected<net::HttpResponse> answer = HTTP->Do(ctx, req);
  if (!answer) return Fail(Transport(answer.error()));
  return answer;
}

// Path checks run before the store is touched, so a wrong path fails the same way with or without
// a login.
Expected<net::HttpResponse> Client::AccountRequest(const Context& ctx, std::string_view method,
                                                   std::string_view path,
                                                   const std::optional<RequestBody>& body,
                                                   const ReplyOptions& reply) const {
  // The closing slash is part of each prefix: "/api/boards/v1/7" passes, while "/api/boards/v1"
  // and "/api/boards/v10/7" do not.
  static constexpr std::array<std::string_view, 6> kPrefixes = {
      "/api/mcp/v1/",     "/api/boards/v1/",       "/api/agents/v1/boards/",
      "/api/workers/v1/", "/api/audit-workers/v1/", "/api/ci/v1/workers/"};
  if (!HasAnyPrefix(path, kPrefixes) || !PlainPath(path)) {
    return FailInvalid("invalid account API path");
  }
  VORN_ASSIGN_OR_RETURN(const account::Login login, checkedAccountLogin(ctx), "");
  // The JSON type is also the default when there is no body at all, so a plain GET carries it too.
  const std::string content_type =
      body && !body->content_type.empty() ? body->content_type : "application/json";
  return sessionRequest(ctx, login, method, path, body, content_type, {}, reply);
}

Expected<net::HttpResponse> Client::MCPRequest(const Context& ctx, std::string_view profile,
                                               std::string_view connection,
                                               std::string_view protocol_version,
                                               const RequestBody& body,
                                               const ReplyOptions& reply) const {
  // The profile becomes part of the path below, which is not tested by PlainPath; this fixed list
  // is what keeps other text out of it.
  if (profile != "projects" && profile != "execution" && profile != "admin" && profile != "all") {
    return FailInvalid("invalid MCP profile");
  }
  // The four written forms of a UUID; the text itself is sent as given.
  if (!types::ID::Parse(connection)) return FailInvalid("invalid MCP connection ID");
  std::vector<net::HttpHeader> extra = {{"Accept", "application/json, text/event-stream"},
                                        {"X-Vorn-MCP-Connection", std::string(connection)}};
  // With an empty version the header is left out rather than sent empty.
  if (!protocol_version.empty()) {
    extra.push_back({"MCP-Protocol-Version", std::string(protocol_version)});
  }
  VORN_ASSIGN_OR_RETURN(const account::Login login, checkedAccountLogin(ctx), "");
  const std::string content_type =
      body.content_type.empty() ? "application/json" : body.content_type;
  return sessionRequest(ctx, login, "POST", "/api/mcp/v1/" + std::string(profile), body,
                        content_type, std::move(extra), reply);
}

Expected<net::HttpResponse> Client::RegistryRequest(const Context& ctx, std::string_view method,
                                                    std::string_view path,
                                                    const std::optional<RequestBody>& body,
                                                    std::string_view content_type,
                                                    const ReplyOptions& reply) const {
  // Beyond "?" and "#", a backslash, ".." and "//" are refused as well: a CI login may use
  // the registry, and such a path could reach other APIs once the server normalises it.
  if (!path.starts_with("/api/templates/v1/") || !PlainPath(path)) {
    return FailInvalid("invalid registry path");
  }
  // Uses readLogin directly, with no test of mode or expiry: CI logins are admitted, and an ended
  // session is left for the service to answer.
  VORN_ASSIGN_OR_RETURN(const account::Login login, readLogin(ctx), "");
  return sessionRequest(ctx, login, method, path, body, content_type, {}, reply);
}

// Makes the same three checks as checkedAccountLogin, but with messages that speak of workers. A
// change to the rules for a valid desktop login has to be made in both.
Expected<std::pair<std::string, std::string>> Client::WorkerIdentity(const Context& ctx) const {
  Expected<account::Login> login = readLogin(ctx);
  if (!login) {
    return Fail(Error::WithCause("run vorn login before starting a worker", login.error(),
                                 ErrorCode::kFailedPrecondition));
  }
  if (login->state.Mode != "user") {
    return Fail("worker requires a desktop login", ErrorCode::kFailedPrecondition);
  }
  if (UnixSeconds(now()) >= login->state.SessionExpiresAt) {
    return Fail("session expired; run vorn login", ErrorCode::kFailedPrecondition);
  }
  return std::pair(login->state.AccountID, login->state.DeviceID);
}

Expected<std::chrono::system_clock::time_point> Client::WorkerSessionExpires(
    const Context& ctx) const {
  // Called for its checks alone; the pair it returns is dropped, as the expiry is not part of it.
  VORN_TRY(WorkerIdentity(ctx), "");
  VORN_ASSIGN_OR_RETURN(const account::Login login, readLogin(ctx), "");
  return std::chrono::system_clock::time_point(
      std::chrono::seconds(login.state.SessionExpiresAt));
}

Expected<net::HttpResponse> Client::WorkerControlRequest(const Context& ctx,
                                                         std::string_view path,
                                                         std::string_view worker_id,
                                                         std::string_view lease,
                                                         const ReplyOptions& reply) const {
  // Narrower than the prefix in AccountRequest: "/api/workers/v1/runs/42/control" passes, other
  // worker paths do not.
  if (!path.starts_with("/api/workers/v1/runs/") || !path.ends_with("/control") ||
      !PlainPath(path)) {
    return FailInvalid("invalid worker control path");
  }
  VORN_TRY(WorkerIdentity(ctx), "");
  VORN_ASSIGN_OR_RETURN(const account::Login login, readLogin(ctx), "");
  // The worker is named in headers, not in the path or a body; the request is always a GET without
  // one.
  return sessionRequest(ctx, login, "GET", path, std::nullopt, "application/json",
                        {{"X-Worker-ID", std::string(worker_id)},
                         {"X-Worker-Lease", std::string(lease)}},
                        reply);
}

Expected<std::string> UserConfigDir(const outside::Outside& outside) {
  const std::optional<std::string> xdg = outside.env.Lookup("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset and falls through to HOME, while a relative one is an
  // error and does not.
  if (xdg && !xdg->empty()) {
    if (!xdg->starts_with("/")) return FailInvalid("path in $XDG_CONFIG_HOME is relative");
    return *xdg;
  }
  const std::optional<std::string> home = outside.env.Lookup("HOME");
  if (!home || home->empty()) {
    return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined", ErrorCode::kFailedPrecondition);
  }
  // HOME may be relative here: "me" gives "me/.config", which NewClient then makes absolute.
  return *home + "/.config";
}

Expected<Client> NewClient(std::string_view origin, std::string_view mode,
                           const outside::Outside& outside) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  if (mode != "development" && mode != "production") {
    return FailInvalid("invalid compiled CLI build mode");
  }
  if (mode == "production" && origin != appdef::kProductionAccountOrigin) {
    return FailInvalid("production CLI must use {}", appdef::kProductionAccountOrigin);
  }
  Expected<gosem::Url> url = gosem::ParseUrl(origin);
  // Accepts only scheme, host and optional port. The parse result is tested first, so an
  // unparsable origin gets the same message as an unsuitable one.
  const bool acceptable = [&] {
    if (!url || url->user || url->host.empty() || !url->opaque.empty() || !url->path.empty() ||
        !url->raw_query.empty() || url->force_query || !url->fragment.empty() ||
        origin.find('#') != std::string_view::npos) {
      return false;
    }
    if (url->scheme == "https") return true;
    const std::string host = url->Hostname();
    return url->scheme == "http" && (host == "localhost" || host == "127.0.0.1");
  }();
  if (!acceptable) return FailInvalid("VORN_ACCOUNT_SERVER must be an HTTPS origin");
  VORN_ASSIGN_OR_RETURN(std::string config, UserConfigDir(outside), "");
  if (!config.starts_with("/")) {
    VORN_ASSIGN_OR_RETURN(config, fs::Abs(config), "");
  }
  // The directory name comes from the origin, so logins for a local development server and for
  // production are stored apart. Changing how it is formed would make existing logins unfindable.
  std::string dir = gosem::Join({config, "vorncli", "account", hash(origin)});
  Client client(std::string(origin), account::Store(outside.disk, outside.clock, std::move(dir)),
                outside.http, outside.clock, outside.random);
  // Output and OpenBrowser stay unset here, so a client straight from NewClient prints nothing;
  // NewDefault fills in both.
  client.Env = &outside.env;
  client.HostName = outside.host_name();
  return client;
}

Status openBrowser(process::ProcessLauncher& launcher, std::string_view url) {
  return process::StartDetached(
      launcher, process::Command{.program = "xdg-open", .args = {std::string(url)}});
}

Expected<Client> NewDefault(const outside::Outside& outside) {
  VORN_ASSIGN_OR_RETURN(Client client,
                        NewClient(appdef::kAccountServerOrigin, appdef::kBuildMode, outside), "");
  client.Output = &outside.out;
  // The function stored below outlives this call and refers to the launcher itself, not to a copy.
  // The launcher must therefore live as long as the client.
  process::ProcessLauncher& launcher = outside.launcher;
  client.OpenBrowser = [&launcher](std::string_view url) { return openBrowser(launcher, url); };
  return client;
}

}  // namespace vorn::account
