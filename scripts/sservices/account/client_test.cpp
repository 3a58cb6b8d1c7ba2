/*
 * Tests the account client by running real code paths against a fake service: the client signs and
 * sends requests over a local socket, and the service records each one and answers from scripted
 * or routed replies. World supplies the real disk, clock, random source and HTTP client, with a
 * temporary configuration directory and a fake environment, launcher and streams. The
 * AccountClientTest fixture joins a service, a World and a Client, in that order, because each is
 * built from the one before. A typical test signs in, which writes a login into the client's
 * store, sends a request, and then reads back what the service received. Tests of local refusals
 * also check that the service saw no request or that no configuration directory was created.
 */
#include "scripts/sservices/account/client.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/file_system.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/net/http_client.h"
#include "platform/outside/outside.h"
#include "platform/outside/testing/fake_outside.h"
#include "platform/process/command.h"
#include "scripts/appdef/build_settings.h"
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
using testing::SessionInfo;
using testing::VerifyProof;
using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;
namespace stdfs = std::filesystem;

// The exact proof the golden test expects for a seed of 32 bytes of 0x01, the access token
// "token", a clock at 1700000000 and a counting random source. It covers header, claims and
// signature, so a change in member order, spacing or encoding breaks the match.
constexpr std::string_view kGoldenProof =
    "eyJhbGciOiJFZERTQSIsImp3ayI6eyJjcnYiOiJFZDI1NTE5Iiwia3R5IjoiT0tQIiwieCI6ImlvamozWFFKOFpYOVV0"
    "c3RQTHBkY3NwbkNiOGRsQkliODNTSUFiUVBiMXcifSwidHlwIjoiZHBvcCtqd3QifQ."
    "eyJhdGgiOiJQRWFlbld4WWRkTjZRX05UMVBpT1lmejRFc1p1N2pSWFJscEFzTnBCVS1BIiwiaHRtIjoiR0VUIiwiaHR1"
    "IjoiaHR0cHM6Ly9zdmMuZXhhbXBsZS9hcGkvYm9hcmRzL3YxL2JvYXJkcyIsImlhdCI6MTcwMDAwMDAwMCwianRpIjoi"
    "QUFFQ0F3UUZCZ2NJQ1FvTERBME9EeEFSRWhNVUZSWVhHQmthR3h3ZEhoOCJ9."
    "UMlZMCmjDIjAz8Uxb_hBrraYDnhP9eJj1E6prkzHZ6fILeGSh1vc5Nmm-9BBsBrQ7NGuftvDdubup7jizajKAA";
// A connection ID in the usual dashed UUID form. The MCP tests build other spellings of the same
// ID from it.
constexpr std::string_view kConnection = "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";

// Unpadded base64url, the form in which the tests write device keys to the store and compare the
// public key in a proof header.
std::string B64(std::string_view bytes) {
  return crypto::Base64Encode(bytes, crypto::Base64Form::kRawUrl);
}

// The outside world of one test: the real disk below a temporary configuration directory,
// the system clock and random source, and a real HTTP client that trusts `pem`.
class World {
 public:
  // The root certificate has to be known here because the HTTP client is built once, in the
  // initializer list. The default of no extra certificate serves tests that use plain HTTP or send
  // nothing.
  explicit World(const std::string& pem = "")
      : disk_(std::move(*fs::ConfinedFileSystem::Open("/"))),
        http_(std::move(*net::NewCurlHttpClient({.extra_root_certificate_pem = pem}))),
        outside_{*disk_,     clock_,     fake_.launcher, *http_,        random_,  fake_.in,
                 fake_.out, fake_.err,  fake_.env,      fake_.console, 1,        std::nullopt} {
    // Only the variable is set; the directory itself is not created. Tests can therefore take a
    // missing "config" directory as proof that nothing was written to the store.
    fake_.env.set("XDG_CONFIG_HOME", temp_.path() + "/config");
  }

  const outside::Outside& outside() const { return outside_; }
  // Handed out as mutable so that a test can change the environment or queue launcher responses
  // after construction. Later calls through outside() see those changes.
  outside::testing::FakeOutside& fake() { return fake_; }
  const std::string& root() const { return temp_.path(); }

 private:
  // Members are initialized in declaration order, whatever the order in the constructor's list.
  // The temporary directory and the fakes come first because the constructor body and outside_ use
  // them.
  vorn::testing::ScopedTempDir temp_{"account-client"};
  outside::testing::FakeOutside fake_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::unique_ptr<net::HttpClient> http_;
  clock::SystemClock clock_;
  crypto::SystemRandom random_;
  // Must stay the last member: it is built from *disk_, *http_, the clock, the random source and
  // the fakes, so these have to exist before it and outlive it.
  outside::Outside outside_;
};

