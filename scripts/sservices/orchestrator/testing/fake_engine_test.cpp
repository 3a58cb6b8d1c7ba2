/*
 * Checks the fake Docker Engine from both of its sides: over HTTP on its Unix socket, and through
 * the direct calls by which a test scripts, changes, stalls and inspects it. Every test starts
 * from a fresh fixture with one image and three containers. Most tests hand RunExchanges a table
 * of requests with the answers they want; the rows run in order against the same engine, so a row
 * may depend on what earlier rows did. An ID the engine makes up is kept under the row's save_id
 * and put into later rows where that name stands in angle brackets. Expected times follow from the
 * engine's own clock, which makes them exact, but adding or moving a start or an exit shifts the
 * times after it.
 */
#include "scripts/sservices/orchestrator/testing/fake_engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripts/sservices/orchestrator/testing/fake_engine_test.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator::testing {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

// The fixed IDs have the full length of 64 digits and differ from the first digit on, so neither
// an ID nor its beginning can be mistaken for another's.
const std::string kImageId = "sha256:" + std::string(64, '1');
const std::string kWebId(64, 'a');
const std::string kDoneId(64, 'b');
const std::string kIdleId(64, 'c');
// Bounds the waits for something that another thread has to bring about, so that an event that
// never comes fails the test instead of hanging it.
constexpr std::chrono::seconds kPatience{10};

// An image, a running container "web", an exited one "done" and a created one "idle", with
// the IDs above saved as <IMAGE>, <WEB>, <DONE> and <IDLE>.
class FakeEngineTest : public EngineTest {
 protected:
  // The base SetUp comes first because engine_ is used right after it. A fatal failure in a called
  // function returns from that function only, hence the wrapper, which stops here as well. The
  // direct calls below leave no trace in engine_->requests(): later tests count their own requests
  // from zero.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineTest::SetUp());
    engine_->AddImage({.name = "alpine:3.19", .id = kImageId});
    ASSERT_THAT(engine_->PutContainer({.id = kWebId,
                                       .name = "web",
                                       .image = "alpine:3.19",
                                       .state = {.status = ContainerStatus::kRunning,
                                                 .started_at = "2023-12-31T23:00:00Z"}}),
                IsOk());
    ASSERT_THAT(
        engine_->PutContainer({.id = kDoneId,
                               .name = "done",
                               .image = "alpine:3.19",
                               .state = {.status = ContainerStatus::kExited, .exit_code = 1}}),
        IsOk());
    ASSERT_THAT(engine_->PutContainer({.id = kIdleId, .name = "idle", .image = "alpine:3.19"}),
                IsOk());
    // The assignment sets the whole map, and rows with a save_id add to it while a table runs. A
    // new save_id should therefore not reuse one of these four names unless the later rows are
    // meant to see the new ID.
    ids_ = {{"IMAGE", kImageId}, {"WEB", kWebId}, {"DONE", kDoneId}, {"IDLE", kIdleId}};
  }
};

// Covers the read-only queries together with resize, wait, kill and the refused attach, then looks
// at how the engine split the recorded targets into path and query.
TEST_F(FakeEngineTest, SystemImagesAndContainerQueries) {
  // Putting a container under an ID that is already there replaces it: the row for /info still
  // wants 3 containers, not 4. The new one has the two labels that the filter rows need.
  ASSERT_THAT(engine_->PutContainer({.id = kWebId,
                                     .name = "web",
                                     .image = "alpine:3.19",
                                     .labels = {{"vorn.runner", "r1"}, {"a", "b"}},
                                     .state = {.status = ContainerStatus::kRunning}}),
              IsOk());
  // The escaped filters read {"label":["a=b","vorn.runner"]}, {"label":["a=c"]} and
  // {"label":{"a":true}}. An entry with "=" asks for that value, one without it only for the
  // label's presence, and labels that are not a list are refused. The rows from the first kill on
  // depend on their order: the kill ends web with 137, which is 128 plus signal 9, so the second
  // kill is refused and the wait for web has an exit code to give at once.
  const Exchange exchanges[] = {
      {.method = "GET", .target = "/v1.45/_ping", .want = "OK",
       .content_type = "text/plain; charset=utf-8"},
      {.method = "GET", .target = "/version", .want = R"("1.45")", .member = "ApiVersion"},
      {.method = "GET", .target = "/info", .want = "3", .member = "Containers"},
      {.method = "GET", .target = "/images/json",
       .want = R"([{"Id":"<IMAGE>","RepoTags":["alpine:3.19"]}])"},
      {.method = "GET", .target = "/images/alpine:3.19/history",
       .want = R"([{"Id":"<IMAGE>","CreatedBy":"","Tags":["alpine:3.19"]}])"},
      {.method = "GET", .target = "/images/nope/history", .status = 404,
       .want = R"({"message":"No such image: nope"})"},
      // Only running containers without all; every label filter must hold.
      {.method = "GET", .target = "/containers/json",
       .want = R"([{"Id":"<WEB>","Names":["/web"],"Image":"alpine:3.19",)"
               R"("Labels":{"a":"b","vorn.runner":"r1"},"State":"running"}])"},
      {.method = "GET",
       .target = "/containers/json?all=1&filters=%7B%22label%22%3A%5B%22a%3Db%22%2C%22vorn.runner%22%5D%7D",
       .want = R"([{"Id":"<WEB>","Names":["/web"],"Image":"alpine:3.19",)"
                             R"("Labels":{"a":"b","vorn.runner":"r1"},"State":"running"}])"},
      {.method = "GET", .target = "/containers/json?all=1&filters=%7B%22label%22%3A%5B%22a%3Dc%22%5D%7D",
       .want = "[]"},
      {.method = "GET", .target = "/containers/json?filters=%7B%22label%22%3A%7B%22a%22%3Atrue%7D%7D",
       .status = 400, .want = R"({"message":"invalid filter"})"},
      {.method = "GET", .target = "/containers/web/top",
       .want = R"({"Titles":["PID","CMD"],"Processes":[["1","alpine:3.19"]]})"},
      {.method = "GET", .target = "/containers/idle/top", .status = 409,
       .want = R"({"message":"container <IDLE> is not running"})"},
      {.method = "POST", .target = "/containers/web/resize?h=24&w=80", .status = 200},
      {.method = "POST", .target = "/containers/nope/resize", .status = 404,
       .want = R"({"message":"No such container: nope"})"},
      {.method = "POST", .target = "/containers/done/wait",
       .want = R"({"StatusCode":1,"Error":null})"},
      {.method = "POST", .target = "/containers/web/kill", .status = 204},
      {.method = "POST", .target = "/containers/web/kill", .status = 409,
       .want = R"({"message":"container <WEB> is not running"})"},
      {.method = "POST", .target = "/containers/web/wait",
       .want = R"({"StatusCode":137,"Error":null})"},
      {.method = "POST", .target = "/containers/web/attach", .status = 400,
       .want = R"({"message":"attach requires an upgraded connection"})"},
  };
  ASSERT_NO_FATAL_FAILURE(RunExchanges(exchanges));
  const std::vector<RecordedRequest> requests = engine_->requests();
  // Guards back() and the fixed indexes below, which need every row of the table to have been
  // sent.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/containers/web/attach");
  EXPECT_EQ(requests[requests.size() - 2].path, "/containers/web/wait");
  EXPECT_EQ(requests[0].query, "");
  // Index 12 is the thirteenth row, the resize of web. A row added before it shifts this number.
  // The query is kept apart from the path and without its question mark.
  EXPECT_EQ(requests[12].path, "/containers/web/resize");
  EXPECT_EQ(requests[12].query, "h=24&w=80");
}

