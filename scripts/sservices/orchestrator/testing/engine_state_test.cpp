/*
 * Checks that JSON state documents, applied to a fake container engine, give it the images,
 * containers, scripts and stalls they describe. The table test starts an engine for each row,
 * applies the row's documents in order and compares what the engine then answers, so it covers
 * both the reading of a document and its effect. Two fixture tests use the engine of EngineTest:
 * one holds requests back and releases them, the other wants an exact code and message for each
 * document refused. The last test needs no engine and checks how a recorded request is written as
 * JSON.
 */
#include "scripts/sservices/orchestrator/testing/engine_state.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/testing/fake_engine_test.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator::testing {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

using FakeEngineStateTest = EngineTest;

// The document's text applied to `engine`.
Status Apply(FakeEngine& engine, std::string_view document) {
  // The parsed value lives until the return, so ApplyState can read from it without keeping it.
  const Expected<json::Value> state = json::Parse(document);
  // Text that is not JSON stops here with the reader's own error and leaves the engine untouched;
  // the refusals below that begin with "state:" are for documents that parsed.
  if (!state) return Fail(state.error());
  return ApplyState(engine, *state);
}

// Each row applies its documents to an engine of its own, in order, then checks what the
// engine answers.
TEST(FakeEngineState, DocumentsSetTheEngineUp) {
  // The container has both an ID and a name, so the exchanges can address it either way: inspect
  // uses "web", the log request uses "c0ffee". Its two log chunks are on different streams to show
  // that their order is kept and that each gets a frame of its own.
  const std::string base =
      R"({"images": [{"name": "alpine:3.19", "id": "sha256:1", "inspect": {"Os": "linux"}}],
          "containers": [{"id": "c0ffee", "name": "web", "image": "alpine:3.19",
                          "labels": {"app": "web"},
                          "state": {"status": "running", "started_at": "2024-05-01T00:00:00Z"},
                          "log": [{"stream": "stdout", "text": "up\n"},
                                  {"stream": "stderr", "text": "!"}]}]})";
  // The base document gives a status and a start time; Running is derived from the status, and the
  // other members are what the row expects for values left out. The text is shared because the
  // last exchange of the "answers" row must show the same state once the scripted answers are used
  // up.
  const std::string running =
      R"({"Status":"running","Running":true,"OOMKilled":false,"ExitCode":0,)"
      R"("StartedAt":"2024-05-01T00:00:00Z","FinishedAt":"0001-01-01T00:00:00Z"})";
  struct Case {
    std::string name;
    // Applied in order to the same engine, so a later document changes what an earlier one set:
    // the "exited" row sends the status, exit code and OOM flag, and expects the start time and
    // labels of the base document to stay.
    std::vector<std::string> documents;
    // Sent in order, which the rows rely on: the exec row saves an ID as EXEC and uses it in the
    // next two targets. Wanted log bytes are frames of a stream number, three zero bytes, a
    // four-byte length and the text. "up\n" and "!" make 8 + 3 + 8 + 1 = 20 bytes, a length that
    // must be given to std::string because the literal holds zero bytes.
    std::vector<Exchange> exchanges;
  } cases[] = {
      {"images and containers",
       {base},
       {{.method = "GET",
         .target = "/images/alpine:3.19/json",
         .want = R"({"Id":"sha256:1","RepoTags":["alpine:3.19"],"Os":"linux"})"},
        {.method = "GET", .target = "/containers/web/json", .want = running, .member = "State"},
        {.method = "GET",
         .target = "/containers/web/json",
         .want = R"({"Image":"alpine:3.19","Labels":{"app":"web"},"Env":[],"Cmd":null,)"
                 R"("WorkingDir":""})",
         .member = "Config"},
        {.method = "GET",
         .target = "/containers/c0ffee/logs?stdout=1&stderr=1",
         .want = std::string("\x01\0\0\0\0\0\0\x03up\n\x02\0\0\0\0\0\0\x01!", 20),
         .content_type = "application/vnd.docker.multiplexed-stream"}}},
      {"a container changed in the members given",
       {base, R"({"containers": [{"name": "web", "state": {"status": "exited", "exit_code": 3,
                                                        "oom_killed": true}}]})"},
       {{.method = "GET",
         .target = "/containers/web/json",
         .want = R"({"Status":"exited","Running":false,"OOMKilled":true,"ExitCode":3,)"
                 R"("StartedAt":"2024-05-01T00:00:00Z","FinishedAt":"0001-01-01T00:00:00Z"})",
         .member = "State"},
        {.method = "GET",
         .target = "/containers/web/json",
         .want = R"({"Image":"alpine:3.19","Labels":{"app":"web"},"Env":[],"Cmd":null,)"
                 R"("WorkingDir":""})",
         .member = "Config"}}},
      {"removals",
       {base, R"({"removals": ["web"]})"},
       {{.method = "GET",
         .target = "/containers/web/json",
         .status = 404,
         .want = R"({"message":"No such container: web"})"}}},
      {"networks",
       {R"({"networks": [{"name": "jobs", "id": "n1", "inspect": {"Internal": true}}]})"},
       {{.method = "GET",
         .target = "/networks/n1",
         .want = R"({"Name":"jobs","Id":"n1","Scope":"local","Driver":"bridge","Internal":true,)"
                 R"("Labels":{}})"}}},
      {"runs",
       {base, R"({"containers": [{"name": "job", "image": "alpine:3.19"}],
                  "runs": [{"name": "job", "log": [{"text": "bye\n"}], "exit_code": 7}]})"},
       {{.method = "POST", .target = "/containers/job/start", .status = 204},
        {.method = "GET",
         .target = "/containers/job/json",
         .want = R"({"Status":"exited","Running":false,"OOMKilled":false,"ExitCode":7,)"
                 R"("StartedAt":"2024-01-01T00:00:01Z","FinishedAt":"2024-01-01T00:00:02Z"})",
         .member = "State"},
        {.method = "GET",
         .target = "/containers/job/logs?stdout=1",
         .want = std::string("\x01\0\0\0\0\0\0\x04", 8) + "bye\n",
         .content_type = "application/vnd.docker.multiplexed-stream"}}},
      {"execs",
       {base, R"({"execs": [{"container": "web", "cmd": ["ls", "/"], "exit_code": 2,
                             "output": [{"stream": "stderr", "text": "no"}]}]})"},
       {{.method = "POST",
         .target = "/containers/web/exec",
         .body = R"({"Cmd":["ls","/"]})",
         .status = 201,
         .want = R"({"Id":"<EXEC>"})",
         .save_id = "EXEC"},
        {.method = "POST",
         .target = "/exec/<EXEC>/start",
         .body = "{}",
         .want = std::string("\x02\0\0\0\0\0\0\x02no", 10),
         .content_type = "application/vnd.docker.multiplexed-stream"},
        {.method = "GET", .target = "/exec/<EXEC>/json", .want = "2", .member = "ExitCode"}}},
      {"answers",
       {base, R"({"answers": [{"endpoint": "ContainerInspect", "status": 500,
                               "body": {"message": "boom"}, "times": 2},
                              {"endpoint": "ContainerInspect", "status": 502,
                               "body": "gateway\n"}]})"},
       {{.method = "GET",
         .target = "/containers/web/json",
         .status = 500,
         .want = R"({"message":"boom"})"},
        {.method = "GET",
         .target = "/containers/web/json",
         .status = 500,
         .want = R"({"message":"boom"})"},
        {.method = "GET", .target = "/containers/web/json", .status = 502, .want = "gateway"},
        {.method = "GET", .target = "/containers/web/json", .want = running, .member = "State"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine for each row also restarts its clock. The "runs" row depends on that: its
    // start is the first reading, 00:00:01, and its scripted exit the second, 00:00:02.
    EngineSession session;
    // A fatal assertion inside a helper ends just that helper, so this check is what ends the test
    // before engine_ is used after a failed start.
    ASSERT_NO_FATAL_FAILURE(session.StartEngine());
    for (const std::string& document : c.documents) {
      // An assertion rather than an expectation, since later documents and the exchanges build on
      // this one.
      ASSERT_THAT(Apply(*session.engine_, document), IsOk());
    }
    session.RunExchanges(c.exchanges);
  }
}