// The origin has to be scheme, host and optional port alone. Trailing slashes are dropped, while a
// path, user info, query or fragment is refused, and so is plain HTTP to a host that is not
// loopback.
TEST(NewClient, AcceptsHttpsOriginsAndPlainHttpOnLoopbackNamesOnly) {
  World world;
  struct Case {
    std::string_view origin;
    std::string_view mode;
    std::string_view want;  // the origin kept, or the error
    bool ok;
  };
  const Case cases[] = {
      {"https://accounts.example.com/", "development", "https://accounts.example.com", true},
      {"https://accounts.example.com///", "development", "https://accounts.example.com", true},
      {"http://localhost:8080", "development", "http://localhost:8080", true},
      {"http://127.0.0.1", "development", "http://127.0.0.1", true},
      {"https://accounts.vorn.invalid", "production", "https://accounts.vorn.invalid", true},
      {"https://accounts.example.com/api", "development",
       "VORN_ACCOUNT_SERVER must be an HTTPS origin", false},
      {"https://user:pw@accounts.example.com", "development",
       "VORN_ACCOUNT_SERVER must be an HTTPS origin", false},
      {"https://accounts.example.com?x=1", "development",
       "VORN_ACCOUNT_SERVER must be an HTTPS origin", false},
      {"https://accounts.example.com?", "development",
       "VORN_ACCOUNT_SERVER must be an HTTPS origin", false},
      {"https://accounts.example.com#top", "development",
       "VORN_ACCOUNT_SERVER must be an HTTPS origin", false},
      {"ftp://accounts.example.com", "development",
       "VORN_ACCOUNT_SERVER must be an HTTPS origin", false},
      {"http://accounts.example.com", "development",
       "VORN_ACCOUNT_SERVER must be an HTTPS origin", false},
      {"http://localhost.example.com", "development",
       "VORN_ACCOUNT_SERVER must be an HTTPS origin", false},
      {"https://", "development", "VORN_ACCOUNT_SERVER must be an HTTPS origin", false},
      {"https://accounts.example.com", "staging", "invalid compiled CLI build mode", false},
      {"https://accounts.example.com", "production",
       "production CLI must use https://accounts.vorn.invalid", false},
  };
  // One World serves all rows, so the check after the loop covers the accepted origins as well as
  // the refused ones.
  for (const Case& c : cases) {
    Expected<Client> client = NewClient(c.origin, c.mode, world.outside());
    if (c.ok) {
      ASSERT_THAT(client, IsOk()) << c.origin;
      EXPECT_EQ(client->Origin, c.want);
    } else {
      EXPECT_THAT(client, ErrorIs(std::string(c.want))) << c.origin;
    }
  }
  EXPECT_FALSE(stdfs::exists(world.root() + "/config")) << "making a client touches no disk";
}

// Each origin gets its own directory, so logins for different servers do not mix. The last path
// element is 43 characters long, which is what 32 hash bytes take in unpadded base64url.
TEST(NewClient, KeepsTheStoreBelowTheConfigurationDirectoryByTheOriginsHash) {
  World world;
  Expected<Client> client = NewClient("https://accounts.vorn.invalid/", "production",
                                      world.outside());
  ASSERT_THAT(client, IsOk());
  // SHA-256 of the origin, computed apart from the code under test.
  EXPECT_EQ(client->Store.Dir, world.root() +
                                   "/config/vorncli/account/"
                                   "9K6UHEISRmDXZcqP4GZiFtpqsmFkzlbJFcnqPSV1L6Y");

  // A relative XDG_CONFIG_HOME is an error even though a fallback exists; the client does not
  // quietly move on to HOME.
  world.fake().env.set("XDG_CONFIG_HOME", "relative/dir");
  EXPECT_THAT(NewClient("https://a.example", "development", world.outside()),
              ErrorIs("path in $XDG_CONFIG_HOME is relative"));
  // An empty XDG_CONFIG_HOME counts as unset, so the directory becomes $HOME/.config. With HOME
  // empty too, no place is left for the store and making the client fails.
  world.fake().env.set("XDG_CONFIG_HOME", "");
  world.fake().env.set("HOME", "/home/someone");
  client = NewClient("https://a.example", "development", world.outside());
  ASSERT_THAT(client, IsOk());
  EXPECT_THAT(client->Store.Dir, ::testing::StartsWith("/home/someone/.config/vorncli/account/"));
  world.fake().env.set("HOME", "");
  EXPECT_THAT(NewClient("https://a.example", "development", world.outside()),
              ErrorIs("neither $XDG_CONFIG_HOME nor $HOME are defined"));
}

TEST(NewDefault, UsesTheCompiledSettingsAndOpensTheBrowserDetached) {
  World world;
  Expected<Client> client = NewDefault(world.outside());
  ASSERT_THAT(client, IsOk());
  EXPECT_EQ(client->Origin, appdef::kAccountServerOrigin);
  // Compares addresses: the client must write to the very stream it was given, not to a copy or to
  // the process's standard output.
  EXPECT_EQ(client->Output, &world.fake().out);
  ASSERT_TRUE(client->OpenBrowser);
  // Queues a single response. The first OpenBrowser call uses it up, so the second one, at the end
  // of the test, finds none and has to report a failed start.
  world.fake().launcher.AddResponse({});
  ASSERT_THAT(client->OpenBrowser("https://accounts.vorn.invalid/device?code=AB"), IsOk());
  const std::vector<process::Command> commands = world.fake().launcher.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].program, "xdg-open");
  // The URL must arrive as one unchanged argument, with its "?" and "=" intact.
  EXPECT_EQ(commands[0].args, std::vector<std::string>{"https://accounts.vorn.invalid/device?code=AB"});
  EXPECT_THAT(client->OpenBrowser("https://x"), Not(IsOk())) << "a start that fails is reported";
}