// Takes one container name through create, start, stop, restart and removal, then uses the name
// again. All rows share the state, so none can be moved alone.
TEST_F(FakeEngineTest, ContainerLifecycle) {
  // The clock ticks once for each real change: the start is second 1, the stop second 2 and the
  // restart second 3. The 304 answers change nothing and do not tick, or the stop would show
  // second 3. In the mounts, "/srv:/data:ro" begins with a path and becomes a read-only bind,
  // while "cache:/cache" begins with a bare name and becomes a volume with a source made from that
  // name. The expected list runs /b, /cache, /data, which is not the order of the request.
  const Exchange exchanges[] = {
      {.method = "POST",
       .target = "/v1.45/containers/create?name=job",
       .body = R"({"Image":"alpine:3.19","Cmd":["sleep","60"],"Labels":{"app":"job"},)"
               R"("HostConfig":{"Binds":["/srv:/data:ro","cache:/cache"],)"
               R"("Mounts":[{"Type":"bind","Source":"/logs","Target":"/b","ReadOnly":false}]},)"
               R"("NetworkingConfig":{"EndpointsConfig":{}}})",
       .status = 201,
       .want = R"({"Id":"<JOB>","Warnings":[]})",
       .save_id = "JOB"},
      {.method = "GET",
       .target = "/containers/job/json",
       .want = R"({"Id":"<JOB>","Path":"sleep","Args":["60"],)"
               R"("State":{"Status":"created","Running":false,"OOMKilled":false,)"
               R"("ExitCode":0,"StartedAt":"0001-01-01T00:00:00Z",)"
               R"("FinishedAt":"0001-01-01T00:00:00Z"},"Image":"<IMAGE>","Name":"/job",)"
               R"("HostConfig":{"Binds":["/srv:/data:ro","cache:/cache"],)"
               R"("Mounts":[{"Type":"bind","Source":"/logs","Target":"/b","ReadOnly":false}]},)"
               R"("Mounts":[{"Type":"bind","Source":"/logs","Destination":"/b","RW":true},)"
               R"({"Type":"volume","Name":"cache","Source":"/var/lib/docker/volumes/cache/_data",)"
               R"("Destination":"/cache","RW":true},)"
               R"({"Type":"bind","Source":"/srv","Destination":"/data","RW":false}],)"
               R"("Config":{"Image":"alpine:3.19","Cmd":["sleep","60"],"Labels":{"app":"job"},)"
               R"("Env":[],"WorkingDir":""}})"},
      {.method = "POST", .target = "/containers/<JOB>/start", .status = 204},
      {.method = "POST", .target = "/v1.45/containers/job/start", .status = 304},
      {.method = "GET",
       .target = "/containers/<JOB>/json",
       .want = R"({"Status":"running","Running":true,"OOMKilled":false,"ExitCode":0,)"
               R"("StartedAt":"2024-01-01T00:00:01Z","FinishedAt":"0001-01-01T00:00:00Z"})",
       .member = "State"},
      {.method = "POST", .target = "/containers/job/stop?t=30", .status = 204},
      {.method = "GET",
       .target = "/containers/job/json",
       .want = R"({"Status":"exited","Running":false,"OOMKilled":false,"ExitCode":137,)"
               R"("StartedAt":"2024-01-01T00:00:01Z","FinishedAt":"2024-01-01T00:00:02Z"})",
       .member = "State"},
      {.method = "POST", .target = "/containers/job/stop?t=30", .status = 304},
      // Started again: it runs with a fresh exit code, the last finish kept.
      {.method = "POST", .target = "/containers/job/start", .status = 204},
      {.method = "GET",
       .target = "/containers/job/json",
       .want = R"({"Status":"running","Running":true,"OOMKilled":false,"ExitCode":0,)"
               R"("StartedAt":"2024-01-01T00:00:03Z","FinishedAt":"2024-01-01T00:00:02Z"})",
       .member = "State"},
      {.method = "DELETE", .target = "/containers/job?force=true", .status = 204},
      {.method = "GET",
       .target = "/containers/job/json",
       .status = 404,
       .want = R"({"message":"No such container: job"})"},
      // The name is free again, and the image may be named by its ID.
      {.method = "POST",
       .target = "/containers/create?name=job",
       .body = R"({"Image":"<IMAGE>"})",
       .status = 201,
       .want = R"({"Id":"<AGAIN>","Warnings":[]})",
       .save_id = "AGAIN"},
      {.method = "GET",
       .target = "/containers/<AGAIN>/json",
       .want = R"({"Image":"<IMAGE>","Labels":{},"Env":[],"Cmd":null,"WorkingDir":""})",
       .member = "Config"},
      {.method = "DELETE", .target = "/containers/job", .status = 204},
      // Without a name, the ID's first digits name it.
      {.method = "POST",
       .target = "/containers/create",
       .body = R"({"Image":"alpine:3.19"})",
       .status = 201,
       .want = R"({"Id":"<UNNAMED>","Warnings":[]})",
       .save_id = "UNNAMED"},
  };
  ASSERT_NO_FATAL_FAILURE(RunExchanges(exchanges));
  // The second container took the same name, yet it must have an ID of its own: a client holding
  // the ID of the removed one must not reach its successor.
  EXPECT_NE(ids_["JOB"], ids_["AGAIN"]);
  // The lookup is by the full ID, as the name is what is being tested. The result is optional and
  // has to be checked before it is read.
  const std::optional<FakeContainer> unnamed = engine_->FindContainer(ids_["UNNAMED"]);
  ASSERT_TRUE(unnamed.has_value());
  // Twelve digits are the short form in which Docker shows IDs.
  EXPECT_EQ(unnamed->name, ids_["UNNAMED"].substr(0, 12));
}

