// Login and Logout of the account Client: the device authorization grant, the CI login and
// the revocation of a stored session.

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include <fmt/format.h>

#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/url.h"
#include "platform/json/value.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/account/client.h"

namespace vorn::account {

namespace {

// Sent in both the /device and the /token body, so the service sees the same client in each step
// of the grant.
constexpr std::string_view kClientID = "vorncli";
constexpr std::string_view kDefaultDeviceName = "Vorn CLI computer";
constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
// Seconds of difference allowed either way, both ends included: 60 s off passes, 61 s off fails.
constexpr std::int64_t kMaxClockSkew = 60;
constexpr auto kSlowDownStep = std::chrono::seconds(5);
constexpr auto kMaxBackoff = std::chrono::seconds(60);

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The secret bytes of `text`, overwritten.
void WipeText(std::string& text) { crypto::Wipe(std::span(text.data(), text.size())); }

// Owns a key for the length of a login and wipes it on every way out.
class WipedKey {
 public:
  explicit WipedKey(std::string key) : key_(std::move(key)) {}
  ~WipedKey() { WipeText(key_); }
  WipedKey(const WipedKey&) = delete;
  WipedKey& operator=(const WipedKey&) = delete;
  const std::string& get() const { return key_; }

 private:
  std::string key_;
};

// Returns a pointer into `error`, or null when it holds no remoteError; the pointer is good for as
// long as the error lives.
const std::string* RemoteCode(const Error& error) {
  const remoteError* remote = error.As<remoteError>();
  return remote == nullptr ? nullptr : &remote->Code;
}

}  // namespace

Status Client::Login(const Context& ctx, bool ci) const {
  // Held until return, the browser wait included, so that no other holder of this lock can change
  // the store between the first request and the save.
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileLock> held, Store.lock(ctx), "");
  const crypto::Ed25519KeyPair pair = crypto::Ed25519Generate(*random_);
  const WipedKey key(pair.private_key);
  response reply;
  if (ci) {
    std::string token;
    if (Env != nullptr) token = Env->Lookup("VORN_CI_TOKEN").value_or("");
    // A missing Env, an unset variable and an empty one all end here, before a request is sent.
    if (token.empty()) {
      return Fail("VORN_CI_TOKEN is required for vorn login --ci", ErrorCode::kFailedPrecondition);
    }
    // The status is kept aside so that the token is wiped before VORN_TRY can return.
    const Status sent = request(ctx, "/ci", token, json::Value(json::Object{}), key.get(), reply);
    WipeText(token);
    VORN_TRY(sent, "");
  } else {
    json::Value device(json::Object{});
    device.Add("client_id", kClientID);
    device.Add("name", HostName.empty() ? std::string(kDefaultDeviceName) : HostName);
    response authorization;
    VORN_TRY(request(ctx, "/device", "", device, key.get(), authorization), "");
    // Checked before anything is printed: a lifetime of 1 to 600 s, an interval of 5 to 60 s and
    // both codes present.
    if (authorization.ExpiresIn < 1 || authorization.ExpiresIn > 600 ||
        authorization.Interval < 5 || authorization.Interval > 60 ||
        authorization.DeviceCode.empty() || authorization.UserCode.empty()) {
      return Fail("invalid device authorization response", ErrorCode::kDataLoss);
    }
    const std::string address =
        Origin + "/cli?user_code=" + gosem::QueryEscape(authorization.UserCode);
    out() << "Open " << address << "\nConfirm code: " << authorization.UserCode << "\n";
    out().flush();
    if (OpenBrowser) (void)OpenBrowser(address);

    clock::Clock& clock = Now != nullptr ? *Now : *clock_;
    // One deadline for the sleeps and the /token requests alike, on the clock that also times the
    // sleeps.
    const auto [wait, cancel_wait] =
        ctx.WithTimeout(clock, std::chrono::seconds(authorization.ExpiresIn));
    json::Value token(json::Object{});
    token.Add("client_id", kClientID);
    token.Add("device_code", authorization.DeviceCode);
    token.Add("grant_type", kDeviceGrant);
    clock::Clock::Duration interval = std::chrono::seconds(authorization.Interval);
    while (true) {
      // Sleeps before the first poll too. With a lifetime of 12 s and an interval of 5 s it polls
      // at 5 and 10 s, and the third sleep fails at 12 s, which ends the login.
      VORN_TRY(clock.SleepFor(wait, interval), "");
      const Status polled = request(wait, "/token", "", token, key.get(), reply);
      if (polled) break;
      const std::string* code = RemoteCode(polled.error());
      if (code != nullptr && *code == "authorization_pending") continue;
      if (code != nullptr && *code == "slow_down") {
        interval += kSlowDownStep;
        continue;
      }
      if (temporary(polled.error())) {
        // Doubles up to the cap: 5, 10, 20, 40, then 60 s instead of 80.
        interval = std::min<clock::Clock::Duration>(interval * 2, kMaxBackoff);
        continue;
      }
      return polled;
    }
  }