// Signs proofs and checks them with the fake service's verifier. The arguments are deliberately
// not in normal form: the method is lower case and the URL has a query and a fragment, yet the
// proof must verify for "POST" and the bare URL.
TEST(Dpop, IsASignedProofOfTheMethodAndUrlThatTheServiceVerifies) {
  const std::string seed(32, '\x11');
  Expected<crypto::Ed25519KeyPair> pair = crypto::Ed25519FromSeed(seed);
  ASSERT_THAT(pair, IsOk());
  // The extra 900 ms tells truncation from rounding: 1700000000.9 s must give an iat of
  // 1700000000, where rounding would give 1700000001.
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'900));
  crypto::SystemRandom random;

  Expected<std::string> proof =
      dpop(pair->private_key, "post", "https://svc.example/api/x?q=1#frag", "tok", now, random);
  ASSERT_THAT(proof, IsOk());
  Expected<testing::VerifiedProof> verified =
      VerifyProof(*proof, "POST", "https://svc.example/api/x", now);
  ASSERT_THAT(verified, IsOk());
  EXPECT_EQ(verified->public_key, pair->public_key);
  EXPECT_EQ(verified->iat, 1'700'000'000) << "whole seconds";
  EXPECT_EQ(verified->ath, hash("tok"));
  // 32 random bytes are 256 bits, and at 6 bits a character unpadded base64url needs 43
  // characters.
  EXPECT_EQ(verified->jti.size(), 43u);

  Expected<std::string> untokened =
      dpop(pair->private_key, "GET", "https://svc.example/", "", now, random);
  ASSERT_THAT(untokened, IsOk());
  Expected<testing::VerifiedProof> plain =
      VerifyProof(*untokened, "GET", "https://svc.example/", now);
  ASSERT_THAT(plain, IsOk());
  EXPECT_EQ(plain->ath, "") << "no ath without a token";
  // Both proofs share the same key and clock reading, so the difference in jti has to come from
  // the random source. The service relies on this value to recognise a replay.
  EXPECT_NE(plain->jti, verified->jti);

  // A proof changed anywhere, or checked against another request or time, fails.
  std::string tampered = *proof;
  // Choosing 'B' when the character is already 'A' makes sure that the middle character really
  // changes. Writing 'A' without looking would sometimes leave the proof as it was.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_THAT(VerifyProof(tampered, "POST", "https://svc.example/api/x", now), Not(IsOk()));
  EXPECT_THAT(VerifyProof(*proof, "GET", "https://svc.example/api/x", now), Not(IsOk()));
  EXPECT_THAT(VerifyProof(*proof, "POST", "https://svc.example/api/y", now), Not(IsOk()));
  // The signature, method and URL still match here; what fails is the age, because 61 seconds is
  // outside the range the verifier accepts.
  EXPECT_THAT(VerifyProof(*proof, "POST", "https://svc.example/api/x", now + std::chrono::seconds(61)),
              Not(IsOk()));
  // A bare 32-byte string is refused as a private key, although seeds have that same length. The
  // key must be in the form that Ed25519FromSeed returns.
  EXPECT_THAT(dpop(std::string(32, 'k'), "GET", "https://svc.example/", "", now, random),
              Not(IsOk()));
  // A URL with a space in the host and a broken percent escape gives an error instead of a proof
  // for some repaired form of it.
  EXPECT_THAT(dpop(pair->private_key, "GET", "https://svc example/ %zz", "", now, random),
              Not(IsOk()));
}

// Fixes every input so the output can be compared byte for byte. The header and claims are
// compared as text first, so a mismatch shows which part differs before the whole string is
// checked.
TEST(Dpop, GoldenProofOfAFixedKeyClockAndRandomSource) {
  Expected<crypto::Ed25519KeyPair> pair = crypto::Ed25519FromSeed(std::string(32, '\x01'));
  ASSERT_THAT(pair, IsOk());
  outside::testing::CountingRandom random;  // jti: bytes 0 to 31
  Expected<std::string> proof =
      dpop(pair->private_key, "get", "https://svc.example/api/boards/v1/boards?x=1", "token",
           std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)), random);
  ASSERT_THAT(proof, IsOk());
  // Splits the proof at its dots. For "a.b.c" the loop pushes "a" and "b", and the push after the
  // loop adds "c"; text without a dot would yield one part and fail the count of three.
  const std::vector<std::string> parts = [&] {
    std::vector<std::string> out;
    std::string rest = *proof;
    for (size_t dot; (dot = rest.find('.')) != std::string::npos; rest = rest.substr(dot + 1)) {
      out.push_back(rest.substr(0, dot));
    }
    out.push_back(rest);
    return out;
  }();
  ASSERT_EQ(parts.size(), 3u);
  // The comparison is on exact text, so the header must be compact JSON with its members in
  // alphabetical order at both levels.
  EXPECT_EQ(*crypto::Base64Decode(parts[0], crypto::Base64Form::kRawUrl),
            R"({"alg":"EdDSA","jwk":{"crv":"Ed25519","kty":"OKP","x":")" + B64(pair->public_key) +
                R"("},"typ":"dpop+jwt"})");
  // The claims follow the same alphabetical order. "get" has become "GET" and "?x=1" is gone from
  // htu, while the access token appears only as its hash in ath.
  EXPECT_EQ(*crypto::Base64Decode(parts[1], crypto::Base64Form::kRawUrl),
            R"({"ath":")" + hash("token") +
                R"(","htm":"GET","htu":"https://svc.example/api/boards/v1/boards",)"
                R"("iat":1700000000,"jti":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})");
  // Comparing the signature as well works because Ed25519 signing is deterministic: the same key
  // and message give the same bytes each time.
  EXPECT_EQ(*proof, kGoldenProof);
}

// A client of the fake service over HTTPS, its store in a temporary directory.
class AccountClientTest : public ::testing::Test {
 protected:
  // The service starts first because World needs its certificate to trust the TLS connection, and
  // NewClient needs its origin, whose port is known once it runs. A failed assertion here keeps
  // the test body from running on null pointers.
  void SetUp() override {
    Expected<std::unique_ptr<FakeAccountService>> service = FakeAccountService::Start();
    ASSERT_THAT(service, IsOk());
    service_ = std::move(*service);
    world_ = std::make_unique<World>(service_->certificate_pem());
    Expected<Client> client = NewClient(service_->Origin(), "development", world_->outside());
    ASSERT_THAT(client, IsOk());
    client_ = std::make_unique<Client>(std::move(*client));
  }