TEST_F(FakeEngineStateTest, StallsHoldRequestsUntilReleased) {
  // One container is stalled by name and one endpoint as a whole; "idle" is touched by neither and
  // shows below that the engine still serves others.
  ASSERT_THAT(Apply(*engine_, R"({"containers": [{"name": "web", "state": {"status": "running"}},
                                        {"name": "idle"}],
                        "stalled_containers": ["web"],
                        "stalled_endpoints": ["NetworkInspect"]})"),
              IsOk());
  // In the same order as the wanted statuses further down, which are matched by index.
  const char* const stalled_targets[] = {"/containers/web/json", "/networks/jobs"};
  std::vector<std::future<Expected<net::HttpResponse>>> stalled;
  for (const char* target : stalled_targets) {
    // The async policy matters: a deferred task would not send its request until get() is called,
    // and the wait for two requests would time out.
    stalled.push_back(
        std::async(std::launch::async, [this, target] { return Send("GET", target); }));
  }
  // The engine records a request and decides whether to stall it under one hold of its lock. Once
  // two are counted, both are therefore held, and the checks that follow do not race with their
  // arrival.
  ASSERT_TRUE(engine_->WaitForRequests(2, std::chrono::seconds(10)));
  const Expected<net::HttpResponse> served = Send("GET", "/containers/idle/json");
  ASSERT_THAT(served, IsOk());
  EXPECT_EQ(served->status, 200);
  for (auto& request : stalled) {
    // A wait of zero polls the future; timeout means the task is still running, so no answer has
    // come yet.
    EXPECT_EQ(request.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  engine_->ReleaseStalls();
  // The container exists and answers 200. No network "jobs" was added, so that request ends in
  // 404: a stalled endpoint holds a request before its subject is looked up.
  const int want[] = {200, 404};
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    SCOPED_TRACE(stalled_targets[i]);
    // Blocks until the released request is answered. A future gives its value once, hence the
    // local copy that both checks read.
    const Expected<net::HttpResponse> answer = stalled[i].get();
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(answer->status, want[i]);
  }
}

