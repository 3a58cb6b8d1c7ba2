/*
 * Runs the Docker API filter over a real connection in front of a fake Engine, and checks both
 * ends of an exchange: the answer the client gets and the request the Engine recorded. The fixture
 * fills the Engine with one container of the sandbox and one of another runner, then starts a
 * filter on the Engine's socket. Tests either send a whole request with Send or hold a connection
 * of their own, for attached and followed streams. Requests and container state build up in the
 * one Engine during a test, so the order of cases can matter. The last test needs no server and
 * calls the query and message helpers directly.
 */
#include "scripts/sservices/aiworker/dockerfilter/filter.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gosem/url.h"
#include "platform/net/http_exchange.h"
#include "scripts/sservices/aiworker/dockerfilter/create_policy.h"
#include "scripts/sservices/aiworker/dockerfilter/testing/filter_fixture.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"

namespace vorn::dockerfilter {
namespace {

using testing::Answer;
using testing::Message;
using orchestrator::testing::Endpoint;
using orchestrator::testing::FakeContainer;
using orchestrator::testing::FakeImage;
using orchestrator::testing::RecordedRequest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vorn::testing::IsOk;

// Goes both into the filter's Config and onto the label of "abc". The expected JSON texts below
// spell out "r1", so a new value has to be changed there too.
constexpr std::string_view kRunner = "r1";

// A filter on a stream listener of its own in front of a fake Engine, and a client of it.
class FilterTest : public testing::FilterFixture {
 protected:
  // The Engine comes first because the containers are put into it and the filter dials its socket.
  // The wrapper is needed since a failed ASSERT inside a helper only returns from that helper, and
  // SetUp would otherwise go on without an Engine.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    // The 64-character ID differs from the name on purpose: a recorded target with the ID proves
    // that the filter resolved "abc" and did not pass the client's reference on. The running state
    // is why a start is answered 304 below, and the log line is what the followed log reads.
    ASSERT_THAT(engine_->PutContainer({.id = std::string(64, 'a'),
                                       .name = "abc",
                                       .image = "alpine:3.19",
                                       .labels = {{"vorn.runner", std::string(kRunner)}},
                                       .state = {.status = orchestrator::testing::ContainerStatus::kRunning},
                                       .log = {{.text = "hello\n"}}}),
                IsOk());
    // Like "abc" in its image but labelled for another runner, so a 404 for it can come only from
    // the ownership test, not from a missing container.
    ASSERT_THAT(engine_->PutContainer({.id = std::string(64, 'b'),
                                       .name = "foreign",
                                       .image = "alpine:3.19",
                                       .labels = {{"vorn.runner", "r2"}}}),
                IsOk());
    engine_->AddImage(FakeImage{.name = "library/alpine"});
    StartFilter(Socket());
  }

  // A filter dialling `socket`, in place of the one running.
  void StartFilter(std::string socket) {
    // With just RunnerID set, Registries is empty and the filter falls back to its default
    // registries; the refusal of "quay.example" below is tested against those.
    ASSERT_NO_FATAL_FAILURE(
        ServeFilter(New(Config{.RunnerID = std::string(kRunner)}, std::move(socket))));
  }