  // Reads the real clock in whole seconds, the same clock that World gives the client, so expiry
  // times set by tests and checked by the client agree.
  int64_t Now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // The service creates the session and saves the matching login in the client's store, so later
  // requests find it there. A second call replaces the stored login, and a negative expires_in
  // yields a session that has already expired. Returns the session token, or "" after recording a
  // failure, because ASSERT macros cannot be used in a function that returns a value.
  std::string SignIn(std::string_view mode, int64_t expires_in = 3600) {
    Expected<std::string> token = service_->SignIn(client_->Store, mode, Now() + expires_in);
    EXPECT_THAT(token, IsOk());
    return token ? *token : "";
  }

  // A key the service never saw, for the login endpoints.
  std::string DeviceKey() {
    // The seed is fixed, so repeated calls within a test return the same key.
    return crypto::Ed25519FromSeed(std::string(32, '\x05'))->private_key;
  }

  // Makes the service answer a path with the account, method and body it saw. A POST of "{}" by
  // the first signed-in account comes back as "account-1 POST {}", which shows that the session
  // was recognised and the body arrived.
  void Echo(std::string target) {
    service_->RouteSession(std::move(target), [](const FakeRequest& r, const SessionInfo& s) {
      return FakeReply{.status = 200, .body = s.account_id + " " + r.method + " " + r.body};
    });
  }

  // Destruction runs in reverse order: the client goes first, then the World whose streams and
  // HTTP client it uses, then the service.
  std::unique_ptr<FakeAccountService> service_;
  std::unique_ptr<World> world_;
  std::unique_ptr<Client> client_;
  // Has no deadline and is not cancelled itself. Tests that need either derive a child context
  // from it.
  Context ctx_ = Context::Background();
};

// Runs request() through the replies a login endpoint can give, then looks at what was sent. The
// table pins which status, size and body combinations succeed, which message the others give, and
// which count as temporary.
TEST_F(AccountClientTest, LoginEndpointRepliesAndTheirFailures) {
  // Pads a 21-byte object with 65515 spaces to exactly 65536 bytes. Trailing blanks are valid
  // JSON, so this reply passes, and one more space exceeds the limit without changing the content.
  const std::string big_json = [] {
    std::string body = R"({"session_token":"s"})";
    return body + std::string(65536 - body.size(), ' ');
  }();
  struct Case {
    std::string name;
    FakeReply reply;
    std::string want;  // "" for success
    bool temporary = false;
  };
  const std::string url = service_->Origin() + "/api/cli/v1/device";
  // The status decides before the body does: a 503 is reported as temporarily_unavailable although
  // its body names another code, and a 429 needs no body at all. For other statuses the body must
  // be JSON, otherwise the message gives the URL and status. An object without an error code falls
  // back to the "denied" text, and a 302 is treated that way too.
  const Case cases[] = {
      {"ok", {.status = 200, .body = R"({"device_code":"dc","user_code":"UC","interval":5})"}, ""},
      {"exactly 64 KiB", {.status = 200, .body = big_json}, ""},
      {"over 64 KiB",
       {.status = 200, .body = big_json + " "},
       "invalid account server response from " + url + " (HTTP 200 OK): response exceeds 64 KiB"},
      {"503 with JSON",
       {.status = 503, .body = R"({"error":"invalid_ci_key"})"},
       "Account service request failed: temporarily_unavailable",
       true},
      {"429", {.status = 429}, "Account service request failed: temporarily_unavailable", true},
      {"400 HTML",
       {.status = 400, .body = "<html>bad</html>"},
       "invalid account server response from " + url + " (HTTP 400 Bad Request): expected JSON"},
      {"200 not JSON",
       {.status = 200, .body = "ok"},
       "invalid account server response from " + url + " (HTTP 200 OK): expected JSON"},
      {"401 empty object", {.status = 401, .body = "{}"}, "Login was denied in the browser."},
      {"400 expired", {.status = 400, .body = R"({"error":"expired_token"})"},
       "The login code expired or was already used. Run vorn login again."},
      {"302 is no success", {.status = 302, .body = "{}"}, "Login was denied in the browser."},
  };
  for (const Case& c : cases) {
    // Scripted anew for each row, so one request uses one reply and the rows do not affect each
    // other.
    service_->ScriptLogin("/device", {c.reply});
    response reply;
    Status status = client_->request(ctx_, "/device", "", json::Value(json::Object{}),
                                     DeviceKey(), reply);
    if (c.want.empty()) {
      EXPECT_THAT(status, IsOk()) << c.name;
    } else {
      EXPECT_THAT(status, ErrorIs(c.want)) << c.name;
      // Checked for every failing row, since a caller may use it to decide whether to try again.
      EXPECT_EQ(temporary(status.error()), c.temporary) << c.name;
    }
  }
  service_->ScriptLogin("/device", {{.status = 200, .body = R"({"device_code":"dc","interval":5})"}});
  response reply;
  ASSERT_THAT(client_->request(ctx_, "/device", "", json::Value(json::Object{}), DeviceKey(), reply),
              IsOk());
  EXPECT_EQ(reply.DeviceCode, "dc");
  EXPECT_EQ(reply.Interval, 5);
  // The service keeps requests in order of arrival, so the last one is the request just made, not
  // one from the table.
  const FakeRequest sent = service_->requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.Header("Authorization"), "") << "no token, no Authorization";
  EXPECT_EQ(sent.Header("User-Agent"), "vorncli/account-v1");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  // The proof must name the full endpoint URL, including the /api/cli/v1 prefix that request()
  // puts in front of "/device".
  Expected<testing::VerifiedProof> proof =
      VerifyProof(sent.Header("DPoP"), "POST", url, std::chrono::system_clock::now());
  ASSERT_THAT(proof, IsOk());
  EXPECT_EQ(proof->ath, "");

  service_->ScriptLogin("/logout", {{.status = 200, .body = "{}"}});
  // With a token the request carries the "DPoP" authorization scheme, and the proof must hold the
  // token's hash in ath. This ties the proof to that one token.
  ASSERT_THAT(client_->request(ctx_, "/logout", "tok-1", json::Value(json::Object{}),
                               DeviceKey(), reply),
              IsOk());
  const FakeRequest logout = service_->requests().back();
  EXPECT_EQ(logout.Header("Authorization"), "DPoP tok-1");
  proof = VerifyProof(logout.Header("DPoP"), "POST", service_->Origin() + "/api/cli/v1/logout",
                      std::chrono::system_clock::now());
  ASSERT_THAT(proof, IsOk());
  EXPECT_EQ(proof->ath, hash("tok-1"));
}