// Every refusal, with its status and message; none of them changes anything.
TEST_F(FakeEngineTest, RefusalsHaveTheirStatusAndMessage) {
  // Exists only so that the later row creating "jobs" meets a name already taken.
  engine_->AddNetwork({.name = "jobs"});
  // The rows use containers in different states on purpose. web is running, so its start is a 304
  // and its removal a 409, with "force=0" read as no force. done has exited and idle has never
  // run, and a stop of either is a 304. The last rows show what falls outside the routes: an
  // unknown path, a known path with the wrong method, a version prefix with nothing after it, and
  // "/vx", which is no version.
  const Exchange exchanges[] = {
      {.method = "GET",
       .target = "/images/missing:1/json",
       .status = 404,
       .want = R"({"message":"No such image: missing:1"})"},
      {.method = "POST",
       .target = "/containers/create?name=web",
       .body = R"({"Image":"alpine:3.19"})",
       .status = 409,
       .want = R"({"message":"Conflict. The container name \"/web\" is already in use by )"
               R"(container \"<WEB>\". You have to remove (or rename) that container to be )"
               R"(able to reuse that name."})"},
      {.method = "POST",
       .target = "/containers/create?name=new",
       .body = R"({"Image":"missing:1"})",
       .status = 404,
       .want = R"({"message":"No such image: missing:1"})"},
      {.method = "POST",
       .target = "/containers/create?name=new",
       .body = "[]",
       .status = 400,
       .want = R"({"message":"invalid JSON: the body is not an object"})"},
      {.method = "POST",
       .target = "/containers/create?name=new",
       .body = "{",
       .status = 400,
       .want = R"({"message":"invalid JSON: unexpected end of JSON input at offset 1"})"},
      {.method = "POST",
       .target = "/containers/create?name=new",
       .body = R"({"Image":"alpine:3.19","Labels":{"a":1}})",
       .status = 400,
       .want = R"({"message":"invalid JSON: label a is not a string"})"},
      {.method = "POST",
       .target = "/containers/nope/start",
       .status = 404,
       .want = R"({"message":"No such container: nope"})"},
      {.method = "POST", .target = "/containers/web/start", .status = 304},
      {.method = "GET",
       .target = "/containers/nope/json",
       .status = 404,
       .want = R"({"message":"No such container: nope"})"},
      {.method = "POST", .target = "/containers/done/stop", .status = 304},
      {.method = "POST", .target = "/containers/idle/stop", .status = 304},
      {.method = "POST",
       .target = "/containers/nope/stop",
       .status = 404,
       .want = R"({"message":"No such container: nope"})"},
      {.method = "DELETE",
       .target = "/containers/web?force=0",
       .status = 409,
       .want = R"({"message":"cannot remove container \"/web\": container is running: stop )"
               R"(the container before removing or force remove"})"},
      {.method = "DELETE",
       .target = "/containers/nope",
       .status = 404,
       .want = R"({"message":"No such container: nope"})"},
      {.method = "GET",
       .target = "/containers/web/logs?stdout=0",
       .status = 400,
       .want = R"({"message":"Bad parameters: you must choose at least one stream"})"},
      {.method = "GET",
       .target = "/containers/nope/logs?stdout=1",
       .status = 404,
       .want = R"({"message":"No such container: nope"})"},
      {.method = "POST",
       .target = "/containers/done/exec",
       .body = R"({"Cmd":["ls"]})",
       .status = 409,
       .want = R"({"message":"container <DONE> is not running"})"},
      {.method = "POST",
       .target = "/containers/web/exec",
       .body = R"({"Cmd":[]})",
       .status = 400,
       .want = R"({"message":"No exec command specified"})"},
      {.method = "POST",
       .target = "/containers/nope/exec",
       .body = R"({"Cmd":["ls"]})",
       .status = 404,
       .want = R"({"message":"No such container: nope"})"},
      {.method = "POST",
       .target = "/exec/nope/start",
       .body = "{}",
       .status = 404,
       .want = R"({"message":"No such exec instance: nope"})"},
      {.method = "GET",
       .target = "/exec/nope/json",
       .status = 404,
       .want = R"({"message":"No such exec instance: nope"})"},
      {.method = "GET",
       .target = "/networks/nope",
       .status = 404,
       .want = R"({"message":"network nope not found"})"},
      {.method = "POST",
       .target = "/networks/create",
       .body = R"({"Name":"jobs"})",
       .status = 409,
       .want = R"({"message":"network with name jobs already exists"})"},
      {.method = "POST",
       .target = "/networks/create",
       .body = "{}",
       .status = 400,
       .want = R"({"message":"network name is required"})"},
      // What the engine does not serve.
      {.method = "GET",
       .target = "/plugins",
       .status = 404,
       .want = R"({"message":"page not found"})"},
      {.method = "PUT",
       .target = "/containers/web/start",
       .status = 404,
       .want = R"({"message":"page not found"})"},
      {.method = "GET",
       .target = "/v1.45",
       .status = 404,
       .want = R"({"message":"page not found"})"},
      {.method = "GET",
       .target = "/vx/containers/web/json",
       .status = 404,
       .want = R"({"message":"page not found"})"},
  };
  ASSERT_NO_FATAL_FAILURE(RunExchanges(exchanges));
  // web was the target of a start, an unforced removal, a log request and an exec, all of them
  // turned down, and has to be running still.
  const std::optional<FakeContainer> web = engine_->FindContainer("web");
  ASSERT_TRUE(web.has_value());
  EXPECT_EQ(web->state.status, ContainerStatus::kRunning);
  // Four rows tried to create "new", with an unknown image, a body that is no object, a truncated
  // body and a bad label. None may leave a half-made container behind.
  EXPECT_FALSE(engine_->FindContainer("new").has_value());
}

// An image name may itself contain slashes, colons and "@", so the engine has to find where the
// name ends in the path, whether these characters come escaped or plain.
TEST_F(FakeEngineTest, ImagesAreFoundByTheirReferenceEscapedOrNot) {
  // A name with a digest is listed under RepoDigests where a tagged one is under RepoTags. The
  // members given in inspect are added to the answer, here Architecture.
  engine_->AddImage({.name = "ghcr.io/owner/tool@sha256:abc",
                     .id = "sha256:" + std::string(64, '2'),
                     .inspect = json::Object{{"Architecture", json::Value("amd64")}}});
  const std::string tagged = R"({"Id":"<IMAGE>","RepoTags":["alpine:3.19"]})";
  const std::string digest = R"({"Id":"sha256:)" + std::string(64, '2') +
                             R"(","RepoDigests":["ghcr.io/owner/tool@sha256:abc"],)"
                             R"("Architecture":"amd64"})";
  // Every spelling of one reference has to give the same document: plain, with "%3A" for the
  // colon, with "%2F" for the slashes, or the image's ID. The last row shows that a reference is
  // matched whole: without its digest the name finds nothing, and the error message has it
  // unescaped.
  const Exchange exchanges[] = {
      {.method = "GET", .target = "/images/alpine:3.19/json", .want = tagged},
      {.method = "GET", .target = "/v1.45/images/alpine%3A3.19/json", .want = tagged},
      {.method = "GET", .target = "/images/<IMAGE>/json", .want = tagged},
      {.method = "GET", .target = "/images/ghcr.io/owner/tool@sha256:abc/json", .want = digest},
      {.method = "GET",
       .target = "/v1.45/images/ghcr.io%2Fowner%2Ftool%40sha256%3Aabc/json",
       .want = digest},
      {.method = "GET",
       .target = "/images/ghcr.io%2Fowner%2Ftool/json",
       .status = 404,
       .want = R"({"message":"No such image: ghcr.io/owner/tool"})"},
  };
  RunExchanges(exchanges);
}

