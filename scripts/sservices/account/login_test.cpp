/*
 * Drives Login and Logout against a fake account service over HTTPS, with a real disk below a
 * temporary directory and a fake clock. A test scripts the service's replies by path, runs the
 * client, then compares its status, its printed text, the requests the service recorded, the
 * sleeps of the clock and what is left in the store. Client and service read the same clock, so a
 * desktop login moves both by its poll waits, while a CI login takes no fake time. Replies that
 * carry times must therefore suit the moment they arrive, within the allowed 60 s.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clock/testing/fake_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/file_system.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "platform/outside/outside.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/sservices/account/client.h"
#include "scripts/sservices/account/testing/fake_account_service.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::account {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeAccountService;
using testing::FakeReply;
using testing::FakeRequest;
using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;
using namespace std::chrono_literals;

// A missing file reads as an empty string, so a caller that compares contents must first make sure
// there were some.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

FakeReply Json(int status, std::string body) {
  return FakeReply{.status = status,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = std::move(body)};
}

// The body of a refused request. `code` goes into the JSON unescaped, so it must be free of quotes
// and backslashes.
FakeReply RemoteCode(int status, std::string_view code) {
  return Json(status, R"({"error":")" + std::string(code) + R"("})");
}

// The login of a test on a fake clock against the fake service over HTTPS: the real disk
// below a temporary configuration directory, the client's waits and time on `clock`.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Expected<std::unique_ptr<FakeAccountService>> service = FakeAccountService::Start();
    ASSERT_THAT(service, IsOk());
    service_ = std::move(*service);
    // The service follows the client's fake clock, so the waits of a poll move both and they stay
    // in step.
    service_->set_now([this] { return clock_.Now(); });
    disk_ = std::move(*fs::ConfinedFileSystem::Open("/"));
    // The service's certificate is given as an extra root, so that the real HTTP client can verify
    // it.
    http_ = std::move(*net::NewCurlHttpClient(
        {.extra_root_certificate_pem = service_->certificate_pem()}));
    // The world gets the system clock, but Login prefers the client's `Now`, set below to the fake
    // one, for its deadline and sleeps.
    world_ = std::make_unique<outside::Outside>(outside::Outside{
        .disk = *disk_,
        .clock = real_clock_,
        .launcher = fake_.launcher,
        .http = *http_,
        .random = random_,
        .in = fake_.in,
        .out = fake_.out,
        .err = fake_.err,
        .env = fake_.env,
        .console = fake_.console,
        .pid = 1,
        .host_name = "build-host-7"});
    fake_.env.set("XDG_CONFIG_HOME", temp_.path() + "/config");
    Expected<Client> client = NewClient(service_->Origin(), "development", *world_);
    ASSERT_THAT(client, IsOk());
    client_ = std::make_unique<Client>(std::move(*client));
    client_->Now = &clock_;
    client_->Output = &out_;
    // Records the address and then fails, so that a desktop login in these tests also has to get
    // past a failing opener.
    client_->OpenBrowser = [this](std::string_view url) {
      opened_.emplace_back(url);
      return Fail("no browser here");
    };
    // A sleep moves the clock by itself and returns at once, so poll loops need no second thread.
    clock_.set_advance_on_sleep(true);
  }

  std::int64_t Now() const {
    return std::chrono::floor<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
  }

  // The defaults are the longest lifetime and the shortest interval that Login accepts. The user
  // code is inserted unescaped.
  std::string Device(std::int64_t expires_in = 600, std::int64_t interval = 5,
                     std::string_view user_code = "ABCD-EFGH") {
    return R"({"device_code":"dc-1","user_code":")" + std::string(user_code) +
           R"(","expires_in":)" + std::to_string(expires_in) +
           R"(,"interval":)" + std::to_string(interval) + "}";
  }

  // A session reply; `server_offset` moves the service clock from the client's.
  std::string Session(std::string_view mode = "user", std::string_view token_type = "DPoP",
                      std::int64_t server_offset = 0) {
    // Both times are fixed when this is called, not when the reply is sent. With the default
    // offset and a 5 s poll, server_time is 5 s old on arrival, which is within the 60 s allowed.
    return R"({"session_token":"session-secret-1","token_type":")" + std::string(token_type) +
           R"(","account_id":"acc-1","device_id":"dev-1","mode":")" + std::string(mode) +
           R"(","session_expires_at":)" + std::to_string(Now() + 3600) +
           R"(,"server_time":)" + std::to_string(Now() + server_offset) + "}";
  }

  // The waits of the poll loop, in seconds.
  std::vector<std::int64_t> Waits() const {
    // Sleeps are listed at their requested length, so one cut short by a deadline still counts in
    // full.
    std::vector<std::int64_t> waits;
    for (const auto d : clock_.sleeps()) {
      waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    }
    return waits;
  }

  std::vector<FakeRequest> Sent(std::string_view path) const {
    // Covers the whole life of the fixture: in a test that logs in or out more than once, the
    // counts add up.
    std::vector<FakeRequest> sent;
    for (const FakeRequest& r : service_->requests()) {
      if (r.target == "/api/cli/v1" + std::string(path)) sent.push_back(r);
    }
    return sent;
  }

  // Declaration order matters: members are destroyed in reverse, so the client goes before the
  // world it was made from, and the world before the disk, HTTP client and fakes it refers to.
  vorn::testing::ScopedTempDir temp_{"account-login"};
  clock::FakeClock clock_;
  clock::SystemClock real_clock_;
  crypto::SystemRandom random_;
  outside::testing::FakeOutside fake_;
  std::unique_ptr<FakeAccountService> service_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<outside::Outside> world_;
  std::unique_ptr<Client> client_;
  std::ostringstream out_;
  std::vector<std::string> opened_;
  Context ctx_ = Context::Background();
};

TEST_F(LoginTest, DesktopLoginShowsTheAddressPollsAndSavesTheSession) {
  // A space and an ampersand in the code show that it is escaped in the address but printed as it
  // is on the confirm line.
  service_->ScriptLogin("/device", {Json(200, Device(600, 5, "A B&C"))});
  service_->ScriptLogin("/token", {RemoteCode(400, "authorization_pending"), Json(200, Session())});
  ASSERT_THAT(client_->Login(ctx_, false), IsOk());
  const std::string address = service_->Origin() + "/cli?user_code=A+B%26C";
  EXPECT_THAT(out_.str(), ::testing::StartsWith("Open " + address + "\nConfirm code: A B&C\n" +
                                                "Logged in as acc-1 (user).\n"));
  EXPECT_EQ(opened_, std::vector<std::string>{address}) << "a failing opener is ignored";
  // Two polls, each after its own 5 s wait; no poll goes out before the first wait.
  EXPECT_EQ(Waits(), (std::vector<std::int64_t>{5, 5})) << "pending keeps the interval";

  const std::vector<FakeRequest> device = Sent("/device");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].body, R"({"client_id":"vorncli","name":"build-host-7"})");
  EXPECT_EQ(device[0].Header("Authorization"), "");
  const std::vector<FakeRequest> token = Sent("/token");
  ASSERT_EQ(token.size(), 2u);
  EXPECT_EQ(token[0].body,
            R"({"client_id":"vorncli","device_code":"dc-1",)"
            R"("grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");

  Expected<Login> login = client_->Store.read();
  ASSERT_THAT(login, IsOk());
  EXPECT_EQ(login->state.AccountID, "acc-1");
  EXPECT_EQ(login->state.DeviceID, "dev-1");
  EXPECT_EQ(login->state.Mode, "user");
  EXPECT_EQ(login->state.LastSeen, Now());
  EXPECT_EQ(login->session_token, "session-secret-1");
  // Every request of the login carried a proof of the key that was saved.
  Expected<std::string> key = parseKey(login->private_key);
  ASSERT_THAT(key, IsOk());
  // A parsed key is the seed followed by the public key, which is the part a proof discloses.
  const std::string public_key = key->substr(crypto::kEd25519SeedBytes);
  for (const FakeRequest& r : service_->requests()) {
    Expected<testing::VerifiedProof> proof =
        testing::VerifyProof(r.Header("DPoP"), "POST", service_->Origin() + r.target, clock_.Now());
    ASSERT_THAT(proof, IsOk());
    EXPECT_EQ(proof->public_key, public_key);
  }
}

TEST_F(LoginTest, AnEmptyHostNameRegistersTheDefaultName) {
  client_->HostName.clear();
  service_->ScriptLogin("/device", {Json(200, Device())});
  service_->ScriptLogin("/token", {Json(200, Session())});
  ASSERT_THAT(client_->Login(ctx_, false), IsOk());
  EXPECT_EQ(Sent("/device").at(0).body, R"({"client_id":"vorncli","name":"Vorn CLI computer"})");
}

TEST_F(LoginTest, TheDeviceRepliesRangesAreChecked) {
  struct Case {
    std::int64_t expires_in;
    std::int64_t interval;
    std::string user_code;
    bool ok;
  };
  // The refused rows miss a single bound by one or lack the user code; the accepted ones sit on
  // the bounds: 1 s and 600 s of lifetime, 5 s and 60 s of interval.
  const Case cases[] = {
      {600, 4, "U", false}, {600, 61, "U", false}, {0, 5, "U", false}, {601, 5, "U", false},
      {600, 5, "", false},  {600, 5, "U", true},   {600, 60, "U", true}, {1, 5, "U", true},
  };
  for (const Case& c : cases) {
    out_.str("");
    service_->ScriptLogin("/device", {Json(200, Device(c.expires_in, c.interval, c.user_code))});
    // Made anew for each row against the clock of that moment. In the row with a 60 s interval the
    // service time is exactly 60 s behind on arrival, the largest difference Login accepts.
    service_->ScriptLogin("/token", {Json(200, Session())});
    const Status status = client_->Login(ctx_, false);
    const std::string label =
        std::to_string(c.expires_in) + "/" + std::to_string(c.interval) + "/" + c.user_code;
    if (c.ok) {
      // A one-second lifetime ends before the first five-second wait does.
      if (c.expires_in < c.interval) {
        EXPECT_THAT(status, HasError(ErrorCode::kDeadlineExceeded)) << label;
      } else {
        EXPECT_THAT(status, IsOk()) << label;
      }
    } else {
      EXPECT_THAT(status, ErrorIs("invalid device authorization response")) << label;
      EXPECT_EQ(out_.str(), "") << label;
    }
  }
}

TEST_F(LoginTest, ThePollBacksOffAsTheServiceAsks) {
  struct Case {
    std::string name;
    std::vector<FakeReply> failures;
    std::vector<std::int64_t> waits;
  };
  // `waits` holds one entry more than `failures` where the login succeeds, for the wait before the
  // accepted poll. slow_down adds 5 s each time; a 503 doubles the interval until 60 s caps it.
  const Case cases[] = {
      {"slow_down twice", {RemoteCode(400, "slow_down"), RemoteCode(400, "slow_down")}, {5, 10, 15}},
      {"503 four times",
       {Json(503, "{}"), Json(503, "{}"), Json(503, "{}"), Json(503, "{}")},
       {5, 10, 20, 40, 60}},
      {"a reply that is not JSON ends the poll", {FakeReply{.status = 200, .body = "not json"}}, {5}},
      {"pending",
       {RemoteCode(400, "authorization_pending"), RemoteCode(400, "authorization_pending")},
       {5, 5, 5}},
  };
  for (const Case& c : cases) {
    // A new clock for each case, so that its list of sleeps starts empty.
    clock::FakeClock fresh;
    fresh.set_advance_on_sleep(true);
    client_->Now = &fresh;
    service_->set_now([&fresh] { return fresh.Now(); });
    const auto seconds = [&fresh] {
      return std::chrono::floor<std::chrono::seconds>(fresh.Now().time_since_epoch()).count();
    };
    // The reply is written before the poll but arrives after all its waits. For the 503 row that
    // is 5 + 10 + 20 + 40 + 60 = 135 s later, beyond the 60 s allowed, so server_time is moved
    // forward by the sum.
    std::int64_t elapsed = 0;
    for (const std::int64_t wait : c.waits) elapsed += wait;
    std::vector<FakeReply> replies = c.failures;
    replies.push_back(Json(
        200, R"({"session_token":"t","token_type":"DPoP","account_id":"a","device_id":"d",)"
             R"("mode":"user","session_expires_at":)" + std::to_string(seconds() + 3600) +
                 R"(,"server_time":)" + std::to_string(seconds() + elapsed) + "}"));
    service_->ScriptLogin("/device", {Json(200, Device())});
    service_->ScriptLogin("/token", replies);
    const Status status = client_->Login(ctx_, false);
    std::vector<std::int64_t> waits;
    for (const auto d : fresh.sleeps()) {
      waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    }
    // `fresh` dies at the end of this pass, so both users of it go back to the fixture's clock
    // first.
    service_->set_now([this] { return clock_.Now(); });
    client_->Now = &clock_;
    if (c.name.starts_with("a reply")) {
      // A reply that is not JSON is no temporary failure: the poll ends with it.
      EXPECT_THAT(status, Not(IsOk())) << c.name;
    } else {
      EXPECT_THAT(status, IsOk()) << c.name;
    }
    EXPECT_EQ(waits, c.waits) << c.name;
  }
}

TEST_F(LoginTest, TheCodesLifetimeEndsTheWaitAndOtherErrorsEndThePoll) {
  // The 12 s lifetime is no multiple of the 5 s interval: polls run at 5 and 10 s, and the
  // deadline falls inside the third wait.
  service_->ScriptLogin("/device", {Json(200, Device(12, 5))});
  // This one reply answers both polls.
  service_->ScriptLogin("/token", {RemoteCode(400, "authorization_pending")});
  EXPECT_THAT(client_->Login(ctx_, false), HasError(ErrorCode::kDeadlineExceeded));
  EXPECT_EQ(Waits(), (std::vector<std::int64_t>{5, 5, 5})) << "the third wait ends at 12 s";

  service_->ScriptLogin("/device", {Json(200, Device())});
  service_->ScriptLogin("/token", {RemoteCode(400, "access_denied")});
  EXPECT_THAT(client_->Login(ctx_, false), ErrorIs("Login was denied in the browser."));
  // The /device reply scripted above serves this login as well.
  service_->ScriptLogin("/token", {RemoteCode(400, "expired_token")});
  EXPECT_THAT(client_->Login(ctx_, false),
              ErrorIs("The login code expired or was already used. Run vorn login again."));
}

TEST_F(LoginTest, TheSessionReplyAndTheServiceClockAreChecked) {
  struct Case {
    std::string name;
    bool ci;
    // Made when the case runs, against the clock of that moment.
    std::function<std::string()> reply;
    std::string want;  // "" for success
  };
  const std::string invalid = "invalid login response";
  const std::string skew =
      "system clock differs from account server; correct the clock and login again";
  // Builds a CI reply member by member and leaves out the text member called `dropped`; an empty
  // name drops none. Both times are added in any case, so a row can spoil one value and keep the
  // rest valid.
  const auto without = [this](std::string_view dropped, std::int64_t expires_offset,
                              std::int64_t server_time) {
    json::Value reply(json::Object{});
    const std::pair<std::string_view, std::string_view> texts[] = {
        {"session_token", "t"}, {"token_type", "DPoP"}, {"account_id", "a"},
        {"device_id", "d"},     {"mode", "ci"}};
    for (const auto& [key, value] : texts) {
      if (key != dropped) reply.Add(std::string(key), std::string(value));
    }
    reply.Add("session_expires_at", Now() + expires_offset);
    reply.Add("server_time", server_time);
    return json::WriteCompact(reply);
  };
  // A CI login does not sleep, so reply and check share one clock value and the limits can be
  // tested to the second: 60 s passes, 61 s fails. The server time rows keep the session valid,
  // because Login tests the reply's other fields before the clock difference.
  const Case cases[] = {
      {"user mode to a CI login", true, [&] { return Session("user"); }, invalid},
      {"no account", true, [&] { return without("account_id", 60, Now()); }, invalid},
      {"no device", true, [&] { return without("device_id", 60, Now()); }, invalid},
      {"no token", true, [&] { return without("session_token", 60, Now()); }, invalid},
      {"session ends now", true, [&] { return without("", 0, Now()); }, invalid},
      {"server time 0", true, [&] { return without("", 60, 0); }, skew},
      {"no server time", true, [&] { return without("server_time", 60, 0); }, skew},
      {"61 s ahead", true, [&] { return Session("ci", "DPoP", 61); }, skew},
      {"61 s behind", true, [&] { return Session("ci", "DPoP", -61); }, skew},
      {"60 s ahead", true, [&] { return Session("ci", "DPoP", 60); }, ""},
      {"60 s behind", true, [&] { return Session("ci", "DPoP", -60); }, ""},
      // The desktop poll waits its interval first: the replies allow for it.
      {"lower-case dpop", false, [&] { return Session("user", "dpop", 5); }, invalid},
      {"ci mode to a desktop login", false, [&] { return Session("ci", "DPoP", 5); }, invalid},
      {"desktop", false, [&] { return Session("user", "DPoP", 5); }, ""},
  };
  fake_.env.set("VORN_CI_TOKEN", "ci-key-secret");
  for (const Case& c : cases) {
    service_->ScriptLogin("/device", {Json(200, Device())});
    // c.reply() runs here, after earlier desktop rows have moved the clock.
    service_->ScriptLogin(c.ci ? "/ci" : "/token", {Json(200, c.reply())});
    const Status status = client_->Login(ctx_, c.ci);
    if (c.want.empty()) {
      EXPECT_THAT(status, IsOk()) << c.name;
    } else {
      EXPECT_THAT(status, ErrorIs(c.want)) << c.name;
    }
  }
}

TEST_F(LoginTest, CiLoginSendsTheKeyAndSavesOwnerOnlyFiles) {
  fake_.env.set("VORN_CI_TOKEN", "ci-key-secret");
  service_->ScriptLogin("/ci", {Json(200, Session("ci"))});
  ASSERT_THAT(client_->Login(ctx_, true), IsOk());
  EXPECT_EQ(out_.str(),
            "Logged in as acc-1 (ci).\n"
            "Credentials use owner-only files; protect this system account.\n");
  const std::vector<FakeRequest> ci = Sent("/ci");
  ASSERT_EQ(ci.size(), 1u);
  EXPECT_EQ(ci[0].body, "{}");
  // The CI key travels as the access token of the request, under the DPoP scheme.
  EXPECT_EQ(ci[0].Header("Authorization"), "DPoP ci-key-secret");
  Expected<testing::VerifiedProof> proof = testing::VerifyProof(
      ci[0].Header("DPoP"), "POST", service_->Origin() + "/api/cli/v1/ci", clock_.Now());
  ASSERT_THAT(proof, IsOk());
  // The proof is tied to that token: ath is the token's hash.
  EXPECT_EQ(proof->ath, hash("ci-key-secret"));
  Expected<Login> login = client_->Store.read();
  ASSERT_THAT(login, IsOk());
  EXPECT_EQ(login->state.Storage, "file");
  EXPECT_EQ(login->state.Mode, "ci");
  EXPECT_THAT(out_.str(), Not(HasSubstr("ci-key-secret")));
  EXPECT_THAT(out_.str(), Not(HasSubstr("session-secret-1")));

  fake_.env.set("VORN_CI_TOKEN", "");
  EXPECT_THAT(client_->Login(ctx_, true), ErrorIs("VORN_CI_TOKEN is required for vorn login --ci"));
  service_->ScriptLogin("/ci", {RemoteCode(401, "invalid_ci_key")});
  fake_.env.set("VORN_CI_TOKEN", "revoked");
  EXPECT_THAT(client_->Login(ctx_, true), ErrorIs("The CI key is invalid, expired or revoked."));
}

TEST_F(LoginTest, AFailedLoginLeavesTheEarlierStoreByteForByte) {
  ASSERT_THAT(service_->SignIn(client_->Store, "user", Now() + 3600), IsOk());
  const std::string state = ReadAll(client_->Store.Dir + "/state.json");
  const std::string secrets = ReadAll(client_->Store.Dir + "/secrets.json");
  // Two missing files would compare equal below, so the state must have content to begin with.
  ASSERT_FALSE(state.empty());
  fake_.env.set("VORN_CI_TOKEN", "ci-key");
  // A complete reply that fails just on its 300 s clock difference, the last check before the
  // save.
  service_->ScriptLogin("/ci", {Json(200, Session("ci", "DPoP", 300))});
  EXPECT_THAT(client_->Login(ctx_, true), Not(IsOk()));
  service_->ScriptLogin("/device", {Json(200, Device())});
  service_->ScriptLogin("/token", {RemoteCode(400, "access_denied")});
  EXPECT_THAT(client_->Login(ctx_, false), Not(IsOk()));
  EXPECT_EQ(ReadAll(client_->Store.Dir + "/state.json"), state);
  EXPECT_EQ(ReadAll(client_->Store.Dir + "/secrets.json"), secrets);
}

TEST_F(LoginTest, TheLockIsHeldThroughoutTheWait) {
  // Sleeps now block until Advance is called, which keeps the login inside its wait.
  clock_.set_advance_on_sleep(false);
  service_->ScriptLogin("/device", {Json(200, Device())});
  service_->ScriptLogin("/token", {Json(200, Session("user", "DPoP", 5))});
  Status status;
  std::thread login([&] { status = client_->Login(ctx_, false); });
  // Returns once the login sleeps on the clock; by then it holds the lock, which Login takes
  // first.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  // No clock is passed, so this timeout does not depend on the fake clock, which stands still
  // here.
  auto [short_ctx, cancel] = ctx_.WithTimeout(300ms);
  EXPECT_THAT(client_->Store.lock(short_ctx), HasError(ErrorCode::kDeadlineExceeded))
      << "another user of the store waits while the login waits for the browser";
  // Exactly the poll interval, so the login wakes and its first poll succeeds.
  clock_.Advance(5s);
  login.join();
  EXPECT_THAT(status, IsOk());
  auto [after_ctx, cancel_after] = ctx_.WithTimeout(300ms);
  EXPECT_THAT(client_->Store.lock(after_ctx), IsOk()) << "and has it back once the login ends";
}

TEST_F(LoginTest, LogoutRevokesAndRemovesTheCredentials) {
  const Expected<std::string> token = service_->SignIn(client_->Store, "user", Now() + 3600);
  ASSERT_THAT(token, IsOk());
  service_->ScriptLogin("/logout", {Json(200, "{}")});
  ASSERT_THAT(client_->Logout(ctx_), IsOk());
  EXPECT_EQ(out_.str(), "Local credentials removed.\n");
  const std::vector<FakeRequest> sent = Sent("/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization"), "DPoP " + *token);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_FALSE(std::filesystem::exists(client_->Store.Dir + "/state.json"));
  EXPECT_FALSE(std::filesystem::exists(client_->Store.Dir + "/secrets.json"));
  // Clearing removes the two credential files but not the lock file, which Logout still holds at
  // that moment.
  EXPECT_TRUE(std::filesystem::exists(client_->Store.Dir + "/lock"));

  // Again, with nothing stored: both lines, and success.
  out_.str("");
  ASSERT_THAT(client_->Logout(ctx_), IsOk());
  EXPECT_EQ(out_.str(), "Local credentials removed.\nServer revocation was not confirmed. "
                        "Revoke this device at " + service_->Origin() + "/cli.\n");
  EXPECT_EQ(Sent("/logout").size(), 1u) << "no login, no request";

  // A refused revocation still empties the store.
  ASSERT_THAT(service_->SignIn(client_->Store, "user", Now() + 3600), IsOk());
  // A 401 leaves `revoked` false in Logout, which then clears the store as usual.
  service_->ScriptLogin("/logout", {RemoteCode(401, "invalid_session")});
  out_.str("");
  ASSERT_THAT(client_->Logout(ctx_), IsOk());
  EXPECT_THAT(out_.str(), HasSubstr("Server revocation was not confirmed."));
  EXPECT_FALSE(std::filesystem::exists(client_->Store.Dir + "/state.json"));
}

}  // namespace
}  // namespace vorn::account