  // Read after the poll, which may have taken minutes, so that the checks below use the time of
  // the reply.
  const std::int64_t now_seconds = UnixSeconds(now());
  State state{.AccountID = reply.AccountID,
              .DeviceID = reply.DeviceID,
              .Mode = reply.Mode,
              .SessionExpiresAt = reply.SessionExpiresAt,
              .LastSeen = now_seconds};
  // The mode must match the kind of login asked for, and a session that ends this very second is
  // refused.
  if (reply.AccountID.empty() || reply.DeviceID.empty() || reply.SessionToken.empty() ||
      reply.TokenType != "DPoP" || reply.SessionExpiresAt <= now_seconds ||
      reply.Mode != (ci ? "ci" : "user")) {
    return Fail("invalid login response", ErrorCode::kDataLoss);
  }
  if (reply.ServerTime <= 0 || reply.ServerTime < now_seconds - kMaxClockSkew ||
      reply.ServerTime > now_seconds + kMaxClockSkew) {
    return Fail("system clock differs from account server; correct the clock and login again",
                ErrorCode::kFailedPrecondition);
  }
  state.Storage = ci ? "file" : "";
  // The private key is the seed followed by the public key; the seed alone is saved, as the public
  // half can be derived from it.
  std::string seed = crypto::Base64Encode(
      std::string_view(key.get()).substr(0, crypto::kEd25519SeedBytes), crypto::Base64Form::kRawUrl);
  // The first write to the store: a failure above leaves an earlier login as it was. The status
  // waits until both secrets are wiped.
  const Status saved = Store.save(state, seed, reply.SessionToken);
  WipeText(seed);
  WipeText(reply.SessionToken);
  VORN_TRY(saved, "");
  out() << "Logged in as " << state.AccountID << " (" << state.Mode << ").\n";
  if (state.Storage == "file") {
    out() << "Credentials use owner-only files; protect this system account.\n";
  }
  out().flush();
  return Ok();
}

// Revocation is tried but not required: the local credentials are cleared whether or not the
// service confirms it.
Status Client::Logout(const Context& ctx) const {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileLock> held, Store.lock(ctx), "");
  bool revoked = false;
  std::string storage;
  // An unreadable store or key skips the request; `revoked` stays false and the clearing goes on.
  if (Expected<account::Login> login = Store.read()) {
    storage = login->state.Storage;
    if (Expected<std::string> key = parseKey(login->private_key)) {
      response reply;
      revoked = request(ctx, "/logout", login->session_token, json::Value(json::Object{}), *key,
                        reply)
                    .has_value();
      WipeText(*key);
    }
    WipeText(login->private_key);
    WipeText(login->session_token);
  }
  // Runs with the storage name read above, empty if the read failed. An error here returns before
  // either message is printed.
  VORN_TRY(Store.clear(storage), "");
  out() << "Local credentials removed.\n";
  if (!revoked) {
    out() << "Server revocation was not confirmed. Revoke this device at " << Origin
          << "/cli.\n";
  }
  out().flush();
  return Ok();
}

}  // namespace vorn::account
