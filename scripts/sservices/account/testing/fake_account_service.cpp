/*
 * Verifies DPoP proofs and answers the routes of a fake account service from scripted replies and
 * handlers. A login request passes checkProof and then takes the next scripted reply, and a 200
 * reply may register a session through issue. A session request passes checkProof inside
 * checkSession, which ties token, device and proof key together before a handler runs. Devices,
 * sessions, used proof ids, the clock and the scripted queues are shared between the routes and
 * the test's own calls under mu_, which is not recursive, so it is released before another method
 * that locks it is called.
 */
#include "scripts/sservices/account/testing/fake_account_service.h"

#include <deque>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace vorn::account::testing {

namespace {

// The bound counts in both directions and is inclusive: at second 1000 an iat of 940 or 1060
// passes, while 939 or 1061 fails.
constexpr std::int64_t kMaxSkewSeconds = 60;

Expected<std::string> Decode(std::string_view part) {
  return crypto::Base64Decode(part, crypto::Base64Form::kRawUrl);
}

// A missing member and one that is not a string both come back as "", so callers can compare the
// result directly: an absent typ fails the comparison, and an absent ath cannot equal a token's
// hash.
std::string TextOf(const json::Value& object, std::string_view key) {
  const json::Value* member = object.Find(key);
  if (member == nullptr || !member->is_string()) return "";
  return std::string(*member->IfString());
}

FakeReply Refuse(std::string_view code) {
  FakeReply reply;
  reply.status = 401;
  reply.headers = {{"Content-Type", "application/json"}};
  json::Value body(json::Object{});
  body.Add("error", code);
  reply.body = json::WriteCompact(body);
  return reply;
}

// Rounds down, also before the epoch, so half a second before it is -1 and not 0.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

Expected<VerifiedProof> VerifyProof(std::string_view proof, std::string_view method,
                                    std::string_view url,
                                    std::chrono::system_clock::time_point now) {
  // The parts are views into `proof`, which must stay alive while they are used. An empty part
  // still counts, so "a..b" has three parts and fails later, not here.
  const std::vector<std::string_view> parts = gosem::SplitString(proof, ".");
  if (parts.size() != 3) return FailInvalid("proof has {} parts", parts.size());
  VORN_ASSIGN_OR_RETURN(const std::string header_text, Decode(parts[0]), "proof header");
  VORN_ASSIGN_OR_RETURN(const std::string claims_text, Decode(parts[1]), "proof claims");
  VORN_ASSIGN_OR_RETURN(const std::string signature, Decode(parts[2]), "proof signature");
  VORN_ASSIGN_OR_RETURN(const json::Value header, json::Parse(header_text), "proof header");
  VORN_ASSIGN_OR_RETURN(const json::Value claims, json::Parse(claims_text), "proof claims");
  if (TextOf(header, "typ") != "dpop+jwt") return FailInvalid("proof typ is not dpop+jwt");
  if (TextOf(header, "alg") != "EdDSA") return FailInvalid("proof alg is not EdDSA");
  const json::Value* jwk = header.Find("jwk");
  if (jwk == nullptr || TextOf(*jwk, "kty") != "OKP" || TextOf(*jwk, "crv") != "Ed25519") {
    return FailInvalid("proof jwk is not an Ed25519 key");
  }
  VORN_ASSIGN_OR_RETURN(const std::string public_key, Decode(TextOf(*jwk, "x")), "proof jwk");
  if (public_key.size() != crypto::kEd25519PublicKeyBytes) {
    return FailInvalid("proof jwk x is not 32 bytes");
  }
  // The signature covers the encoded parts exactly as received. Encoding the decoded JSON again
  // could give other bytes and refuse a good proof.
  const std::string signed_text = std::string(parts[0]) + "." + std::string(parts[1]);
  // This shows that the sender holds the key named in the proof itself, not that the key belongs
  // to a known device; checkSession makes that second check.
  if (!crypto::Ed25519Verify(public_key, signed_text, signature)) {
    return FailInvalid("proof signature does not verify");
  }
  VerifiedProof verified{.public_key = public_key,
                         .htm = TextOf(claims, "htm"),
                         .htu = TextOf(claims, "htu"),
                         .jti = TextOf(claims, "jti"),
                         .ath = TextOf(claims, "ath")};
  const json::Value* iat = claims.Find("iat");
  if (iat == nullptr || !iat->is_number()) return FailInvalid("proof has no iat");
  VORN_ASSIGN_OR_RETURN(verified.iat, iat->AsInt64(), "proof iat");
  if (verified.htm != method) return FailInvalid("proof htm {} is not {}", verified.htm, method);
  if (verified.htu != url) return FailInvalid("proof htu {} is not {}", verified.htu, url);
  // Positive when the proof is older than `now`, negative when it is dated ahead of it.
  const std::int64_t skew = UnixSeconds(now) - verified.iat;
  if (skew > kMaxSkewSeconds || skew < -kMaxSkewSeconds) {
    return FailInvalid("proof iat is {} s away", skew);
  }
  if (verified.jti.empty()) return FailInvalid("proof has no jti");
  return verified;
}

FakeAccountService::FakeAccountService(std::unique_ptr<net::testing::FakeHttpsServer> server)
    : server_(std::move(server)), now_([] { return std::chrono::system_clock::now(); }) {}

FakeAccountService::~FakeAccountService() = default;

Expected<std::unique_ptr<FakeAccountService>> FakeAccountService::Start(
    net::testing::Scheme scheme, uint16_t port) {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<net::testing::FakeHttpsServer> server,
                        net::testing::FakeHttpsServer::Start(scheme, port), "");
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<FakeAccountService>(new FakeAccountService(std::move(server)));
}