// Without a terminal, a log is a run of frames: one byte for the stream (1 for stdout, 2 for
// stderr), three zero bytes, four bytes of length with the highest first, then the data.
TEST_F(FakeEngineTest, LogsAreFramedPerStream) {
  // 0x010101 is 65793 bytes, which is 65536 + 256 + 1. Its length field is 00 01 01 01, so an
  // engine that wrote only the lowest byte or two would be caught.
  const std::string large(0x010101, 'x');
  std::optional<FakeContainer> web = engine_->FindContainer("web");
  ASSERT_TRUE(web.has_value());
  // FindContainer returns a copy, so the new log counts only once it is put back. The empty entry
  // has no frame in any expected answer, and the two streams alternate so that filtering one out
  // must keep the order of the rest.
  web->log = {{LogStream::kStdout, "hi\n"},
              {LogStream::kStderr, "oops"},
              {LogStream::kStdout, ""},
              {LogStream::kStdout, large}};
  ASSERT_THAT(engine_->PutContainer(*web), IsOk());
  // Scripted under a name that no container has yet. It applies when "term" is created and started
  // by the rows below.
  engine_->ScriptRun("term", {.log = {{LogStream::kStdout, "$ "}, {LogStream::kStderr, "err"}}});
  // The length is passed because the header holds zero bytes; built from the bare literal, the
  // string would end after its first byte. The text is a separate literal, so that no character of
  // it can be read as part of the hexadecimal escape.
  const std::string hi = std::string("\x01\0\0\0\0\0\0\x03", 8) + "hi\n";
  const std::string oops = std::string("\x02\0\0\0\0\0\0\x04", 8) + "oops";
  const std::string big = std::string("\x01\0\0\0\0\x01\x01\x01", 8) + large;
  const std::string multiplexed = "application/vnd.docker.multiplexed-stream";
  // A stream is chosen by "1", "true" or "yes"; "no" or leaving the parameter out drops it. With a
  // terminal both entries run together as "$ err", with no header and another content type.
  const Exchange exchanges[] = {
      {.method = "GET",
       .target = "/containers/web/logs?stdout=1&stderr=1",
       .want = hi + oops + big,
       .content_type = multiplexed},
      {.method = "GET",
       .target = "/v1.45/containers/web/logs?stdout=true",
       .want = hi + big,
       .content_type = multiplexed},
      {.method = "GET",
       .target = "/containers/<WEB>/logs?stderr=yes&stdout=no",
       .want = oops,
       .content_type = multiplexed},
      // A container with a terminal has one stream, sent as it is.
      {.method = "POST",
       .target = "/containers/create?name=term",
       .body = R"({"Image":"alpine:3.19","Tty":true})",
       .status = 201,
       .want = R"({"Id":"<TERM>","Warnings":[]})",
       .save_id = "TERM"},
      {.method = "POST", .target = "/containers/term/start", .status = 204},
      {.method = "GET",
       .target = "/containers/term/logs?stdout=1&stderr=1",
       .want = "$ err",
       .content_type = "application/vnd.docker.raw-stream"},
  };
  RunExchanges(exchanges);
}

// An exec is created, started once and inspected. The rows check which script it gets, how its
// output is framed and when it is refused.
TEST_F(FakeEngineTest, ExecsRunTheirScripts) {
  // Two scripts fit the command "make test". The one naming web wins there and gives exit code 2,
  // while the one without a container answers for "other" and gives 9.
  engine_->ScriptExec({.container = "web",
                       .cmd = {"make", "test"},
                       .output = {{LogStream::kStdout, "ok\n"}, {LogStream::kStderr, "warn\n"}},
                       .exit_code = 2});
  engine_->ScriptExec({.cmd = {"make", "test"}, .exit_code = 9});
  engine_->ScriptExec({.cmd = {"id"}, .output = {{LogStream::kStdout, "root\n"}}});
  // A second running container is needed, because web has a script of its own for this command and
  // would never show the general one.
  ASSERT_THAT(engine_->PutContainer({.id = std::string(64, 'd'),
                                     .name = "other",
                                     .image = "alpine:3.19",
                                     .state = {.status = ContainerStatus::kRunning}}),
              IsOk());
  const std::string multiplexed = "application/vnd.docker.multiplexed-stream";
  // The framed output is 24 bytes: a header of 8 and "ok\n" of 3, then a header of 8 and "warn\n"
  // of 5. The explicit length keeps the zero bytes. ExitCode is null until the start and 2 after
  // it, and a second start is refused. The last rows stop and then remove web, so rows that need
  // it running belong before them.
  const Exchange exchanges[] = {
      {.method = "POST",
       .target = "/containers/web/exec",
       .body = R"({"AttachStdout":true,"AttachStderr":true,"Cmd":["make","test"]})",
       .status = 201,
       .want = R"({"Id":"<MAKE>"})",
       .save_id = "MAKE"},
      {.method = "GET",
       .target = "/exec/<MAKE>/json",
       .want = R"({"ID":"<MAKE>","Running":false,"ExitCode":null,"ProcessConfig":{"tty":false,)"
               R"("entrypoint":"make","arguments":["test"]},"ContainerID":"<WEB>"})"},
      {.method = "POST",
       .target = "/v1.45/exec/<MAKE>/start",
       .body = R"({"Detach":false,"Tty":false})",
       .want = std::string("\x01\0\0\0\0\0\0\x03ok\n\x02\0\0\0\0\0\0\x05warn\n", 24),
       .content_type = multiplexed},
      {.method = "GET", .target = "/exec/<MAKE>/json", .want = "2", .member = "ExitCode"},
      {.method = "POST",
       .target = "/exec/<MAKE>/start",
       .body = "{}",
       .status = 409,
       .want = R"({"message":"exec <MAKE> has already run"})"},
      // A script for every container answers where none names the container.
      {.method = "POST",
       .target = "/containers/other/exec",
       .body = R"({"Cmd":["make","test"]})",
       .status = 201,
       .want = R"({"Id":"<OTHER>"})",
       .save_id = "OTHER"},
      {.method = "POST", .target = "/exec/<OTHER>/start", .body = "{}", .status = 200},
      {.method = "GET", .target = "/exec/<OTHER>/json", .want = "9", .member = "ExitCode"},
      // With a terminal the output is sent as it is.
      {.method = "POST",
       .target = "/containers/web/exec",
       .body = R"({"Cmd":["id"],"Tty":true})",
       .status = 201,
       .want = R"({"Id":"<ID>"})",
       .save_id = "ID"},
      {.method = "POST",
       .target = "/exec/<ID>/start",
       .body = R"({"Tty":true})",
       .want = "root\n",
       .content_type = "application/vnd.docker.raw-stream"},
      {.method = "GET",
       .target = "/exec/<ID>/json",
       .want = R"({"tty":true,"entrypoint":"id","arguments":[]})",
       .member = "ProcessConfig"},
      // A command without a script prints nothing and succeeds.
      {.method = "POST",
       .target = "/containers/web/exec",
       .body = R"({"Cmd":["true"]})",
       .status = 201,
       .want = R"({"Id":"<TRUE>"})",
       .save_id = "TRUE"},
      {.method = "POST", .target = "/exec/<TRUE>/start", .body = "{}", .status = 200},
      {.method = "GET", .target = "/exec/<TRUE>/json", .want = "0", .member = "ExitCode"},
      // The container stopped between the exec's creation and its start.
      {.method = "POST",
       .target = "/containers/web/exec",
       .body = R"({"Cmd":["id"]})",
       .status = 201,
       .want = R"({"Id":"<LATE>"})",
       .save_id = "LATE"},
      {.method = "POST", .target = "/containers/web/stop", .status = 204},
      {.method = "POST",
       .target = "/exec/<LATE>/start",
       .body = "{}",
       .status = 409,
       .want = R"({"message":"container <WEB> is not running"})"},
      // The execs go with their container.
      {.method = "DELETE", .target = "/containers/web", .status = 204},
      {.method = "GET",
       .target = "/exec/<MAKE>/json",
       .status = 404,
       .want = R"({"message":"No such exec instance: <MAKE>"})"},
  };
  RunExchanges(exchanges);
}

