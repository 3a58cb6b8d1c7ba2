/*
 * Checks the worker's calls to the CI server: the request it sends, how a status and reply text
 * become success or an error, which errors count as transient, how long calls and heartbeats are
 * repeated, and the exact JSON of the action bodies. The direct cases share a fixture whose worker
 * talks to a fake server: a test sets the answer for an action, makes the call, then looks at the
 * result and the recorded calls. Another case sends the same action through an account requester
 * instead. The classification, heartbeat and body functions are called on their own, without a
 * worker.
 */
#include "scripts/cicd/ci_api.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/byte_stream.h"
#include "platform/json/writer.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/cicd/fake_ci_server_test.h"
#include "scripts/cicd/worker.h"
#include "scripts/sservices/account/requesters.h"
#include "testing/expected_matchers.h"

namespace vorn::cicd {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;
using namespace std::chrono_literals;

// Plain members are written even when empty; optional ones that are unset leave no key at all.
constexpr std::string_view kEmptyUpdate = R"({"run_id":"","lease":"","success":false,"log":""})";

json::Value Body(const update& u) { return UpdateJson().Write(u); }

// A worker on the fake outside world (its clock a FakeClock) that calls the fake server
// directly.
class DirectApiTest : public ::testing::Test {
 protected:
  DirectApiTest() : worker_(world_) {
    worker_.Server = server_.origin();
    worker_.Project = "p1";
    worker_.ID = "w1";
    worker_.Token = "tok";
    worker_.Client = &server_.client();
  }

  // The worker is built on world_ and points at the client of server_, so both are declared before
  // it and destroyed after it.
  outside::testing::FakeOutside world_;
  testing::FakeCIServer server_;
  Worker worker_;
};

TEST_F(DirectApiTest, SendsTheEmptyClaimToTheProjectPathWhateverTrailingSlashes) {
  for (const std::string suffix : {"", "/", "///"}) {
    SCOPED_TRACE(suffix);
    worker_.Server = server_.origin() + suffix;
    std::string reply;
    EXPECT_THAT(worker_.api(Context::Background(), "claim", Body(update{}), &reply), IsOk());
    // The fake server answers an action that has no answer set with an empty object.
    EXPECT_EQ(reply, "{}");
  }
  const std::vector<testing::FakeCIServer::Call> calls = server_.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const testing::FakeCIServer::Call& call : calls) {
    // The project is part of the path only on this direct route; RequesterApi below expects the
    // path without it.
    EXPECT_EQ(call.url, "/api/ci/v1/projects/p1/workers/w1/claim");
    EXPECT_EQ(call.body, kEmptyUpdate);
    EXPECT_EQ(call.authorization, "Bearer tok");
    EXPECT_EQ(call.content_type, "application/json");
  }
}

TEST_F(DirectApiTest, ReplyIsTheFirstValueAndOtherStatusesAreErrors) {
  struct Case {
    const char* name;
    testing::FakeCIServer::Answer answer;
    std::string want_reply;
    std::string want_error;  // empty: success
    bool transient = false;
  };
  // An omitted last member means the error is not transient. The oversized reply is a JSON string
  // of kMaxReplyBytes + 12 bytes with its quotes, so reading stops before the closing quote and
  // gives the same error as a reply cut short.
  const Case cases[] = {
      {"first value of a stream", {200, " {\"job\":null} {\"x\":1}"}, "{\"job\":null}", ""},
      {"503", {503, "{}"}, "", "CI API claim: HTTP 503", true},
      {"409", {409, "{}"}, "", "CI API claim: HTTP 409", false},
      {"a redirect is not followed", {302, "", "/elsewhere"}, "", "CI API claim: HTTP 302"},
      {"an empty reply", {200, ""}, "", "EOF", true},
      {"a reply cut short", {200, "{\"job\":"}, "", "unexpected EOF", true},
      {"a reply past 2 MiB", {200, "\"" + std::string(kMaxReplyBytes + 10, 'a') + "\""}, "",
       "unexpected EOF", true},
      {"a syntax error", {200, "{]"}, "", "invalid character ']' looking for beginning of object key string at offset 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the answer of the case before, since every case uses the same action.
    server_.Set("claim", c.answer);
    std::string reply;
    const Status got = worker_.api(Context::Background(), "claim", Body(update{}), &reply);
    if (c.want_error.empty()) {
      EXPECT_THAT(got, IsOk());
      EXPECT_EQ(reply, c.want_reply);
      // A success carries no error, so the checks below must not be reached.
      continue;
    }
    // ASSERT leaves the test when the call succeeded; got.error() on the next line is valid only
    // for a failure.
    ASSERT_THAT(got, ErrorIs(c.want_error));
    EXPECT_EQ(transientCIError(got.error()), c.transient);
  }
  // The redirect's target was never asked for.
  for (const testing::FakeCIServer::Call& call : server_.calls()) EXPECT_EQ(call.action, "claim");
}

TEST_F(DirectApiTest, WithoutAReplyTheBodyIsDropped) {
  server_.Set("bundle", {200, "not json at all"});
  // The same text would fail to parse if a reply were asked for; the null pointer is what makes
  // this a success.
  EXPECT_THAT(worker_.api(Context::Background(), "bundle", Body(update{}), nullptr), IsOk());
}

TEST_F(DirectApiTest, AnUnreachableServerIsTransient) {
  worker_.Server = "http://127.0.0.1:1";
  const Status got = worker_.api(Context::Background(), "claim", Body(update{}), nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), ::testing::StartsWith("CI server unavailable: "));
  EXPECT_TRUE(transientCIError(got.error()));
}