  // The last request the engine received.
  RecordedRequest LastRequest() const {
    // One snapshot serves both the check and the result. The check is an EXPECT because ASSERT
    // cannot be used in a function that returns a value, so the empty case needs its own result:
    // back() on an empty vector is undefined.
    const std::vector<RecordedRequest> requests = engine_->requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? RecordedRequest{} : requests.back();
  }
};

TEST_F(FilterTest, RefusesWhatTheTableDoesNotList) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string message;
  };
  // The messages show the path after cleaning and without the version:
  // "/v1.45/containers/../volumes" becomes "/volumes". A bare "/v1.45" has nothing behind the
  // version and is reported as it stands. The two 400 rows are well-formed JSON of the wrong
  // shape: a "label" that holds an object instead of a list, and an array in place of the outer
  // object.
  const Case cases[] = {
      {"POST", "/_ping", 403, "vorn sandbox: POST /_ping is not allowed"},
      {"GET", "/v1.45", 403, "vorn sandbox: GET /v1.45 is not allowed"},
      {"GET", "/v1.45/containers/../volumes", 403, "vorn sandbox: GET /volumes is not allowed"},
      {"GET", "/containers/create", 403, "vorn sandbox: GET /containers/create is not allowed"},
      {"DELETE", "/containers/json", 403, "vorn sandbox: DELETE /containers/json is not allowed"},
      {"POST", "/containers/abc/exec", 403, "vorn sandbox: POST /containers/abc/exec is not allowed"},
      {"DELETE", "/containers/abc/start", 403,
       "vorn sandbox: DELETE /containers/abc/start is not allowed"},
      {"POST", "/v1.45/containers/abc/start?foo=1", 403,
       "vorn sandbox: query parameter \"foo\" of POST /containers/abc/start is not allowed"},
      {"GET", "/images/json?foo=1", 403,
       "vorn sandbox: query parameter \"foo\" of GET /images/json is not allowed"},
      {"POST", "/containers/abc/attach", 403, "vorn sandbox: attach requires an upgraded connection"},
      {"POST", "/containers/create?foo=1", 403,
       "vorn sandbox: query parameter \"foo\" of POST /containers/create is not allowed"},
      {"POST", "/images/create?fromImage=quay.example/x", 403,
       "vorn sandbox: images from registry \"quay.example\" are not allowed"},
      {"POST", "/build?remote=x", 403,
       "vorn sandbox: query parameter \"remote\" of POST /build is not allowed"},
      {"GET", "/build", 403, "vorn sandbox: GET /build is not allowed"},
      {"GET", "/containers/foreign/json", 404, "No such container: foreign"},
      {"GET", "/containers/missing/json", 404, "No such container: missing"},
      {"DELETE", "/containers/foreign?force=1", 404, "No such container: foreign"},
      {"POST", "/containers/foreign/start", 404, "No such container: foreign"},
      {"GET", "/containers/json?filters=%7B%22label%22%3A%7B%22a%3Db%22%3Atrue%7D%7D", 400,
       "invalid filters"},
      {"GET", "/containers/json?filters=%5B%5D", 400, "invalid filters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Requests of earlier rows stay in the record, so the count taken here limits the loop below
    // to what this row caused. A row refused before the ownership test causes none, and the loop
    // does not run.
    const std::size_t before = engine_->requests().size();
    const Answer answer = Send(c.method, c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.body, Message(c.message));
    // Only the ownership test of a container reaches the Engine, and only as an inspection.
    for (std::size_t i = before; i < engine_->requests().size(); ++i) {
      EXPECT_THAT(engine_->requests()[i].target, ::testing::EndsWith("/json"));
      EXPECT_EQ(engine_->requests()[i].method, "GET");
    }
  }
  // The query and the method were checked before the container was looked at.
  for (const RecordedRequest& request : engine_->requests()) {
    // Even "POST /containers/foreign/start" passes this, because the Engine sees only the
    // inspection of "foreign", whose target does not name the action.
    EXPECT_THAT(request.target, ::testing::Not(HasSubstr("start")));
    EXPECT_THAT(request.target, ::testing::Not(HasSubstr("exec")));
  }
}

