/*
 * Drives the gateway's request handling with an in-memory journal and a fake Engine client. The
 * framing tests hand requests straight to ServeHTTP and read the reply from a recorder; the client
 * test sends real HTTP through a listener on a Unix socket. The tests enqueue no operation in the
 * journal, so a well-formed stop passes authentication and framing and is then refused by the
 * operation itself. Status, body and log line together show which stage refused a request.
 */
#include "scripts/sservices/orchestrator/gateway.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/http/recorder.h"
#include "platform/net/listener.h"
#include "platform/net/testing/fake_http_client.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
using ::vorn::testing::ScopedTempDir;

// Thirty-two bytes are accepted, whereas the tests that use 31 bytes are refused, both by the
// gateway and by the client.
const std::string kGatewayToken(32, 'g');

Binding GatewayBinding() {
  return Binding{.Project = "shop", .Target = "production", .Stages = {"prod"},
                 .Branches = {"main"}};
}

// A gateway over an in-memory disk whose Engine no request reaches.
class GatewayFramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Journal::Open refuses a directory with permission bits for group or others, hence 0700. The
    // name is relative to the disk's root, so this is the "/j" opened next.
    disk_.AddDir("j", 0700);
    Expected<std::unique_ptr<Journal>> journal = Journal::Open(disk_, "/j", GatewayBinding());
    ASSERT_TRUE(journal.has_value());
    journal_ = std::move(*journal);
    // The gateway gets a plain pointer; the fixture keeps ownership of the journal.
    gateway_.Journal = journal_.get();
    gateway_.Socket = "/run/docker.sock";
    gateway_.Token = kGatewayToken;
    gateway_.Policy.Project = "shop";
    gateway_.Policy.Target = "production";
  }

  // Calls the handler directly, with no socket in between. An empty `authorization` leaves the
  // header out instead of sending an empty one.
  http::ResponseRecorder Serve(std::string_view method, std::string_view url,
                               std::string_view authorization, std::string_view body) {
    http::Request request;
    request.Method = std::string(method);
    request.URL = std::string(url);
    if (!authorization.empty()) request.header.Set("Authorization", std::string(authorization));
    request.Body = std::string(body);
    http::ResponseRecorder recorder;
    gateway_.ServeHTTP(recorder, request);
    return recorder;
  }

  // Declaration order matters. The disk must outlive the journal, and the gateway is built from
  // the disk, Engine, clock and log and points to the journal, so it comes last and is destroyed
  // first.
  fs::FakeFileSystem disk_{"/"};
  clock::FakeClock clock_;
  net::testing::FakeHttpClient engine_;
  std::ostringstream log_;
  std::unique_ptr<Journal> journal_;
  DockerGateway gateway_{disk_, engine_, clock_, log_};
};

TEST_F(GatewayFramingTest, AuthenticatesAndFramesBeforeAnyOperation) {
  const std::string bearer = "Bearer " + kGatewayToken;
  // Enough to pass the framing although the release is empty; what follows is the operation's own
  // 409.
  const std::string good = R"({"operation":{"id":"op1"},"release":{}})";
  // `authorization` is the whole header value, scheme included, and `error` is the bare code that
  // the loop wraps in JSON.
  struct Row {
    const char* name;
    std::string method;
    std::string url;
    std::string authorization;
    std::string body;
    int status;
    const char* error;
  };
  // Where a row has two things wrong, its status shows which check runs first: an unknown path
  // with the body "{" gets 400, not 404, so the body is parsed before the path is looked up. The
  // two wrong tokens differ in kind: one keeps the length and changes the last byte, the other has
  // the right token as a prefix. The recipe endpoint needs no gateway token to reach its framing:
  // an empty body gets 400, and a complete one gets 401 for the capability.
  const Row rows[] = {
      {"no token", "POST", "/v1/stop", "", good, 401, "unauthorized"},
      {"a lower-case scheme", "POST", "/v1/stop", "bearer " + kGatewayToken, good, 401,
       "unauthorized"},
      {"the last byte differs", "POST", "/v1/stop", bearer.substr(0, bearer.size() - 1) + "h",
       good, 401, "unauthorized"},
      {"a longer token", "POST", "/v1/stop", bearer + "g", good, 401, "unauthorized"},
      {"GET", "GET", "/v1/inspect", bearer, good, 400, "invalid_request"},
      {"a query", "POST", "/v1/inspect?x=1", bearer, good, 400, "invalid_request"},
      {"an extra key", "POST", "/v1/stop", bearer, R"({"operation":{},"more":1})", 400,
       "invalid_request"},
      {"an extra key of the operation", "POST", "/v1/stop", bearer,
       R"({"operation":{"id":"x","colour":1}})", 400, "invalid_request"},
      {"two objects", "POST", "/v1/stop", bearer, good + good, 400, "invalid_request"},
      {"no body", "POST", "/v1/stop", bearer, "", 400, "invalid_request"},
      {"an unknown path with a good body", "POST", "/v1/other", bearer, good, 404, "not_found"},
      {"an unknown path with a bad body", "POST", "/v1/other", bearer, "{", 400,
       "invalid_request"},
      {"trailing white space, then the operation's refusal", "POST", "/v1/stop", bearer,
       good + " \n\n", 409, "gateway_rejected"},
      {"reconcile without its confirmation", "POST", "/v1/reconcile", bearer, good, 409,
       "gateway_rejected"},
      {"the recipe endpoint without a token: its own framing", "POST", "/v1/recipe", "", "", 400,
       "invalid_recipe_request"},
      {"the recipe endpoint without a capability", "POST", "/v1/recipe", "",
       R"({"run":"op1","id":"a1","kind":"begin"})", 401, "recipe_capability_required"},
  };
  for (const Row& row : rows) {
    // The rows share the same expectations, so the row's name is what identifies a failure.
    SCOPED_TRACE(row.name);
    const http::ResponseRecorder reply = Serve(row.method, row.url, row.authorization, row.body);
    EXPECT_EQ(reply.Code(), row.status);
    // The whole body is compared, final newline included, as in {"error":"not_found"} followed by
    // a line break.
    EXPECT_EQ(reply.Body(), std::string("{\"error\":\"") + row.error + "\"}\n");
    EXPECT_EQ(reply.Result().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.Result().Get("X-Content-Type-Options"), "nosniff");
  }
  // This request is refused by the operation too, so it must be sent before the log is copied for
  // the count below.
  EXPECT_EQ(Serve("POST", "/v1/stop", bearer, good).Result().Get("Cache-Control"), "no-store");
  // Only the operations' refusals are logged, each on a line of its own.
  const std::string log = log_.str();
  // The match begins at the space before "orchestrator", which leaves the start of the log line
  // unchecked.
  EXPECT_NE(log.find(" orchestrator gateway /v1/stop op1: gateway execution not recorded\n"),
            std::string::npos);
  EXPECT_NE(log.find(" orchestrator gateway /v1/reconcile op1: explicit external-state and "
                     "termination confirmation required\n"),
            std::string::npos);
  // The three lines come from the row with trailing white space, the reconcile row and the extra
  // stop request above. The 400, 401 and 404 rows add none; a new row that reaches an operation
  // raises this number.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
  EXPECT_TRUE(engine_.requests().empty());
}