// Callers need more than the message: the status and code stay readable through As<remoteError>().
// A code without a text of its own, such as slow_down, is appended to the general message.
TEST_F(AccountClientTest, ARemoteErrorCarriesItsStatusAndCode) {
  service_->ScriptLogin("/token", {{.status = 403, .body = R"({"error":"slow_down"})"}});
  response reply;
  Status status =
      client_->request(ctx_, "/token", "", json::Value(json::Object{}), DeviceKey(), reply);
  ASSERT_THAT(status, ErrorIs("Account service request failed: slow_down"));
  const remoteError* remote = status.error().As<remoteError>();
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->Status, 403);
  EXPECT_EQ(remote->Code, "slow_down");
  // Several codes share one text on purpose of the mapping: both proof errors point to the clock,
  // and both session errors ask for a new login.
  for (const auto& [code, text] : std::vector<std::pair<std::string, std::string>>{
           {"invalid_ci_key", "The CI key is invalid, expired or revoked."},
           {"replayed_proof", "Device verification failed. Check the system clock and sign in again."},
           {"invalid_dpop_proof", "Device verification failed. Check the system clock and sign in again."},
           {"invalid_session", "Your CLI session expired or was revoked. Run vorn login."},
           {"session_expired", "Your CLI session expired or was revoked. Run vorn login."}}) {
    EXPECT_EQ(RemoteError(401, code).message(), text);
  }
}

// Follows one stored login from its first use to its revocation. AccountRequest takes the token
// and the device key from the store, so the test passes neither.
TEST_F(AccountClientTest, SessionRequestsAreSignedForTheStoredSession) {
  const std::string token = SignIn("user");
  Echo("/api/boards/v1/boards");
  Expected<net::HttpResponse> reply =
      client_->AccountRequest(ctx_, "POST", "/api/boards/v1/boards", RequestBody{.bytes = "{}"});
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->body, "account-1 POST {}");
  FakeRequest sent = service_->requests().back();
  EXPECT_EQ(sent.Header("Authorization"), "DPoP " + token);
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Header("User-Agent"), "") << "session requests name no agent of their own";

  // A body that names its media type is sent with it; no body is sent as JSON.
  ASSERT_THAT(client_->AccountRequest(ctx_, "POST", "/api/boards/v1/boards",
                                      RequestBody{.bytes = "--b--", .content_type = "multipart/form-data; boundary=b"}),
              IsOk());
  EXPECT_EQ(service_->requests().back().Header("Content-Type"), "multipart/form-data; boundary=b");
  ASSERT_THAT(client_->AccountRequest(ctx_, "GET", "/api/boards/v1/boards", std::nullopt), IsOk());
  EXPECT_EQ(service_->requests().back().Header("Content-Type"), "application/json");

  // A redirect is the caller's to read; a revoked session is refused by the service.
  service_->RouteSession("/api/boards/v1/moved", [](const FakeRequest&, const SessionInfo&) {
    return FakeReply{.status = 302, .headers = {{"Location", "/elsewhere"}}};
  });
  reply = client_->AccountRequest(ctx_, "GET", "/api/boards/v1/moved", std::nullopt);
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->status, 302);
  // Revocation happens in the service alone; the local store still holds the login, so the client
  // signs and sends as before. The 401 then comes back as an ordinary response, unlike in
  // request(), which turns such a status into an error.
  service_->Revoke(token);
  reply = client_->AccountRequest(ctx_, "GET", "/api/boards/v1/boards", std::nullopt);
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, R"({"error":"invalid_session"})");
}

// Uses no fixture, because the fixture's service speaks HTTPS. The World gets no certificate, and
// "development" mode accepts the plain HTTP origin because its host is loopback.
TEST(AccountClientPlainHttp, ALoopbackServiceWithoutTlsIsReached) {
  Expected<std::unique_ptr<FakeAccountService>> service =
      FakeAccountService::Start(net::testing::Scheme::kHttp);
  ASSERT_THAT(service, IsOk());
  World world;
  Expected<Client> client = NewClient((*service)->Origin(), "development", world.outside());
  ASSERT_THAT(client, IsOk());
  // The expiry is an absolute time in epoch seconds, far enough ahead that the session counts as
  // valid.
  ASSERT_THAT((*service)->SignIn(client->Store, "user", 4'000'000'000), IsOk());
  (*service)->RouteSession("/api/workers/v1/ping", [](const FakeRequest&, const SessionInfo& s) {
    return FakeReply{.status = 200, .body = s.device_id};
  });
  Expected<net::HttpResponse> reply =
      client->AccountRequest(Context::Background(), "GET", "/api/workers/v1/ping", std::nullopt);
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "device-1");
}

TEST_F(AccountClientTest, AStreamedBodyArrivesIntact) {
  SignIn("user");
  std::string data(1 << 20, '\0');
  // The pattern repeats every 251 bytes. As 251 is prime it does not line up with buffer sizes
  // that are powers of two, so a lost, repeated or swapped block changes the data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 % 251);
  std::string received;
  service_->RouteSession("/api/boards/v1/attachments", [&](const FakeRequest& r, const SessionInfo&) {
    received = r.body;
    return FakeReply{.status = 201};
  });
  // RequestBody takes a pointer to the reader, so the reader has to live until the call returns.
  // The length is passed along with it, and the service must see it as Content-Length, here
  // 1048576.
  StringReader reader(data);
  Expected<net::HttpResponse> reply = client_->AccountRequest(
      ctx_, "POST", "/api/boards/v1/attachments",
      RequestBody{.content_type = "application/octet-stream", .reader = &reader, .length = data.size()});
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->status, 201);
  // Compares with == inside EXPECT_TRUE so that a failure does not print two strings of 1 MiB
  // each.
  EXPECT_TRUE(received == data);
  EXPECT_EQ(service_->requests().back().Header("Content-Length"), std::to_string(data.size()));
}