TEST_F(FilterTest, ForwardsListedEndpoints) {
  const std::string id(64, 'a');
  struct Case {
    std::string method;
    std::string target;
    std::string upstream;  // what the Engine sees
    int status;
  };
  // Rows run in order against one Engine, so the DELETE has to stay last: it removes "abc", which
  // the rows before it resolve. Queries are encoded again with sorted keys, so "filters" then
  // "all" arrives as "all=1&filters=…". The ping and version rows lose their "x=1" without a
  // refusal, unlike the endpoints that check their keys.
  const Case cases[] = {
      {"GET", "/v1.45/_ping?x=1", "/v1.45/_ping", 200},
      {"HEAD", "/_ping", "/_ping", 200},
      {"GET", "/v1.45/version?x=1", "/v1.45/version", 200},
      {"GET", "/info", "/info", 200},
      {"GET", "/images/json?filters=%7B%7D&all=1", "/images/json?all=1&filters=%7B%7D", 200},
      {"GET", "/images/library/alpine/json", "/images/library/alpine/json", 200},
      // An escaped "?" or "#" stays in the path.
      {"GET", "/images/a%3Fb%23c%20d/json", "/images/a%3Fb%23c%20d/json", 404},
      {"GET", "/images/library/alpine/history?platform=x", "/images/library/alpine/history?platform=x",
       200},
      {"GET", "/v1.45/containers/abc/json", "/v1.45/containers/" + id + "/json", 200},
      {"POST", "/containers/abc/start?detachKeys=ctrl-x", "/containers/" + id + "/start?detachKeys=ctrl-x",
       304},
      {"POST", "/containers/abc/wait", "/containers/" + id + "/wait", 200},
      {"GET", "/containers/abc/top", "/containers/" + id + "/top", 200},
      {"POST", "/containers/abc/resize?h=24&w=80", "/containers/" + id + "/resize?h=24&w=80", 200},
      {"GET", "/containers/abc/logs?stdout=1", "/containers/" + id + "/logs?stdout=1", 200},
      {"POST", "/containers/abc/kill?signal=KILL", "/containers/" + id + "/kill?signal=KILL", 204},
      {"DELETE", "/containers/abc?force=1&v=1", "/containers/" + id + "?force=1&v=1", 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Every row carries the same fields and body, a mix of what may pass and what must not. None
    // of these endpoints forwards a body, so the Engine has to see an empty one even for the POST
    // rows.
    const Answer answer =
        Send(c.method, c.target,
             {{"Accept", "application/json"}, {"Authorization", "Bearer x"}, {"Cookie", "a=b"},
              {"X-Registry-Auth", "token"}, {"Upgrade", "h2c"}},
             "a client body");
    EXPECT_EQ(answer.status, c.status);
    // For container rows the ownership inspection comes first, so the last request is the
    // forwarded one.
    const RecordedRequest request = LastRequest();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.upstream);
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.Header("Host"), "docker");
    EXPECT_EQ(request.Header("Accept"), "application/json");
    EXPECT_EQ(request.Header("X-Registry-Auth"), "token");
    EXPECT_EQ(request.Header("Authorization"), "");
    EXPECT_EQ(request.Header("Cookie"), "");
    EXPECT_EQ(request.Header("Upgrade"), "");
    // Content-Type is among the fields the filter passes on, but the client sent none, and the
    // filter must not add one.
    EXPECT_EQ(request.Header("Content-Type"), "");
  }
  // The container is gone from the Engine: only this sandbox's was removed.
  EXPECT_FALSE(engine_->FindContainer("abc").has_value());
  EXPECT_TRUE(engine_->FindContainer("foreign").has_value());
}

TEST_F(FilterTest, EngineAnswersAreRelayedUnchanged) {
  // Only the start is given this answer, so the ownership inspection before it still succeeds and
  // the 409 comes from the forwarded call. The raw "&" in the body shows that the relay does not
  // encode the JSON again.
  engine_->AnswerWith(Endpoint::kContainerStart, 409, R"({"message":"conflict & more"})");
  const Answer answer = Send("POST", "/containers/abc/start");
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, R"({"message":"conflict & more"})");

  // An Engine error during the ownership test keeps its status and message.
  engine_->AnswerWith(Endpoint::kContainerInspect, 500, R"({"message":"engine <broken>"})");
  const Answer failed = Send("GET", "/containers/abc/json");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "{\"message\":\"engine \\u003cbroken\\u003e\"}\n");

  // An inspection of another form than the Engine's fails; one without the label is foreign.
  engine_->AnswerWith(Endpoint::kContainerInspect, 200, R"({"Id":5})");
  // The Id is a number where a string is needed, which counts as a broken answer and not as a
  // foreign container.
  EXPECT_EQ(Send("GET", "/containers/abc/json").body,
            Message("docker daemon: invalid container inspection"));
  engine_->AnswerWith(Endpoint::kContainerInspect, 200, R"({"Id":"x","Config":{"Labels":null}})");
  EXPECT_EQ(Send("GET", "/containers/abc/json").body, Message("No such container: abc"));
  // The label matches here, yet an empty Id is still answered as not found; the ID would become a
  // path segment of the forwarded call.
  engine_->AnswerWith(Endpoint::kContainerInspect, 200, R"({"Id":"","Config":{"Labels":{"vorn.runner":"r1"}}})");
  EXPECT_EQ(Send("GET", "/containers/abc/json").status, 404);
}