TEST_F(FakeEngineStateTest, RefusesWhatItDoesNotKnow) {
  // The message holds the path to the offending value, with list indexes counted from 0. The rows
  // share one engine, so what one leaves behind is there for the next: the name clash is expected
  // to name "a" as the holder, which needs the rows before it to leave no container called "web".
  const struct {
    std::string document;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"[]", ErrorCode::kInvalidArgument, "state: want an object"},
      {R"({"imags": []})", ErrorCode::kInvalidArgument, R"(state: unknown member "imags")"},
      {R"({"images": {}})", ErrorCode::kInvalidArgument, "state: images: want a list"},
      {R"({"images": [{"name": 1}]})", ErrorCode::kInvalidArgument,
       "state: images[0].name: want a string"},
      {R"({"networks": [{"name": "n", "driver": "bridge"}]})", ErrorCode::kInvalidArgument,
       R"(state: networks[0]: unknown member "driver")"},
      {R"({"containers": [{"name": "web", "state": {"status": "dead"}}]})",
       ErrorCode::kInvalidArgument, R"(state: containers[0].state.status: unknown status "dead")"},
      {R"({"containers": [{"name": "web", "state": {"oom_killed": "yes"}}]})",
       ErrorCode::kInvalidArgument, "state: containers[0].state.oom_killed: want true or false"},
      {R"({"containers": [{"name": "web", "labels": {"a": 1}}]})", ErrorCode::kInvalidArgument,
       "state: containers[0].labels.a: want a string"},
      {R"({"containers": [{"name": "web", "log": [{"stream": "stdin", "text": "x"}]}]})",
       ErrorCode::kInvalidArgument,
       R"(state: containers[0].log[0].stream: unknown stream "stdin")"},
      {R"({"containers": [{"id": "a", "name": "web"}, {"id": "b", "name": "web"}]})",
       ErrorCode::kAlreadyExists, "state: containers[1]: container name web is taken by a"},
      {R"({"removals": ["ghost"]})", ErrorCode::kNotFound,
       "state: removals[0]: no such container: ghost"},
      {R"({"stalled_containers": ["ghost"]})", ErrorCode::kNotFound,
       "state: stalled_containers[0]: no such container: ghost"},
      {R"({"runs": [{"name": "job", "exit_code": 1.5}]})", ErrorCode::kInvalidArgument,
       "state: runs[0].exit_code: want an integer"},
      {R"({"execs": [{"cmd": ["ls", 1]}]})", ErrorCode::kInvalidArgument,
       "state: execs[0].cmd[1]: want a string"},
      {R"({"answers": [{"status": 500}]})", ErrorCode::kInvalidArgument,
       "state: answers[0]: want an endpoint"},
      {R"({"answers": [{"endpoint": "ContainerPause", "status": 500}]})",
       ErrorCode::kInvalidArgument,
       R"(state: answers[0].endpoint: unknown endpoint "ContainerPause")"},
      {R"({"answers": [{"endpoint": "ContainerStart", "times": 0}]})", ErrorCode::kInvalidArgument,
       "state: answers[0].times: want 1 or more"},
      {R"({"stalled_endpoints": ["Nope"]})", ErrorCode::kInvalidArgument,
       R"(state: stalled_endpoints[0]: unknown endpoint "Nope")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // Both the code and the message are matched, so a refusal for another reason with the same
    // code does not pass.
    EXPECT_THAT(Apply(*engine_, c.document),
                ::testing::AllOf(HasError(c.code), ErrorIs(c.message)));
  }
}

TEST(FakeEngineState, RequestJsonKeepsEveryHeader) {
  // Accept appears twice on purpose: a JSON object written from a map of names would keep one of
  // the two values.
  const RecordedRequest request{
      .method = "POST",
      .target = "/containers/create?name=web",
      .headers = {{"Accept", "a"}, {"Accept", "b"}, {"Host", "docker"}},
      .body = "{\"Image\":\"x\"}\n",
  };
  // The headers member repeats the key "Accept", in the order recorded, and the body's quotes and
  // newline come out escaped.
  EXPECT_EQ(json::WriteCompact(RequestJson(request)),
            R"({"method":"POST","target":"/containers/create?name=web",)"
            R"("headers":{"Accept":"a","Accept":"b","Host":"docker"},)"
            R"("body":"{\"Image\":\"x\"}\n"})");
}

}  // namespace
}  // namespace vorn::orchestrator::testing