// Captures a proof that the service has accepted and sends it a second time. Method, URL and token
// are the same as before, so its reuse is what the service objects to.
TEST_F(AccountClientTest, AReplayedProofIsRefused) {
  SignIn("user");
  std::string proof;
  service_->RouteSession("/api/boards/v1/boards", [&](const FakeRequest& r, const SessionInfo&) {
    proof = r.Header("DPoP");
    return FakeReply{.status = 200};
  });
  ASSERT_THAT(client_->AccountRequest(ctx_, "GET", "/api/boards/v1/boards", std::nullopt), IsOk());
  Expected<Login> login = client_->Store.read();
  ASSERT_THAT(login, IsOk());
  // A bare HTTP client is needed here, since AccountRequest would sign a fresh proof and the
  // captured one would not be sent.
  Expected<std::unique_ptr<net::HttpClient>> http =
      net::NewCurlHttpClient({.extra_root_certificate_pem = service_->certificate_pem()});
  ASSERT_THAT(http, IsOk());
  net::HttpRequest again{.method = "GET", .url = service_->Origin() + "/api/boards/v1/boards"};
  again.headers = {{"Authorization", "DPoP " + login->session_token}, {"DPoP", proof}};
  Expected<net::HttpResponse> reply = (*http)->Do(ctx_, again);
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, R"({"error":"replayed_proof"})");
  // Index 1 is the DPoP header from the list above. A proof that cannot be parsed gets a different
  // code from one that was used before.
  again.headers[1].value = "not.a.proof";
  reply = (*http)->Do(ctx_, again);
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->body, R"({"error":"invalid_dpop_proof"})");
}

// No login is stored, yet the errors speak of the path and not of a missing login. The arguments
// must therefore be checked before the store is read.
TEST_F(AccountClientTest, RefusedPathsTouchNoStore) {
  // The refused forms could lead out of the allowed area or be read in two ways: "..", empty
  // segments, backslashes, queries and fragments. The last three fail on the prefix: an unknown
  // API, nothing after the version, and no leading slash.
  const std::vector<std::string_view> account_paths = {
      "/api/boards/v1/../ci/v1/x", "/api/boards/v1//x", "/api/boards/v1/a\\b",
      "/api/boards/v1/x?y=1",      "/api/boards/v1/x#f", "/api/other/v1/x",
      "/api/boards/v1",            "api/boards/v1/x"};
  for (const std::string_view path : account_paths) {
    EXPECT_THAT(client_->AccountRequest(ctx_, "GET", path, std::nullopt),
                ErrorIs("invalid account API path"))
        << path;
  }
  // The final path is a valid account path, which shows that the two kinds of request do not
  // accept each other's prefixes.
  for (const std::string_view path : {"/api/templates/v1/x?y", "/api/templates/v1/a#b",
                                      "/api/templates/v1/../boards/v1/x", "/api/templates/v1//x",
                                      "/api/templates/v1/a\\b", "/api/boards/v1/x"}) {
    EXPECT_THAT(client_->RegistryRequest(ctx_, "GET", path, std::nullopt, ""),
                ErrorIs("invalid registry path"))
        << path;
  }
  // The path must end in exactly "/control" under version 1, so "/controls" and "/control?x" both
  // fail.
  for (const std::string_view path :
       {"/api/workers/v1/runs/1/controls", "/api/workers/v1/runs/../control",
        "/api/workers/v1/runs/1/control?x", "/api/workers/v2/runs/1/control"}) {
    EXPECT_THAT(client_->WorkerControlRequest(ctx_, path, "w", "l"),
                ErrorIs("invalid worker control path"))
        << path;
  }
  EXPECT_THAT(client_->MCPRequest(ctx_, "everything", kConnection, "", {}),
              ErrorIs("invalid MCP profile"));
  EXPECT_THAT(client_->MCPRequest(ctx_, "all", "not-a-uuid", "", {}),
              ErrorIs("invalid MCP connection ID"));
  EXPECT_FALSE(stdfs::exists(world_->root() + "/config"));
  EXPECT_TRUE(service_->requests().empty());
}

// A CI login is enough for the registry but not for account, MCP or worker calls. Those are
// refused by the client itself, before anything is sent.
TEST_F(AccountClientTest, ACiLoginReachesTheRegistryOnly) {
  SignIn("ci");
  Echo("/api/templates/v1/repositories");
  Expected<net::HttpResponse> reply = client_->RegistryRequest(
      ctx_, "GET", "/api/templates/v1/repositories", std::nullopt, "");
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->status, 200);
  // Unlike AccountRequest, which falls back to JSON, RegistryRequest sends no Content-Type when it
  // is given an empty one.
  EXPECT_EQ(service_->requests().back().Header("Content-Type"), "") << "none was given";
  const std::string refused = "account APIs require a desktop login; vorn login --ci is not supported";
  EXPECT_THAT(client_->AccountRequest(ctx_, "GET", "/api/boards/v1/boards", std::nullopt),
              ErrorIs(refused));
  EXPECT_THAT(client_->MCPRequest(ctx_, "all", kConnection, "", {}), ErrorIs(refused));
  EXPECT_THAT(client_->CheckAccountLogin(ctx_), ErrorIs(refused));
  EXPECT_THAT(client_->WorkerIdentity(ctx_), ErrorIs("worker requires a desktop login"));
  EXPECT_THAT(client_->WorkerControlRequest(ctx_, "/api/workers/v1/runs/1/control", "w", "l"),
              ErrorIs("worker requires a desktop login"));
}