TEST_F(FilterTest, ContainerListCarriesTheSandboxLabel) {
  struct Case {
    std::string query;
    std::string filters;  // the one filters value the Engine gets
  };
  // A missing, empty or null filters value starts from an empty object, and a null "label" from an
  // empty list. The client's own labels are kept and the sandbox's is appended: "a=b" gives
  // ["a=b","vorn.runner=r1"]. Keys come out sorted, so "label" precedes "status" although the
  // client sent them the other way round.
  const Case cases[] = {
      {"", R"({"label":["vorn.runner=r1"]})"},
      {"?filters=", R"({"label":["vorn.runner=r1"]})"},
      {"?filters=null", R"({"label":["vorn.runner=r1"]})"},
      {"?all=1&filters=%7B%22label%22%3A%5B%22a%3Db%22%5D%7D",
       R"({"label":["a=b","vorn.runner=r1"]})"},
      {"?filters=%7B%22status%22%3A%5B%22running%22%5D%2C%22label%22%3Anull%7D",
       R"({"label":["vorn.runner=r1"],"status":["running"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer answer = Send("GET", "/v1.45/containers/json" + c.query);
    EXPECT_EQ(answer.status, 200);
    const RecordedRequest request = LastRequest();
    EXPECT_EQ(request.path, "/v1.45/containers/json");
    std::string want = "filters=" + gosem::QueryEscape(c.filters);
    // Only one row sends "all", and the sorted encoding puts it before "filters".
    if (c.query.starts_with("?all=1")) want = "all=1&" + want;
    EXPECT_EQ(request.query, want);
    // The foreign container never shows.
    EXPECT_THAT(answer.body, ::testing::Not(HasSubstr("foreign")));
  }
  // Proves that the sandbox's own container is listed, so the check in the loop does not hold
  // merely because lists are empty.
  EXPECT_THAT(Send("GET", "/containers/json?all=1").body, HasSubstr("/abc"));
  // "size" sorts before "x", so a refusal that names "x" also shows that "size" is accepted.
  EXPECT_EQ(Send("GET", "/containers/json?size=1&x=1").body,
            Message("vorn sandbox: query parameter \"x\" of GET /containers/json is not allowed"));
}

TEST_F(FilterTest, MissingEngineIsAnInternalError) {
  StartFilter(dir_.path() + "/nothing.sock");
  // The two targets fail in different places, the ping while being forwarded and the container in
  // its ownership test, and must give the same kind of answer. Only the prefix is compared, as the
  // rest is the cause of the failed dial.
  for (const std::string target : {"/_ping", "/containers/abc/json"}) {
    SCOPED_TRACE(target);
    const Answer answer = Send("GET", target);
    EXPECT_EQ(answer.status, 500);
    EXPECT_THAT(answer.body, StartsWith(R"({"message":"docker daemon: )"));
  }
}

TEST_F(FilterTest, AttachStreamsBothWays) {
  std::unique_ptr<net::Conn> conn = Connect();
  ASSERT_NE(conn, nullptr);
  ASSERT_THAT(net::WriteRequest(Context::Background(), *conn,
                                {.method = "POST",
                                 .target = "/v1.45/containers/abc/attach?stream=1&stdin=1",
                                 .host = "filter",
                                 .fields = {{"Connection", "Upgrade"}, {"Upgrade", "TCP"}}},
                                nullptr, 0),
              IsOk());
  // The client sent "TCP" in capitals, so the value is matched without regard to case, and the
  // answer has it in lower case. Reading exactly this many bytes leaves the connection at the
  // first byte of the raw stream.
  const std::string want_head =
      "HTTP/1.1 101 UPGRADED\r\nContent-Type: application/vnd.docker.raw-stream\r\n"
      "Connection: Upgrade\r\nUpgrade: tcp\r\n\r\n";
  std::string head(want_head.size(), '\0');
  ASSERT_THAT(ReadFull(*conn, head), IsOk());
  EXPECT_EQ(head, want_head);
  ASSERT_THAT(conn->Write("ping\n"), IsOk());
  std::string echoed(5, '\0');
  ASSERT_THAT(ReadFull(*conn, echoed), IsOk());
  EXPECT_EQ(echoed, "ping\n");
  // Ending our side ends the container's input; its output still comes back.
  ASSERT_THAT(conn->CloseWrite(), IsOk());
  std::string rest;
  char buffer[256];
  // The output may arrive in several pieces, so they are gathered until a read of 0 bytes, which
  // is the end of the stream.
  for (;;) {
    const Expected<std::size_t> n = conn->Read(buffer);
    ASSERT_THAT(n, IsOk());
    if (*n == 0) break;
    rest.append(buffer, *n);
  }
  EXPECT_EQ(rest, "stdin closed\n");
  const RecordedRequest request = LastRequest();
  EXPECT_EQ(request.target, "/v1.45/containers/" + std::string(64, 'a') + "/attach?stdin=1&stream=1");
  EXPECT_EQ(request.Header("Upgrade"), "tcp");
  EXPECT_EQ(request.Header("Connection"), "Upgrade");
  EXPECT_TRUE(engine_->WaitForOpenStreams(0, std::chrono::seconds(5)));
}

TEST_F(FilterTest, ClosingTheServerEndsAnAttachedStream) {
  std::unique_ptr<net::Conn> conn = Connect();
  ASSERT_NE(conn, nullptr);
  ASSERT_THAT(net::WriteRequest(Context::Background(), *conn,
                                {.method = "POST",
                                 .target = "/containers/abc/attach?stdin=1",
                                 .host = "filter",
                                 .fields = {{"Upgrade", "tcp"}}},
                                nullptr, 0),
              IsOk());
  // Waiting for the open stream first gives the later wait for 0 its meaning; without it, a close
  // before the attach reached the Engine would pass as well.
  ASSERT_TRUE(engine_->WaitForOpenStreams(1, std::chrono::seconds(5)));
  // Neither side sends: only the server's close ends the exchange, at both ends.
  listener_->Close();
  EXPECT_TRUE(engine_->WaitForOpenStreams(0, std::chrono::seconds(5)));
}

TEST_F(FilterTest, FollowedLogEndsWhenTheClientGoesAway) {
  std::unique_ptr<net::Conn> conn = Connect();
  ASSERT_NE(conn, nullptr);
  ASSERT_THAT(net::WriteRequest(Context::Background(), *conn,
                                {.method = "GET",
                                 .target = "/containers/abc/logs?follow=1&stdout=1",
                                 .host = "filter"},
                                nullptr, 0),
              IsOk());
  auto response = net::ReadResponse(Context::Background(), *conn, {});
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->status, 200);
  // The response of a followed log has no end to read to, so exactly one frame is read: Docker's
  // 8-byte stream header and the 6 bytes of "hello\n".
  std::string frame(8 + 6, '\0');
  ASSERT_THAT(ReadFull(*response->body, frame), IsOk());
  EXPECT_EQ(frame.substr(8), "hello\n");
  ASSERT_TRUE(engine_->WaitForOpenStreams(1, std::chrono::seconds(5)));
  response->body.reset();
  conn->Close();
  // The filter closes its Engine connection when the client's request context ends, which brings
  // the count of open streams down to 0. This happens some time after the client's close, hence
  // the wait.
  EXPECT_TRUE(engine_->WaitForOpenStreams(0, std::chrono::seconds(5)));
}

TEST_F(FilterTest, CreationForwardsTheRewrittenDefinition) {
  const std::size_t before = engine_->requests().size();
  EXPECT_EQ(Send("POST", "/v1.45/containers/create?name=web", {},
                 R"({"Image":"alpine","Privileged":true})")
                .body,
            Message("vorn sandbox: container setting Privileged is not allowed"));
  const std::string head = R"({"Image":"a")";
  // Comes to exactly kMaxDefinition bytes: the 12 of head, kMaxDefinition - 13 spaces and the
  // closing brace. Spaces there are legal JSON, so the text stays valid; one more byte is refused,
  // while the exact size is accepted below.
  const std::string padded = head + std::string(kMaxDefinition - head.size() - 1, ' ') + "}";
  EXPECT_EQ(Send("POST", "/containers/create", {}, padded + " ").body,
            Message("vorn sandbox: container definition is too large"));
  // Both refusals were decided by the filter alone, before any request to the Engine.
  EXPECT_EQ(engine_->requests().size(), before);
  Send("POST", "/containers/create", {}, padded);
  EXPECT_THAT(LastRequest().body, StartsWith(R"({"Env":[],"HostConfig":)"));

  Send("POST", "/v1.45/containers/create?name=web&platform=linux",
       {{"Content-Type", "application/json"}},
       R"({"Image": "alpine", "Healthcheck": {"Test": ["CMD", "x <y>"]}})");
  const RecordedRequest request = LastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1.45/containers/create?name=web&platform=linux");
  EXPECT_EQ(request.body,
            R"({"Env":[],"Healthcheck":{"Test":["CMD","x \u003cy\u003e"]},"HostConfig":{"NetworkMode":""},)"
            R"("Image":"alpine","Labels":{"vorn.runner":"r1","vorn.untrusted":"1"},)"
            R"("NetworkingConfig":{"EndpointsConfig":{"":{}}}})");
}

// An Engine connection whose answer ended cleanly carries the next exchange; one the Engine
// closed while idle is left for a fresh one, so a restarted Engine is reached again at once.
TEST_F(FilterTest, EngineConnectionsAreKeptBetweenExchanges) {
  Filter filter = New(Config{.RunnerID = std::string(kRunner)}, Socket());
  // Taken before the filter is moved into the server; both pointers share one pool, so the test
  // sees the connections the serving filter keeps.
  const std::shared_ptr<net::IdleConnections> idle = filter.Idle;
  ASSERT_NO_FATAL_FAILURE(ServeFilter(std::move(filter)));
  // The filter gives the connection back just after the client has its answer.
  const auto kept = [&](std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (idle->size() != n && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return idle->size();
  };
  const std::string definition = R"({"Image":"alpine"})";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first Engine" : "restarted Engine");
    EXPECT_EQ(Send("GET", "/containers/json").status, 200);
    // Also makes sure the connection is idle before the next request; a request sent too early
    // would find none to reuse and dial a second.
    EXPECT_EQ(kept(1), 1u);
    // An ownership test and the forwarded call, one after the other on the same connection.
    EXPECT_EQ(Send("GET", "/containers/abc/json").status, round == 0 ? 200 : 404);
    EXPECT_EQ(kept(1), 1u);
    // A body sent on the kept connection; the Engine's refusal (no such image) is relayed.
    EXPECT_EQ(Send("POST", "/containers/create", {}, definition).status, 404);
    EXPECT_EQ(LastRequest().target, "/containers/create");
    EXPECT_EQ(kept(1), 1u);
    if (round == 0) {
      // The old Engine goes before the new one starts. The filter still dials the path it was
      // built with and its pool still holds the dead connection, so the first request of the next
      // round has to get past that and dial again.
      engine_.reset();  // closes every connection, the idle one too
      ASSERT_NO_FATAL_FAILURE(StartEngine());
    }
  }
}

TEST(FilterQuery, EncodesAsGoDoes) {
  // Keys are sorted, while the values of one key keep their order: "2" stays before "x y". A space
  // becomes "+", and "&=" becomes "%26%3D" so that it cannot be read as a separator.
  EXPECT_EQ(EncodeQuery({{"b", {"2", "x y"}}, {"a", {"&="}}}), "a=%26%3D&b=2&b=x+y");
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(daemonMessage(R"({"message":"boom"})"), "boom");
  EXPECT_EQ(daemonMessage(" plain text\n"), "plain text");
  // An empty message would tell the client nothing, so the whole body is used instead.
  EXPECT_EQ(daemonMessage(R"({"message":""})"), R"({"message":""})");
}

}  // namespace
}  // namespace vorn::dockerfilter