// A network is reached by name or by ID, whether the test added it or a request created it, and
// its name can be taken only once.
TEST_F(FakeEngineTest, NetworksAreAddedOrCreatedOnce) {
  const std::string jobs_id(64, 'e');
  // The members in inspect show up in the answer beside the default ones. Here Internal is true
  // although no request ever asked for it.
  engine_->AddNetwork(
      {.name = "jobs", .id = jobs_id, .inspect = json::Object{{"Internal", json::Value(true)}}});
  const std::string created =
      R"({"Name":"ci","Id":"<CI>","Scope":"local","Driver":"bridge","Internal":true,)"
      R"("Labels":{"vorn":"1"}})";
  // "CheckDuplicate" in the first creation is accepted and does not appear in what the network
  // shows afterwards. The last row leaves it out and is still refused, so names are unique without
  // it.
  const Exchange exchanges[] = {
      {.method = "GET",
       .target = "/networks/jobs",
       .want = R"({"Name":"jobs","Id":")" + jobs_id +
               R"(","Scope":"local","Driver":"bridge","Internal":true,"Labels":{}})"},
      {.method = "POST",
       .target = "/v1.45/networks/create",
       .body = R"({"Name":"ci","CheckDuplicate":true,"Driver":"bridge","Internal":true,)"
               R"("Labels":{"vorn":"1"}})",
       .status = 201,
       .want = R"({"Id":"<CI>","Warning":""})",
       .save_id = "CI"},
      {.method = "GET", .target = "/networks/ci", .want = created},
      {.method = "GET", .target = "/v1.45/networks/<CI>", .want = created},
      {.method = "POST",
       .target = "/networks/create",
       .body = R"({"Name":"ci"})",
       .status = 409,
       .want = R"({"message":"network with name ci already exists"})"},
  };
  RunExchanges(exchanges);
}

// Networks and volumes are listed by label and removed only once no container uses them.
TEST_F(FakeEngineTest, NetworksAndVolumesAreListedByLabelAndRemovedWhenUnused) {
  const std::string owned = "%7B%22label%22%3A%5B%22o%3D1%22%5D%7D";  // {"label":["o=1"]}
  // Used for four answers: the first creation, the second one, the lookup and the entry in the
  // list. The second creation sends only the name, so getting this text back shows that the labels
  // and options were not reset.
  const std::string volume =
      R"({"Name":"data","Driver":"local","Mountpoint":"/var/lib/docker/volumes/data/_data",)"
      R"("Labels":{"o":"1"},"Options":{"device":"/srv/data","o":"bind","type":"none"},)"
      R"("Scope":"local"})";
  // Creating a volume again answers 201, unlike a network, where it is a conflict. The container
  // "user" holds both the network, through NetworkMode, and the volume, through its mount. It is
  // never started, so being created is enough to block both removals. Once it is deleted, the same
  // removals succeed, one by name and one by the network's ID.
  const Exchange exchanges[] = {
      {.method = "POST", .target = "/networks/create",
       .body = R"({"Name":"net","Internal":true,"Labels":{"o":"1"}})", .status = 201,
       .want = R"({"Id":"<NET>","Warning":""})", .save_id = "NET"},
      {.method = "POST", .target = "/networks/create", .body = R"({"Name":"other"})",
       .status = 201, .want = R"({"Id":"<OTHER>","Warning":""})", .save_id = "OTHER"},
      {.method = "GET", .target = "/v1.45/networks?filters=" + owned,
       .want = R"([{"Name":"net","Id":"<NET>","Driver":"bridge","Internal":true,)"
               R"("Labels":{"o":"1"}}])"},
      {.method = "GET", .target = "/networks?filters=%5B%5D", .status = 400,
       .want = R"({"message":"invalid filter"})"},
      {.method = "POST", .target = "/volumes/create",
       .body = R"({"Name":"data","Driver":"local","DriverOpts":{"type":"none","o":"bind",)"
               R"("device":"/srv/data"},"Labels":{"o":"1"}})",
       .status = 201, .want = volume},
      // A second creation answers the volume as it is.
      {.method = "POST", .target = "/volumes/create", .body = R"({"Name":"data"})",
       .status = 201, .want = volume},
      {.method = "POST", .target = "/volumes/create", .body = R"({"Name":"free"})",
       .status = 201, .want = "{}", .member = "Labels"},
      {.method = "POST", .target = "/volumes/create", .body = "{}", .status = 400,
       .want = R"({"message":"volume name is required"})"},
      {.method = "GET", .target = "/volumes/data", .want = volume},
      {.method = "GET", .target = "/volumes?filters=" + owned,
       .want = R"({"Volumes":[)" + volume + R"(],"Warnings":[]})"},
      {.method = "POST", .target = "/containers/create?name=user",
       .body = R"({"Image":"alpine:3.19","HostConfig":{"NetworkMode":"net","Mounts":[)"
               R"({"Type":"volume","Source":"data","Target":"/d"}]}})",
       .status = 201, .want = "[]", .member = "Warnings", .save_id = "USER"},
      {.method = "DELETE", .target = "/volumes/data", .status = 409,
       .want = R"({"message":"remove data: volume is in use - [<USER>]"})"},
      {.method = "DELETE", .target = "/networks/net", .status = 403,
       .want = R"({"message":"error while removing network: network net id <NET> has active )"
               R"(endpoints"})"},
      {.method = "DELETE", .target = "/containers/user", .status = 204},
      {.method = "DELETE", .target = "/volumes/data", .status = 204},
      {.method = "DELETE", .target = "/v1.45/networks/<NET>", .status = 204},
      {.method = "GET", .target = "/volumes/data", .status = 404,
       .want = R"({"message":"get data: no such volume"})"},
      {.method = "DELETE", .target = "/networks/net", .status = 404,
       .want = R"({"message":"network net not found"})"},
  };
  RunExchanges(exchanges);
  // "free" and "other" were never removed. Finding just these shows that each removal took its own
  // target and nothing else.
  ASSERT_EQ(engine_->volumes().size(), 1u);
  EXPECT_EQ(engine_->volumes()[0].name, "free");
  ASSERT_EQ(engine_->networks().size(), 1u);
  EXPECT_EQ(engine_->networks()[0].name, "other");
  EXPECT_EQ(engine_->containers().size(), 3u);  // web, done and idle
}