// Takes the store through its states in turn: no login, an expired one, a valid one, and one with
// a damaged key. The worker calls word the first case differently from the account calls.
TEST_F(AccountClientTest, LoginChecksWithoutARequest) {
  EXPECT_THAT(client_->CheckAccountLogin(ctx_), ErrorIs("run vorn login before using account APIs"));
  EXPECT_THAT(client_->AccountRequest(ctx_, "GET", "/api/boards/v1/boards", std::nullopt),
              ErrorIs("run vorn login before using account APIs"));
  EXPECT_THAT(client_->WorkerIdentity(ctx_), ErrorIs("run vorn login before starting a worker"));

  // Sets the expiry one second in the past. The client notices this from the stored login without
  // asking the service.
  SignIn("user", -1);
  EXPECT_THAT(client_->CheckAccountLogin(ctx_), ErrorIs("session expired; run vorn login"));
  EXPECT_THAT(client_->AccountRequest(ctx_, "GET", "/api/boards/v1/boards", std::nullopt),
              ErrorIs("session expired; run vorn login"));
  EXPECT_THAT(client_->WorkerIdentity(ctx_), ErrorIs("session expired; run vorn login"));

  SignIn("user");
  EXPECT_THAT(client_->CheckAccountLogin(ctx_), IsOk());
  Expected<std::pair<std::string, std::string>> identity = client_->WorkerIdentity(ctx_);
  ASSERT_THAT(identity, IsOk());
  // The service numbers accounts and devices alike, so "account-2" goes with "device-2". The
  // number is taken from the reply because this test signs in more than once.
  EXPECT_EQ(identity->second, "device-" + identity->first.substr(std::string("account-").size()));
  Expected<std::chrono::system_clock::time_point> expires = client_->WorkerSessionExpires(ctx_);
  ASSERT_THAT(expires, IsOk());
  // Now() is read again some time after SignIn, so the two values may differ slightly; the margin
  // is 5 seconds.
  EXPECT_NEAR(std::chrono::duration_cast<std::chrono::seconds>(expires->time_since_epoch()).count(),
              Now() + 3600, 5);

  // One byte less and one byte more than the 32 a device key needs. State and token are saved back
  // unchanged, so the key alone causes the error. The second round reads a login whose key is
  // already bad, so read() must return it and leave the complaint to the checks.
  for (const size_t length : {31u, 33u}) {
    Expected<Login> login = client_->Store.read();
    ASSERT_THAT(login, IsOk());
    ASSERT_THAT(client_->Store.save(login->state, B64(std::string(length, 'k')),
                                    login->session_token),
                IsOk());
    EXPECT_THAT(client_->CheckAccountLogin(ctx_), ErrorIs("invalid device key")) << length;
    EXPECT_THAT(client_->RegistryRequest(ctx_, "GET", "/api/templates/v1/repositories",
                                         std::nullopt, ""),
                ErrorIs("invalid device key"));
  }
  EXPECT_TRUE(service_->requests().empty()) << "the checks send nothing";
}

TEST_F(AccountClientTest, McpRequestsCarryTheirHeaders) {
  SignIn("user");
  Echo("/api/mcp/v1/projects");
  // The dashed, bare, braced and URN spellings are all accepted as connection IDs, and the header
  // must repeat the spelling it was given, not a normalised one.
  for (const std::string& connection :
       std::vector<std::string>{std::string(kConnection), "6f1c2d3e4b5a4c6d8e7f9a0b1c2d3e4f",
        "{" + std::string(kConnection) + "}", "urn:uuid:" + std::string(kConnection)}) {
    Expected<net::HttpResponse> reply = client_->MCPRequest(
        ctx_, "projects", connection, "2025-06-18", RequestBody{.bytes = R"({"jsonrpc":"2.0"})"});
    ASSERT_THAT(reply, IsOk()) << connection;
    EXPECT_EQ(reply->status, 200);
    const FakeRequest sent = service_->requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.Header("X-Vorn-MCP-Connection"), connection);
    EXPECT_EQ(sent.Header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(sent.Header("MCP-Protocol-Version"), "2025-06-18");
  }
  ASSERT_THAT(client_->MCPRequest(ctx_, "projects", kConnection, "", RequestBody{.bytes = "{}"}),
              IsOk());
  const FakeRequest sent = service_->requests().back();
  // Header() also yields "" for a header that was not sent, so counting the names is what shows
  // that an empty version leaves the header out altogether.
  EXPECT_EQ(std::count_if(sent.headers.begin(), sent.headers.end(),
                          [](const auto& h) { return h.first == "MCP-Protocol-Version"; }),
            0);
}

TEST_F(AccountClientTest, WorkerControlSendsTheWorkerHeaders) {
  SignIn("user");
  Echo("/api/workers/v1/runs/r1/control");
  // The worker ID comes before the lease in the arguments. Both are strings, so a swap would
  // compile, and the distinct values "w-1" and "lease-9" would reveal it.
  ASSERT_THAT(client_->WorkerControlRequest(ctx_, "/api/workers/v1/runs/r1/control", "w-1", "lease-9"),
              IsOk());
  const FakeRequest sent = service_->requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.Header("X-Worker-ID"), "w-1");
  EXPECT_EQ(sent.Header("X-Worker-Lease"), "lease-9");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
}