std::string FakeAccountService::Origin() const { return server_->Url(""); }

const std::string& FakeAccountService::certificate_pem() const {
  return server_->certificate_pem();
}

void FakeAccountService::set_now(std::function<std::chrono::system_clock::time_point()> now) {
  std::scoped_lock lock(mu_);
  now_ = std::move(now);
}

std::variant<VerifiedProof, FakeReply> FakeAccountService::checkProof(
    const FakeRequest& request) {
  // The query is left out of the URL that htu is compared with: "/a/b?x=1" becomes "/a/b". Without
  // a '?' find gives npos and substr keeps the whole target.
  const std::string target = request.target.substr(0, request.target.find('?'));
  std::chrono::system_clock::time_point now;
  {
    // The lock covers just the clock call, so the signature check runs without holding up other
    // requests. A clock given to set_now runs under mu_ and must not call back into methods that
    // lock it.
    std::scoped_lock lock(mu_);
    now = now_();
  }
  Expected<VerifiedProof> verified =
      VerifyProof(request.Header("DPoP"), request.method, Origin() + target, now);
  if (!verified) return Refuse("invalid_dpop_proof");
  std::scoped_lock lock(mu_);
  // The id is recorded after the proof has passed, so a refused proof does not use up its jti.
  // Lookup and insertion are one step under the lock: of two requests with the same proof, one
  // gets through. Login and session routes share the set.
  if (!seen_jti_.insert(verified->jti).second) return Refuse("replayed_proof");
  return std::move(*verified);
}

std::variant<SessionInfo, FakeReply> FakeAccountService::checkSession(
    const FakeRequest& request) {
  // The proof comes first, so a request with both a bad proof and a bad token is told about the
  // proof. A good proof is used up even when the session is then refused.
  std::variant<VerifiedProof, FakeReply> proof = checkProof(request);
  if (FakeReply* refused = std::get_if<FakeReply>(&proof)) return std::move(*refused);
  const VerifiedProof& verified = std::get<VerifiedProof>(proof);
  const std::string authorization = request.Header("Authorization");
  if (!authorization.starts_with("DPoP ")) return Refuse("invalid_session");
  // Skips the five characters of "DPoP ", whose spelling starts_with has matched case-sensitively.
  const std::string token = authorization.substr(5);
  std::scoped_lock lock(mu_);
  const auto session = sessions_.find(token);
  // A session ending at second 1000 is accepted at 999 and refused at 1000. The ath comparison
  // ties the proof to this token, so a proof made for another token does not pass.
  if (session == sessions_.end() || session->second.revoked ||
      UnixSeconds(now_()) >= session->second.expires || verified.ath != hash(token)) {
    return Refuse("invalid_session");
  }
  const auto device = devices_.find(session->second.device_id);
  // The key that signed the proof must be the one registered for the session's device; a stolen
  // token with a fresh key of its own fails here.
  if (device == devices_.end() ||
      !crypto::EqualConstantTime(device->second.public_key, verified.public_key)) {
    return Refuse("invalid_session");
  }
  return SessionInfo{.token = token,
                     .account_id = session->second.account_id,
                     .device_id = session->second.device_id,
                     .mode = session->second.mode};
}