TEST_F(GatewayFramingTest, AShortGatewayTokenRefusesEveryRequest) {
  // The request presents exactly the token the gateway holds, so the 401 comes from its length and
  // not from a mismatch.
  gateway_.Token = std::string(31, 'g');
  const http::ResponseRecorder reply =
      Serve("POST", "/v1/inspect", "Bearer " + gateway_.Token, R"({"operation":{}})");
  EXPECT_EQ(reply.Code(), 401);
}

TEST(GatewayClient, RefusesBeforeAnyExchangeAndMapsTheStatuses) {
  // The socket needs a real directory, while the journal stays on the fake disk.
  ScopedTempDir tmp;
  fs::FakeFileSystem disk("/");
  disk.AddDir("j", 0700);
  Expected<std::unique_ptr<Journal>> journal = Journal::Open(disk, "/j", GatewayBinding());
  ASSERT_TRUE(journal.has_value());
  clock::FakeClock clock;
  net::testing::FakeHttpClient engine;
  std::ostringstream log;
  // The gateway points into `journal`, which is declared earlier and so is destroyed after both
  // the listener and the gateway.
  auto gateway = std::make_shared<DockerGateway>(disk, engine, clock, log);
  gateway->Journal = journal->get();
  gateway->Socket = "/run/docker.sock";
  gateway->Token = kGatewayToken;  // the profile is empty: every start is refused unstarted
  const std::string socket = tmp.path() + "/gw.sock";
  Expected<std::unique_ptr<net::Listener>> listener =
      net::Listener::Start(gateway, net::ListenerOptions{.unix_socket_path = socket});
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  Expected<std::unique_ptr<net::HttpClient>> http = net::NewCurlHttpClient({});
  ASSERT_TRUE(http.has_value());

  GatewayClient client(**http);
  client.Socket = socket;
  client.Token = kGatewayToken;
  const Operation operation{.ID = "op1", .Release = "r1", .Kind = "deploy"};
  // Start turns the gateway's refusal into a sentinel error, whereas Stop and Prune below report
  // the status number.
  const Expected<std::string> started =
      client.Start(Context::Background(), operation, journal_testing::MakeRelease("r1"));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), errNotStarted());  // the bare sentinel
  EXPECT_THAT(client.Stop(Context::Background(), operation),
              ErrorIs("restricted gateway status 409"));
  // A cleanup the gateway refuses (an id that is no identifier).
  EXPECT_THAT(client.Prune(Context::Background(), std::vector<std::string>{".a"}),
              ErrorIs("restricted gateway status 409"));
  // The stop and reconcile log lines carry an operation id between path and colon; here that place
  // is empty, hence the space before the colon.
  EXPECT_NE(log.str().find("orchestrator gateway /v1/prune : invalid cleanup operation"),
            std::string::npos);

  GatewayClient short_token(**http);
  short_token.Socket = socket;
  // The socket is the working one, so this message, which has no status number, comes from the
  // client's own check of its token.
  short_token.Token = std::string(31, 'g');
  EXPECT_THAT(short_token.Stop(Context::Background(), operation),
              ErrorIs("gateway machine provisioning required"));
  GatewayClient missing(**http);
  missing.Socket = tmp.path() + "/missing.sock";
  missing.Token = kGatewayToken;
  // A steady clock is not moved by changes to the system time. The bound of one second shows that
  // a missing socket is reported promptly and not after a long wait.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_THAT(missing.Inspect(Context::Background(), operation),
              ErrorIs("restricted gateway unavailable"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_TRUE(engine.requests().empty());
}

}  // namespace
}  // namespace vorn::orchestrator