// Store access and the network exchange must not overlap: otherwise one slow request would block
// every other user of the login store.
TEST_F(AccountClientTest, AStalledSessionRequestHoldsNoLock) {
  SignIn("user");
  service_->server().Route("/api/boards/v1/stall", FakeReply{.stall = true});
  auto [ctx, cancel] = ctx_.WithCancel();
  // The init-capture gives the thread its own copy of the context, so it does not refer to the
  // variable in the test body.
  std::thread stalled([&, ctx = ctx] {
    EXPECT_THAT(client_->AccountRequest(ctx, "GET", "/api/boards/v1/stall", std::nullopt),
                HasError(ErrorCode::kCancelled));
  });
  while (service_->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait above ends once the service has recorded the request, so by now the client has
  // finished with the store and is waiting for a reply. The 500 ms limit turns a lock that is
  // still held into a test failure instead of a hang.
  auto [short_ctx, c2] = ctx_.WithTimeout(std::chrono::milliseconds(500));
  EXPECT_THAT(client_->Store.lock(short_ctx), IsOk()) << "the lock is free during the exchange";
  // Cancelling must come before join(), because the stalled route gives no answer and the thread
  // would otherwise not finish.
  cancel.Cancel();
  stalled.join();
}

// Covers the statuses 429 and 500, an error code, and a code inside a wrapped error, then real
// transport failures: a refused connection and a deadline that passes while the service stalls.
TEST_F(AccountClientTest, TemporaryTellsFailuresThatMayPass) {
  EXPECT_TRUE(temporary(RemoteError(429, "temporarily_unavailable")));
  EXPECT_TRUE(temporary(RemoteError(500, "x")));
  EXPECT_FALSE(temporary(RemoteError(404, "not_found")));
  EXPECT_FALSE(temporary(Error("plain")));
  EXPECT_TRUE(temporary(Error("deadline", ErrorCode::kDeadlineExceeded)));
  EXPECT_TRUE(temporary(Error::Wrap("waiting", Error("deadline", ErrorCode::kDeadlineExceeded))));

  // Nothing listening: a port bound and closed again.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose a free port, and getsockname() then tells which one it was. Both
  // port and address are in network byte order, hence htonl() here and ntohs() when the URL is
  // built.
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  Expected<Client> closed = NewClient("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                      "development", world_->outside());
  ASSERT_THAT(closed, IsOk());
  response reply;
  Status status =
      closed->request(ctx_, "/device", "", json::Value(json::Object{}), DeviceKey(), reply);
  ASSERT_THAT(status, Not(IsOk()));
  EXPECT_TRUE(temporary(status.error())) << status.error().message();
  EXPECT_EQ(status.error().code(), ErrorCode::kUnavailable) << "the transport's error unchanged";

  SignIn("user");
  service_->server().Route("/api/boards/v1/stall", FakeReply{.stall = true});
  // 300 ms is the whole time allowed for the exchange with the stalled route, so the call ends
  // with the deadline error and not with a response.
  auto [ctx, cancel] = ctx_.WithTimeout(std::chrono::milliseconds(300));
  Expected<net::HttpResponse> late =
      client_->AccountRequest(ctx, "GET", "/api/boards/v1/stall", std::nullopt);
  ASSERT_THAT(late, HasError(ErrorCode::kDeadlineExceeded));
  EXPECT_TRUE(temporary(late.error()));
}

// Provokes failures at different stages while a real token and key are in use, collects every
// message, and searches each one for both secrets.
TEST_F(AccountClientTest, NoMessageOrOutputHoldsTheSessionTokenOrTheSeed) {
  const std::string token = SignIn("user");
  Expected<Login> login = client_->Store.read();
  ASSERT_THAT(login, IsOk());
  std::vector<std::string> texts = {login->String(),
                                    world_->fake().out.str(), world_->fake().err.str()};
  // Adds a text only when the call failed. A call that succeeds unexpectedly leaves the list
  // short, and the size check below catches that.
  auto keep = [&](const auto& result) {
    if (!result) texts.push_back(result.error().message());
  };
  keep(client_->AccountRequest(ctx_, "GET", "/api/x", std::nullopt));
  service_->Revoke(token);
  service_->ScriptLogin("/logout", {{.status = 401, .body = R"({"error":"invalid_session"})"}});
  response reply;
  // The store holds the key as text, whereas request() takes the decoded key, so it goes through
  // parseKey first.
  Expected<std::string> key = parseKey(login->private_key);
  ASSERT_THAT(key, IsOk());
  keep(client_->request(ctx_, "/logout", token, json::Value(json::Object{}), *key, reply));
  ASSERT_THAT(client_->Store.save(login->state, B64(std::string(31, 'k')), token), IsOk());
  keep(client_->CheckAccountLogin(ctx_));
  service_->server().Route("/api/templates/v1/stall", FakeReply{.stall = true});
  auto [ctx, cancel] = ctx_.WithTimeout(std::chrono::milliseconds(200));
  // Puts the good key back. With the 31-byte one still stored, the registry call would stop at
  // "invalid device key" and not reach the stalled route, so the timeout message would go
  // unchecked.
  ASSERT_THAT(client_->Store.save(login->state, login->private_key, token), IsOk());
  keep(client_->RegistryRequest(ctx, "GET", "/api/templates/v1/stall", std::nullopt, ""));
  // Three texts from the start plus four expected failures: a refused path, a revoked session, a
  // bad key and a timeout.
  ASSERT_GE(texts.size(), 7u);
  for (const std::string& text : texts) {
    EXPECT_THAT(text, Not(HasSubstr(token)));
    EXPECT_THAT(text, Not(HasSubstr(login->private_key)));
  }
}

}  // namespace
}  // namespace vorn::account