// A followed log ends with its container: at once for one that has exited, else when it exits.
TEST_F(FakeEngineTest, FollowedLogsEndWhenTheContainerExits) {
  // This runs on the test's own thread: done has already exited, so the answer ends by itself
  // although it is followed.
  const Exchange exited[] = {
      {.method = "GET", .target = "/containers/done/logs?follow=1&stdout=1",
       .content_type = "application/vnd.docker.multiplexed-stream"},
  };
  RunExchanges(exited);
  // The request does not return before the log ends, so it needs a thread of its own while this
  // one makes the container exit.
  auto followed = std::async(std::launch::async,
                             [&] { return Send("GET", "/containers/web/logs?follow=1&stdout=1"); });
  // Without this wait the exit below could come before the request, which would then be answered
  // like the one for an exited container and prove nothing.
  ASSERT_TRUE(engine_->WaitForOpenStreams(1, kPatience));
  // Here a timeout is the wanted result: the stream is open and must stay so while web runs.
  EXPECT_EQ(followed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_THAT(engine_->ExitContainer("web", 3), IsOk());
  ASSERT_EQ(followed.wait_for(kPatience), std::future_status::ready);
  const Expected<net::HttpResponse> answer = followed.get();
  ASSERT_THAT(answer, IsOk());
  EXPECT_EQ(answer->status, 200);
}

// What a test does to a container shows in its inspect answer. Each row changes a container
// of its own; the engine's clock moves a second at each exit.
TEST_F(FakeEngineTest, ScriptedChangesShowInInspect) {
  // An empty want_state means that the container must be gone. The rows share one clock, so their
  // order shows in the times: "exits" finishes at second 1 and "oom" at second 2. "put" brings its
  // own finish time.
  struct Case {
    std::string container;
    std::function<Status(FakeEngine&)> change;
    std::string want_state;
  } cases[] = {
      {"exits", [](FakeEngine& e) { return e.ExitContainer("exits", 3); },
       R"({"Status":"exited","Running":false,"OOMKilled":false,"ExitCode":3,)"
       R"("StartedAt":"2023-12-31T23:00:00Z","FinishedAt":"2024-01-01T00:00:01Z"})"},
      {"oom", [](FakeEngine& e) { return e.OomKillContainer("oom"); },
       R"({"Status":"exited","Running":false,"OOMKilled":true,"ExitCode":137,)"
       R"("StartedAt":"2023-12-31T23:00:00Z","FinishedAt":"2024-01-01T00:00:02Z"})"},
      {"put",
       [](FakeEngine& e) {
         std::optional<FakeContainer> put = e.FindContainer("put");
         // The state is replaced as a whole, so the start time the loop had set is lost and
         // inspect shows the zero time, year 1, in its place.
         put->state = {.status = ContainerStatus::kExited,
                       .exit_code = 5,
                       .finished_at = "2024-02-01T00:00:00Z"};
         return e.PutContainer(*std::move(put));
       },
       R"({"Status":"exited","Running":false,"OOMKilled":false,"ExitCode":5,)"
       R"("StartedAt":"0001-01-01T00:00:00Z","FinishedAt":"2024-02-01T00:00:00Z"})"},
      {"gone", [](FakeEngine& e) { return e.RemoveContainer("gone"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container);
    // Each container is put just before its row changes it, under the row's own name, so the
    // lookup inside the "put" row finds one. Its start time lies before the engine's first tick,
    // which tells it from times the engine set itself.
    ASSERT_THAT(engine_->PutContainer({.name = c.container,
                                       .image = "alpine:3.19",
                                       .state = {.status = ContainerStatus::kRunning,
                                                 .started_at = "2023-12-31T23:00:00Z"}}),
                IsOk());
    ASSERT_THAT(c.change(*engine_), IsOk());
    const std::string target = "/containers/" + c.container + "/json";
    if (c.want_state.empty()) {
      // After the removal there is no State to look at, so this row checks the whole error answer
      // instead.
      const Exchange gone[] = {
          {.method = "GET",
           .target = target,
           .status = 404,
           .want = R"({"message":"No such container: )" + c.container + R"("})"}};
      RunExchanges(gone);
      continue;
    }
    const Exchange inspect[] = {
        {.method = "GET", .target = target, .want = c.want_state, .member = "State"}};
    RunExchanges(inspect);
  }
}

// The engine keeps parts of the creation request that FakeContainer has no say in, and putting a
// changed container back must not lose them.
TEST_F(FakeEngineTest, ContainersChangedKeepWhatTheyWereCreatedWith) {
  const Exchange create[] = {
      {.method = "POST",
       .target = "/containers/create?name=job",
       .body = R"({"Image":"alpine:3.19","Labels":{"a":"1"},"HostConfig":{"Memory":512}})",
       .status = 201,
       .want = R"({"Id":"<JOB>","Warnings":[]})",
       .save_id = "JOB"}};
  ASSERT_NO_FATAL_FAILURE(RunExchanges(create));
  std::optional<FakeContainer> job = engine_->FindContainer("job");
  ASSERT_TRUE(job.has_value());
  // The comparison covers the whole struct, so every member not named here must have its default
  // value. The memory limit of the request is therefore not to be seen in it, which makes the
  // HostConfig check below meaningful.
  EXPECT_EQ(*job,
            (FakeContainer{
                .id = ids_["JOB"], .name = "job", .image = "alpine:3.19", .labels = {{"a", "1"}}}));
  // Labels are replaced, not merged: "a" is gone from the answer below and only "b" is left, while
  // the memory limit of 512 survives the same call.
  job->labels = {{"b", "2"}};
  ASSERT_THAT(engine_->PutContainer(*job), IsOk());
  const Exchange inspect[] = {
      {.method = "GET",
       .target = "/containers/job/json",
       .want = R"({"Memory":512})",
       .member = "HostConfig"},
      {.method = "GET",
       .target = "/containers/job/json",
       .want = R"({"Image":"alpine:3.19","Labels":{"b":"2"},"Env":[],"Cmd":null,"WorkingDir":""})",
       .member = "Config"},
  };
  RunExchanges(inspect);
}

// A script is tied to a container name and may be set before that container exists. Its exit code
// decides whether the container ends at once or keeps running.
TEST_F(FakeEngineTest, RunScriptsPlayWhenTheContainerStarts) {
  // "job" has an exit code, so its start takes two ticks: it starts at second 1 and finishes at
  // second 2. "server" has none and stays running from second 3 on.
  engine_->ScriptRun("job", {.log = {{LogStream::kStdout, "done\n"}}, .exit_code = 4});
  engine_->ScriptRun("server", {.log = {{LogStream::kStderr, "listening\n"}}});
  // Both containers are created before either is started; as the first start is at second 1,
  // creating does not move the clock. The length bytes are 5 for "done\n" and 0x0a, that is 10,
  // for "listening\n".
  const Exchange exchanges[] = {
      {.method = "POST",
       .target = "/containers/create?name=job",
       .body = R"({"Image":"alpine:3.19"})",
       .status = 201,
       .want = R"({"Id":"<JOB>","Warnings":[]})",
       .save_id = "JOB"},
      {.method = "POST",
       .target = "/containers/create?name=server",
       .body = R"({"Image":"alpine:3.19"})",
       .status = 201,
       .want = R"({"Id":"<SERVER>","Warnings":[]})",
       .save_id = "SERVER"},
      {.method = "POST", .target = "/containers/job/start", .status = 204},
      {.method = "POST", .target = "/containers/server/start", .status = 204},
      {.method = "GET",
       .target = "/containers/job/json",
       .want = R"({"Status":"exited","Running":false,"OOMKilled":false,"ExitCode":4,)"
               R"("StartedAt":"2024-01-01T00:00:01Z","FinishedAt":"2024-01-01T00:00:02Z"})",
       .member = "State"},
      {.method = "GET",
       .target = "/containers/job/logs?stdout=1&stderr=1",
       .want = std::string("\x01\0\0\0\0\0\0\x05", 8) + "done\n",
       .content_type = "application/vnd.docker.multiplexed-stream"},
      {.method = "GET",
       .target = "/containers/server/json",
       .want = R"({"Status":"running","Running":true,"OOMKilled":false,"ExitCode":0,)"
               R"("StartedAt":"2024-01-01T00:00:03Z","FinishedAt":"0001-01-01T00:00:00Z"})",
       .member = "State"},
      {.method = "GET",
       .target = "/containers/server/logs?stderr=1",
       .want = std::string("\x02\0\0\0\0\0\0\x0a", 8) + "listening\n",
       .content_type = "application/vnd.docker.multiplexed-stream"},
  };
  RunExchanges(exchanges);
}

// The direct calls report a wrong name as an error rather than ignoring it, so a misspelt
// container in a test's setup shows up where it was written.
TEST_F(FakeEngineTest, ContainerCallsNameAnExistingContainer) {
  const std::function<Status(FakeEngine&)> calls[] = {
      [](FakeEngine& e) { return e.ExitContainer("ghost", 1); },
      [](FakeEngine& e) { return e.OomKillContainer("ghost"); },
      [](FakeEngine& e) { return e.RemoveContainer("ghost"); },
      [](FakeEngine& e) { return e.StallContainer("ghost"); },
  };
  for (const auto& call : calls) {
    EXPECT_THAT(call(*engine_), ::testing::AllOf(HasError(ErrorCode::kNotFound),
                                                 ErrorIs("no such container: ghost")));
  }
  // The ID is new but the name belongs to web, and the error names the holder's ID. Only a
  // different ID makes this a conflict: a put with web's own ID replaces web.
  EXPECT_THAT(engine_->PutContainer({.id = std::string(64, 'f'), .name = "web"}),
              ::testing::AllOf(HasError(ErrorCode::kAlreadyExists),
                               ErrorIs("container name web is taken by " + kWebId)));
}

// A scripted answer takes the place of the endpoint's own work. The scripts for one endpoint are
// used up in the order they were set, after which the endpoint works normally again.
TEST_F(FakeEngineTest, ScriptedAnswersComeFirstAndChangeNothing) {
  // The 2 is the number of requests to answer this way; the call below gives none and serves one.
  // Four starts therefore get 500, 500, 503 and finally the real 204.
  engine_->AnswerWith(Endpoint::kContainerStart, 500, "{\"message\":\"boom\"}\n", 2);
  engine_->AnswerWith(Endpoint::kContainerStart, 503, "");
  const std::string created =
      R"({"Status":"created","Running":false,"OOMKilled":false,"ExitCode":0,)"
      R"("StartedAt":"0001-01-01T00:00:00Z","FinishedAt":"0001-01-01T00:00:00Z"})";
  // The inspect between the two 500 answers goes through, as the script is for the start endpoint
  // only, and it shows idle unchanged. The real start is at second 1, so the three scripted
  // answers did not move the clock either.
  const Exchange exchanges[] = {
      {.method = "POST",
       .target = "/containers/idle/start",
       .status = 500,
       .want = R"({"message":"boom"})"},
      {.method = "GET", .target = "/containers/idle/json", .want = created, .member = "State"},
      {.method = "POST",
       .target = "/containers/idle/start",
       .status = 500,
       .want = R"({"message":"boom"})"},
      {.method = "POST", .target = "/containers/idle/start", .status = 503},
      {.method = "POST", .target = "/containers/idle/start", .status = 204},
      {.method = "GET",
       .target = "/containers/idle/json",
       .want = R"({"Status":"running","Running":true,"OOMKilled":false,"ExitCode":0,)"
               R"("StartedAt":"2024-01-01T00:00:01Z","FinishedAt":"0001-01-01T00:00:00Z"})",
       .member = "State"},
  };
  RunExchanges(exchanges);
}

// A stalled request is recorded and held while others are answered, then answered when the
// stalls are released.
TEST_F(FakeEngineTest, StalledRequestsWaitForTheRelease) {
  // The exec is created before anything is stalled, because a stall on web would hold this request
  // too.
  const Exchange exec[] = {{.method = "POST",
                            .target = "/containers/web/exec",
                            .body = R"({"Cmd":["id"]})",
                            .status = 201,
                            .want = R"({"Id":"<EXEC>"})",
                            .save_id = "EXEC"}};
  ASSERT_NO_FATAL_FAILURE(RunExchanges(exec));
  // Each row pairs a request that must hang with one that must not. The first two stall by name
  // and ask by ID, then the reverse, so both have to lead to the same container. The exec row
  // reaches web only through the exec's owner. In the endpoint row web itself is still served,
  // since only stops are held.
  struct Case {
    std::string name;
    std::function<Status(FakeEngine&)> stall;
    std::string method;
    std::string target;
    int released_status;
    std::string served_target;
  } cases[] = {
      {"container by name", [](FakeEngine& e) { return e.StallContainer("web"); }, "GET",
       "/containers/<WEB>/json", 200, "/containers/idle/json"},
      {"container by ID", [](FakeEngine& e) { return e.StallContainer(kWebId); }, "GET",
       "/containers/web/logs?stdout=1", 200, "/containers/done/json"},
      {"exec of the container", [](FakeEngine& e) { return e.StallContainer("web"); }, "GET",
       "/exec/<EXEC>/json", 200, "/containers/idle/json"},
      {"endpoint",
       [](FakeEngine& e) {
         // An endpoint stall has no container to look up; the Ok() lets it fit the signature
         // shared with the other rows.
         e.StallEndpoint(Endpoint::kContainerStop);
         return Ok();
       },
       "POST", "/containers/web/stop", 204, "/containers/web/json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(c.stall(*engine_), IsOk());
    // Requests add up over the rows and include the exec's creation, so the waits count from here.
    // In the first row this is 1, and the checks want 2 and then 3.
    const std::size_t before = engine_->requests().size();
    // The launch policy matters: a deferred task would not send anything until get(), and wait_for
    // would report it as deferred, not as timed out.
    auto stalled = std::async(std::launch::async, [&] { return Send(c.method, Expand(c.target)); });
    // Once the request is recorded the engine has it, so the check below finds it held and not
    // merely late.
    ASSERT_TRUE(engine_->WaitForRequests(before + 1, kPatience));
    const Expected<net::HttpResponse> served = Send("GET", c.served_target);
    ASSERT_THAT(served, IsOk());
    EXPECT_EQ(served->status, 200);
    // A wait of zero only asks whether the answer is there. The other request has been answered by
    // now, so the engine had its chance to answer this one.
    EXPECT_EQ(stalled.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    engine_->ReleaseStalls();
    const Expected<net::HttpResponse> released = stalled.get();
    ASSERT_THAT(released, IsOk());
    EXPECT_EQ(released->status, c.released_status);
    // Two more than before: the held request and the served one. The release answers the held
    // request without recording it a second time.
    EXPECT_EQ(engine_->requests().size(), before + 2);
  }
}

// Stopping must not wait for a release that will never come, nor carry out the requests it drops.
TEST_F(FakeEngineTest, StoppingDropsStalledRequestsAndTheSocket) {
  engine_->StallEndpoint(Endpoint::kContainerStart);
  auto stalled =
      std::async(std::launch::async, [&] { return Send("POST", "/containers/idle/start"); });
  // The request has to be in the engine's hands before the stop; otherwise the client could fail
  // simply because it found no socket.
  ASSERT_TRUE(engine_->WaitForRequests(1, kPatience));
  engine_->Stop();
  // The connection ends without an answer, so the client reports an error and not an HTTP status.
  EXPECT_THAT(stalled.get(), HasError(ErrorCode::kUnavailable));
  EXPECT_FALSE(std::filesystem::exists(engine_->socket_path()));
  // The engine's state can still be read after the stop, and idle was not started by the dropped
  // request.
  EXPECT_EQ(engine_->FindContainer("idle")->state.status, ContainerStatus::kCreated);
}

// Tests of clients rely on this record, so it has to hold what went over the wire, neither decoded
// nor normalized.
TEST_F(FakeEngineTest, RecordsEveryRequestAsSent) {
  const std::string body = R"({"Image":"alpine:3.19"})";
  // "+" and "%2F" would both change if the target were decoded, and the version prefix would be
  // missing if the record were taken after routing.
  ASSERT_THAT(Send("POST", "/v1.45/containers/create?name=job&x=a+b%2F", body), IsOk());
  ASSERT_THAT(Send("GET", "/images/ghcr.io%2Fa/json"), IsOk());
  // No endpoint matches, but the request is recorded all the same. An HTTP error status still
  // counts as an answer, so IsOk holds.
  ASSERT_THAT(Send("DELETE", "/nowhere"), IsOk());
  const std::vector<RecordedRequest> requests = engine_->requests();
  ASSERT_EQ(requests.size(), 3u);
  const struct {
    std::string method, target, body;
  } want[] = {
      {"POST", "/v1.45/containers/create?name=job&x=a+b%2F", body},
      {"GET", "/images/ghcr.io%2Fa/json", ""},
      {"DELETE", "/nowhere", ""},
  };
  // The size check above is fatal, so the index stays within the three wanted entries.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(want[i].target);
    EXPECT_EQ(requests[i].method, want[i].method);
    EXPECT_EQ(requests[i].target, want[i].target);
    EXPECT_EQ(requests[i].body, want[i].body);
    EXPECT_EQ(requests[i].Header("host"), "docker");
    // Only the names are compared, so a repeated header may keep its values in whatever order they
    // came.
    EXPECT_TRUE(std::is_sorted(requests[i].headers.begin(), requests[i].headers.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
  }
  // The stored headers are asked for in lower case here and in mixed case below, so the lookup
  // must ignore case. A header that was not sent reads as "", as for the GET without a body.
  EXPECT_EQ(requests[0].Header("content-type"), "application/json");
  EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(requests[1].Header("Content-Type"), "");
}

// A build is answered as a stream of JSON lines derived from the request alone: the size of the
// context, its SHA-256 as the image ID and the tag, if there is one.
TEST_F(FakeEngineTest, BuildsKeepTheirContextAndStreamTheirSteps) {
  // Seven bytes, among them a zero byte and some that are not valid text, so a body cut short or
  // treated as text would change both the size and the digest. The length argument keeps the part
  // after the zero byte.
  const std::string context("ctx\0\xff\x1f\x8b", 7);
  // The SHA-256 of the context, and of no bytes.
  const std::string id = "c5b2c960e2a885db2b1c14c7706cd4d6c29c51c4059d44f1685f41f89d0f194a";
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // The tag arrives as "web%3A1" and is reported decoded as "web:1". The "Successfully built" line
  // has the first 12 digits of the digest, without the "sha256:" prefix.
  const Exchange exchanges[] = {
      {.method = "POST", .target = "/v1.45/build?t=web%3A1&q=1", .body = context,
       .want = "{\"stream\":\"Step 1/1 : context of 7 bytes\\n\"}\n"
               "{\"aux\":{\"ID\":\"sha256:" + id + "\"}}\n"
               "{\"stream\":\"Successfully built " + id.substr(0, 12) + "\\n\"}\n"
               "{\"stream\":\"Successfully tagged web:1\\n\"}"},
      // Without a tag the stream ends with the ID.
      {.method = "POST", .target = "/build",
       .want = "{\"stream\":\"Step 1/1 : context of 0 bytes\\n\"}\n"
               "{\"aux\":{\"ID\":\"sha256:" + empty + "\"}}\n"
               "{\"stream\":\"Successfully built " + empty.substr(0, 12) + "\\n\"}"},
  };
  ASSERT_NO_FATAL_FAILURE(RunExchanges(exchanges));
  const std::vector<RecordedRequest> requests = engine_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The recorded body is compared byte for byte, while the query keeps its escapes, unlike the tag
  // in the answer.
  EXPECT_EQ(requests[0].body, context);
  EXPECT_EQ(requests[0].query, "t=web%3A1&q=1");
  // Nothing was built into the engine's images.
  const Expected<net::HttpResponse> missing = Send("GET", "/images/web:1/json");
  ASSERT_THAT(missing, IsOk());
  EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace vorn::orchestrator::testing