TEST_F(DirectApiTest, AnUnparsableUrlFailsBeforeSending) {
  // The bracket of the IPv6 host is never closed, so the URL cannot be parsed.
  worker_.Server = "http://[::1";
  EXPECT_FALSE(worker_.api(Context::Background(), "claim", Body(update{}), nullptr).has_value());
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(DirectApiTest, RetryRepeatsTransientFailuresUntilTheContextEnds) {
  // Sleeping moves the fake clock forward, so the pauses between attempts take no real time.
  world_.clock.set_advance_on_sleep(true);
  const auto start = world_.clock.MonotonicNow();
  std::mutex mu;
  std::vector<std::chrono::milliseconds> at;
  server_.OnCall([&](const testing::FakeCIServer::Call&) {
    // Guards the list in case the server runs the callback on another thread than the test's.
    std::scoped_lock lock(mu);
    at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
        world_.clock.MonotonicNow() - start));
  });

  server_.Set("test-result", {502, "{}"});
  const auto [ctx, cancel] = Context::Background().WithTimeout(world_.clock, 2500ms);
  const Status got = worker_.retryAPI(ctx, "test-result", Body(update{}), nullptr);
  EXPECT_THAT(got, HasError(ErrorCode::kDeadlineExceeded));
  // Attempts come one second apart. The fourth would be due at 3000 ms, past the limit of 2500 ms,
  // so the context ends the loop and its deadline is the error returned.
  EXPECT_THAT(at, ElementsAre(0ms, 1000ms, 2000ms));

  // The start time is not moved, so later entries still count from the first run; only their
  // number is checked below.
  at.clear();
  // A 404 is not transient, so one attempt is made and its own error comes back rather than the
  // deadline's.
  server_.Set("test-result", {404, "{}"});
  const auto [ctx2, cancel2] = Context::Background().WithTimeout(world_.clock, 2500ms);
  const Status once = worker_.retryAPI(ctx2, "test-result", Body(update{}), nullptr);
  EXPECT_THAT(once, ErrorIs("CI API test-result: HTTP 404"));
  // The status must stay readable from the typed error: the job code looks for 400 and 409 this
  // way.
  ASSERT_NE(once.error().As<ciAPIError>(), nullptr);
  EXPECT_EQ(once.error().As<ciAPIError>()->Status, 404);
  EXPECT_EQ(at.size(), 1u);
}

// A requester that records what it was asked and answers as told.
class FakeRequester final : public account::AccountRequester {
 public:
  Expected<net::HttpResponse> AccountRequest(const Context&, std::string_view method,
                                             std::string_view path,
                                             const std::optional<account::RequestBody>& body,
                                             const account::ReplyOptions& reply) const override {
    // Method, path and body are joined with spaces so that one string comparison covers the whole
    // request.
    calls.push_back(std::string(method) + " " + std::string(path) + " " +
                    (body ? body->bytes : std::string()));
    max_body = reply.max_body_bytes;
    return answer;
  }
  // Mutable because the overridden method is const yet has to record.
  mutable std::vector<std::string> calls;
  mutable std::size_t max_body = 0;
  Expected<net::HttpResponse> answer = net::HttpResponse{.status = 200, .body = "{\"job\":null}"};
};

TEST(RequesterApi, GoesThroughTheRequesterWithTheWorkerPath) {
  outside::testing::FakeOutside world;
  FakeRequester requester;
  Worker worker(world);
  // The trailing slash, project and token are set to show that they have no effect once Auth is
  // given.
  worker.Server = "https://ci.example/";
  worker.Project = "ignored";
  worker.ID = "w1";
  worker.Token = "never-sent";
  worker.Auth = &requester;

  std::string reply;
  EXPECT_THAT(worker.api(Context::Background(), "claim", Body(update{}), &reply), IsOk());
  EXPECT_EQ(reply, "{\"job\":null}");
  EXPECT_THAT(requester.calls,
              ElementsAre("POST /api/ci/v1/workers/w1/claim " + std::string(kEmptyUpdate)));
  // The reply limit is passed on, so it holds on this route too.
  EXPECT_EQ(requester.max_body, kMaxReplyBytes);
  // Nothing went out through the worker's own HTTP side.
  EXPECT_TRUE(world.http.requests().empty());

  requester.answer = Fail("session expired; run vorn login", ErrorCode::kFailedPrecondition);
  const Status refused = worker.api(Context::Background(), "claim", Body(update{}), nullptr);
  EXPECT_THAT(refused,
              ErrorIs("CI account request failed; check vorn login: session expired; run vorn login"));
  // Asking again cannot mend a missing login, so the failure must not count as transient.
  EXPECT_FALSE(transientCIError(refused.error()));

  // A status that comes back through the requester gives the same error text as one from the
  // server itself.
  requester.answer = net::HttpResponse{.status = 500};
  EXPECT_THAT(worker.api(Context::Background(), "claim", Body(update{}), nullptr),
              ErrorIs("CI API claim: HTTP 500"));
}