Expected<std::string> FakeAccountService::SignIn(const Store& store, std::string_view mode,
                                                 std::int64_t expires) {
  crypto::SystemRandom random;
  const crypto::Ed25519KeyPair pair = crypto::Ed25519Generate(random);
  // The store gets just the seed, the leading bytes of the private key, from which the pair can be
  // derived again.
  const std::string seed = pair.private_key.substr(0, crypto::kEd25519SeedBytes);
  const std::string token = randomToken(random);
  State state;
  {
    std::scoped_lock lock(mu_);
    // Account and device share one number, so the first sign-in gives "account-1" and "device-1".
    const int id = next_id_++;
    state.AccountID = "account-" + std::to_string(id);
    state.DeviceID = "device-" + std::to_string(id);
    devices_[state.DeviceID] = Device{.public_key = pair.public_key,
                                      .account_id = state.AccountID};
    sessions_[token] = Session{.device_id = state.DeviceID,
                               .account_id = state.AccountID,
                               .mode = std::string(mode),
                               .expires = expires};
    state.LastSeen = UnixSeconds(now_());
  }
  state.Mode = std::string(mode);
  state.SessionExpiresAt = expires;
  // Saved after mu_ is released, so file work does not block requests. If saving fails, the error
  // is returned but the device and session stay registered.
  VORN_TRY(store.save(state, crypto::Base64Encode(seed, crypto::Base64Form::kRawUrl), token), "");
  return token;
}

void FakeAccountService::Revoke(std::string_view token) {
  std::scoped_lock lock(mu_);
  const auto session = sessions_.find(token);
  // An unknown token is ignored. The entry stays in the map with its mark, and checkSession reads
  // the mark on the next request.
  if (session != sessions_.end()) session->second.revoked = true;
}

void FakeAccountService::ScriptLogin(std::string_view endpoint, std::vector<FakeReply> replies) {
  // The route's function may be copied, so the queue is held by shared_ptr and all copies advance
  // the same position.
  auto queue = std::make_shared<std::deque<FakeReply>>(replies.begin(), replies.end());
  server_->RouteFunction("/api/cli/v1" + std::string(endpoint),
                         [this, queue](const FakeRequest& request) -> FakeReply {
                           // A refused request takes no reply from the queue.
                           std::variant<VerifiedProof, FakeReply> proof = checkProof(request);
                           if (FakeReply* refused = std::get_if<FakeReply>(&proof)) {
                             return std::move(*refused);
                           }
                           std::scoped_lock lock(mu_);
                           if (queue->empty()) return FakeReply{.status = 404};
                           FakeReply reply = queue->front();
                           // The last reply stays in place: replies A and B answer three requests
                           // with A, B, B. An empty script gives 404.
                           if (queue->size() > 1) queue->pop_front();
                           if (reply.status == 200) {
                             // Registered before the reply leaves, so the client can use the token
                             // in its very next request.
                             issue(reply.body, std::get<VerifiedProof>(proof).public_key);
                           }
                           return reply;
                         });
}

// The caller must hold mu_. A body without a session_token or device_id, such as a pending answer,
// registers nothing and is still sent as scripted.
void FakeAccountService::issue(std::string_view reply, const std::string& public_key) {
  Expected<json::Value> body = json::Parse(reply);
  if (!body || !body->is_object()) return;
  const std::string token = TextOf(*body, "session_token");
  const std::string device = TextOf(*body, "device_id");
  if (token.empty() || device.empty()) return;
  const json::Value* expires = body->Find("session_expires_at");
  std::int64_t expires_at = 0;
  // Without a numeric session_expires_at the end is 0, which checkSession treats as long past.
  if (expires != nullptr && expires->is_number()) expires_at = expires->AsInt64().value_or(0);
  devices_[device] = Device{.public_key = public_key, .account_id = TextOf(*body, "account_id")};
  // A token handed out again replaces its old entry, which also clears an earlier revocation.
  sessions_[token] = Session{.device_id = device,
                             .account_id = TextOf(*body, "account_id"),
                             .mode = TextOf(*body, "mode"),
                             .expires = expires_at};
}

void FakeAccountService::RouteSession(std::string target, SessionHandler handler) {
  server_->RouteFunction(std::move(target),
                         [this, handler = std::move(handler)](const FakeRequest& request) {
                           std::variant<SessionInfo, FakeReply> session = checkSession(request);
                           if (FakeReply* refused = std::get_if<FakeReply>(&session)) {
                             return std::move(*refused);
                           }
                           // The handler runs after checkSession has released mu_, so it may lock
                           // the mutex itself, as the one from ScriptMCP does.
                           return handler(request, std::get<SessionInfo>(session));
                         });
}

void FakeAccountService::ScriptMCP(std::string_view profile, std::vector<FakeReply> replies) {
  auto queue = std::make_shared<std::deque<FakeReply>>(replies.begin(), replies.end());
  RouteSession("/api/mcp/v1/" + std::string(profile),
               [this, queue](const FakeRequest&, const SessionInfo&) -> FakeReply {
                 std::scoped_lock lock(mu_);
                 if (queue->empty()) return FakeReply{.status = 404};
                 FakeReply reply = queue->front();
                 if (queue->size() > 1) queue->pop_front();
                 return reply;
               });
}

std::vector<FakeRequest> FakeAccountService::requests() const { return server_->requests(); }

}  // namespace vorn::account::testing