TEST(TransientCIError, FollowsTheAnswerFirstThenTheExchange) {
  // The classification has to look through added context to the cause inside.
  const Error wrapped_5xx = Error::Wrap("report", CIAPIError("test-result", 502));
  const Error eof_inside = Error::Wrap("decode", ErrUnexpectedEof());
  struct Case {
    const char* name;
    Error error;
    bool want;
  };
  // The transient statuses run from 500 to 599 inclusive, hence the cases at both ends and at 600.
  // Without a status, a reply that ended early or an exchange that timed out is transient, while a
  // bad path or a missing login is not.
  const Case cases[] = {
      {"500", CIAPIError("claim", 500), true},
      {"599", CIAPIError("claim", 599), true},
      {"wrapped 502", wrapped_5xx, true},
      {"409", CIAPIError("test-result", 409), false},
      {"400", CIAPIError("heartbeat", 400), false},
      {"600", CIAPIError("claim", 600), false},
      {"unexpected end", eof_inside, true},
      {"end of reply", ErrReplyEnded(), true},
      {"a deadline of the exchange", Error("timed out", ErrorCode::kDeadlineExceeded), true},
      {"an invalid account path", InvalidArgument("invalid account API path"), false},
      {"no login", Error("run vorn login before using account APIs",
                         ErrorCode::kFailedPrecondition),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transientCIError(c.error), c.want);
  }
}

TEST(RetryCIHeartbeat, ToleratesTransientFailuresForLessThanAMinute) {
  // Both times are arguments and no clock is read, so any starting point will do.
  const auto last = std::chrono::steady_clock::time_point{} + 1000s;
  const Error transient = CIAPIError("heartbeat", 503);
  EXPECT_TRUE(retryCIHeartbeat(transient, last, last + 59s));
  // The limit is exclusive: one nanosecond under 60 s is still tolerated, 60 s exactly is not.
  EXPECT_TRUE(retryCIHeartbeat(transient, last, last + 60s - 1ns));
  EXPECT_FALSE(retryCIHeartbeat(transient, last, last + 60s));
  // An error that is not transient ends the heartbeat at once, however recent the last success.
  EXPECT_FALSE(retryCIHeartbeat(CIAPIError("heartbeat", 404), last, last + 1s));
}

TEST(ActionBodies, KeysInTheirOrderAndOmittedAsTheTableSays) {
  // Every optional member is set here. remote_started is false yet still written, because being
  // set decides whether the key appears, not the value.
  update full{.cleanup_complete = true,
              .progress = logProgress{"deploying", "out"},
              .remote_started = false,
              .phase = "dns",
              .run_id = "r",
              .lease = "l",
              .success = true,
              .log = "x"};
  EXPECT_EQ(json::WriteCompact(Body(full)),
            R"({"cleanup_complete":true,"progress":{"stage":"deploying","log":"out"},)"
            R"("remote_started":false,"phase":"dns","run_id":"r","lease":"l","success":true,"log":"x"})");
  // The bundle travels as base64: its 9 bytes become 12 characters.
  EXPECT_EQ(json::WriteCompact(BundleBody("r", "l", "VORNENC1x")),
            R"({"run_id":"r","lease":"l","bundle":"Vk9STkVOQzF4"})");

  // Without a cleanup value the key is left out, and so is images for a null pointer. The schedule
  // text is placed as JSON, not as a quoted string.
  Expected<json::Value> infra = PreparedBody("r", "l", std::nullopt, "ab", R"({"schema":1,"jobs":[]})", nullptr);
  ASSERT_THAT(infra, IsOk());
  EXPECT_EQ(json::WriteCompact(*infra),
            R"({"run_id":"r","lease":"l","prepared":{"archive":"YWI=","schedule":{"schema":1,"jobs":[]}}})");
  const json::Value images = json::Object{{"web", json::Value("img@sha256:1")}};
  // An empty schedule text is written as null.
  Expected<json::Value> stage = PreparedBody("r", "l", true, "ab", "", &images);
  ASSERT_THAT(stage, IsOk());
  EXPECT_EQ(json::WriteCompact(*stage),
            R"({"run_id":"r","lease":"l","cleanup_complete":true,"prepared":{"archive":"YWI=",)"
            R"("schedule":null,"images":{"web":"img@sha256:1"}}})");
  // An empty image map is omitted just like a null pointer, and the schedule text null stays null.
  const json::Value none = json::Object{};
  Expected<json::Value> no_images = PreparedBody("r", "l", false, "", "null", &none);
  ASSERT_THAT(no_images, IsOk());
  EXPECT_EQ(json::WriteCompact(*no_images),
            R"({"run_id":"r","lease":"l","cleanup_complete":false,"prepared":{"archive":"","schedule":null}})");
}

}  // namespace
}  // namespace vorn::cicd
