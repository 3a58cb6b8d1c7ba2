// The sandbox as the worker's script runner, against the fake Engine: one script's networks,
// volumes and containers, its output and status, its teardown on every way out, the queue of
// failed removals and the clean-up loop, stale removal and the removal of sandbox-owned trees.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "scripts/scommon/gitauth/auth.h"
#include "scripts/sservices/aiworker/sandbox.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using aiworker::testing::FakeRequester;
using aiworker::testing::FakeResponse;
using aiworker::testing::SeenRequest;
using orchestrator::testing::ContainerStatus;
using orchestrator::testing::Endpoint;
using orchestrator::testing::FakeEngine;
using orchestrator::testing::LogChunk;
using orchestrator::testing::LogStream;
using orchestrator::testing::RecordedRequest;
using vorn::testing::ErrorContains;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

// SetUp gives this one string to both AddImage and HelperImage, so the Engine already has the
// image the sandbox names.
constexpr std::string_view kHelper =
    "docker.io/library/docker@sha256:1111111111111111111111111111111111111111111111111111111111111111";
// The names of a script whose random digits are 0a0b0c0d0e0f.
constexpr std::string_view kHex = "0a0b0c0d0e0f";
// Tests queue the runner's output and exit code under this name before the container exists, which
// works because FixedRandom fixes the digits.
const std::string kRunner = "vorn-sbx-" + std::string(kHex) + "-runner";
// Handed to the git credentials in SetUp and searched for in the recorded requests by
// ExpectNoCredentials.
constexpr std::string_view kToken = "s3cr3t-t0ken";

// Always the same six bytes.
class FixedRandom final : public crypto::RandomSource {
 public:
  // Counts up from 10 on each call, so six bytes give 0a 0b 0c 0d 0e 0f, the digits in kHex. Two
  // scripts in one test therefore get the same names, and the second can run only once the first
  // has been torn down.
  void Fill(std::span<unsigned char> out) override {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(10 + i);
  }
};

// Joins a real Sandbox, HTTP client and file system to a fake Engine on a Unix socket. A test
// queues what containers will do, calls the sandbox, then reads the requests the Engine recorded
// and what it still holds.
class SandboxRunTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use the pointers
  // without checking them.
  void SetUp() override {
    auto engine = FakeEngine::Start(tmp_.path() + "/docker.sock");
    ASSERT_THAT(engine, IsOk());
    engine_ = std::move(*engine);
    engine_->AddImage({.name = std::string(kHelper)});
    auto http = net::NewCurlHttpClient({});
    ASSERT_THAT(http, IsOk());
    http_ = std::move(*http);
    // Opened at the root because the sandbox is given absolute paths below the temporary
    // directory.
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    // A few bytes do for the runner binary, since the fake Engine runs no program.
    std::ofstream(tmp_.path() + "/vorn") << "binary";
    std::filesystem::create_directories(checkout_ + "/.git");
    // The module "web" that Run lists as writable; it has a .git of its own, like the checkout.
    std::filesystem::create_directories(checkout_ + "/.vorn/modules/web/.git");
    auto auth = gitauth::Auth::New("https://git.example.com", "robot", kToken);
    ASSERT_THAT(auth, IsOk());
    auth_ = std::make_unique<gitauth::Auth>(*auth);
    sandbox_ = std::make_unique<Sandbox>(*http_, *disk_);
    sandbox_->Binary = tmp_.path() + "/vorn";
    sandbox_->Socket = engine_->socket_path();
    // The stale-removal test labels its leftovers with this owner and with "owner-2" to tell ours
    // from theirs.
    sandbox_->Owner = "owner-1";
    sandbox_->CacheDir = tmp_.path() + "/root";
    sandbox_->HelperImage = std::string(kHelper);
    sandbox_->Registries = {"ghcr.io", "docker.io"};
    // The sandbox keeps a plain pointer, so random_ is declared before sandbox_ and outlives it.
    sandbox_->Random = &random_;
  }

  // A test may change the returned request before passing it on, as the read-only test does. The
  // request points at the fixture's credentials and streams, and those streams gather output
  // across runs, so a second script in one test appends to the first one's text.
  ScriptRun Run(std::string command = "gen") {
    ScriptRun run;
    run.Command = std::move(command);
    run.Args = {"--verbose"};
    run.auth = auth_.get();
    run.Dir = checkout_;
    run.WritableModules = {"web"};
    run.Stdout = &out_;
    run.Stderr = &err_;
    return run;
  }

  // "METHOD TARGET" of every request from `from` on.
  std::vector<std::string> Calls(std::size_t from = 0) const {
    std::vector<std::string> out;
    // The list is copied once, so the loop works on one state of the log even if the Engine
    // records more meanwhile. Callers pass an earlier requests().size() as `from` to see what one
    // step caused.
    const std::vector<RecordedRequest> all = engine_->requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      out.push_back(all[i].method + " " + all[i].target);
    }
    return out;
  }

  // No form of the task's credentials anywhere in what the Engine was sent.
  void ExpectNoCredentials() const {
    // The form a Basic Authorization header carries. The plain token does not appear in it, so a
    // search for the token alone would miss it.
    const std::string basic = crypto::Base64Encode("robot:" + std::string(kToken), crypto::Base64Form::kStd);
    for (const RecordedRequest& request : engine_->requests()) {
      for (const std::string& text : {request.target, request.body}) {
        EXPECT_THAT(text, Not(HasSubstr(kToken)));
        EXPECT_THAT(text, Not(HasSubstr(basic)));
        EXPECT_THAT(text, Not(HasSubstr("robot")));
      }
      // Headers are neither in the target nor in the body, so the loop above does not cover them.
      EXPECT_EQ(request.Header("Authorization"), "");
    }
  }

  // Members are destroyed in reverse order: the sandbox goes before the client, disk and random
  // source it uses, and the directory holding the socket goes last.
  ScopedTempDir tmp_{"sandbox-run"};
  // Its initializer reads tmp_, so it must stay declared below it.
  const std::string checkout_ = tmp_.path() + "/checkout";
  std::unique_ptr<FakeEngine> engine_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::unique_ptr<gitauth::Auth> auth_;
  FixedRandom random_;
  std::unique_ptr<Sandbox> sandbox_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// The whole life of a normal script: the order of the Engine calls, the bodies sent, the output
// and status handed back, and what stays behind for the next script of the same checkout.
TEST_F(SandboxRunTest, OneScriptMakesItsSandboxStreamsItsOutputAndRemovesIt) {
  engine_->ScriptRun(kRunner, {.log = {{LogStream::kStdout, "out\n"},
                                       {LogStream::kStderr, "err\n"},
                                       {LogStream::kStdout, "more"}},
                               .exit_code = 3});
  Expected<int> status = sandbox_->RunScript(Context::Background(), Run());
  ASSERT_THAT(status, IsOk());
  // A script that exits with 3 is a successful call with the value 3; an error is kept for a
  // sandbox that could not run it.
  EXPECT_EQ(*status, 3);
  // The two streams arrive interleaved and must be split again, each in its own order. The last
  // piece has no newline and gets none added.
  EXPECT_EQ(out_.str(), "out\nmore");
  EXPECT_EQ(err_.str(), "err\n");

  const std::string p = "/v1.45/containers/vorn-sbx-0a0b0c0d0e0f-";
  // The order matters, not just the set. Both helpers are started before the runner is created,
  // and teardown goes backwards with the networks last, because the Engine refuses to remove a
  // network that still has a container on it. There is no kill here, since the runner ended by
  // itself.
  EXPECT_THAT(
      Calls(),
      ElementsAre("POST /v1.45/volumes/create", "POST /v1.45/volumes/create",
                  "POST /v1.45/volumes/create", "POST /v1.45/networks/create",
                  "POST /v1.45/networks/create",
                  "POST /v1.45/containers/create?name=vorn-sbx-0a0b0c0d0e0f-egress-proxy",
                  "POST /v1.45/containers/create?name=vorn-sbx-0a0b0c0d0e0f-docker-filter",
                  "POST " + p + "egress-proxy/start", "POST " + p + "docker-filter/start",
                  "POST /v1.45/containers/create?name=vorn-sbx-0a0b0c0d0e0f-runner",
                  "POST " + p + "runner/start",
                  "GET " + p + "runner/logs?follow=1&stdout=1&stderr=1",
                  "POST " + p + "runner/wait", "DELETE " + p + "runner?force=true",
                  "DELETE " + p + "docker-filter?force=true",
                  "DELETE " + p + "egress-proxy?force=true",
                  "DELETE /v1.45/networks/vorn-sbx-0a0b0c0d0e0f-egress",
                  "DELETE /v1.45/networks/vorn-sbx-0a0b0c0d0e0f-agent"));
  // Every body that made something, as the Engine received it.
  json::Array bodies;
  for (const RecordedRequest& request : engine_->requests()) {
    // Leaves out reads, removals and POSTs without a body, so the golden file holds just the
    // requests that carry settings.
    if (request.method != "POST" || request.body.empty()) continue;
    Expected<json::Value> body = json::Parse(request.body);
    ASSERT_THAT(body, IsOk());
    // The target is stored beside the body so that a difference in the golden file shows which
    // container, network or volume it belongs to.
    bodies.push_back(json::Value(json::Object{{"target", request.target}, {"body", *body}}));
  }
  // The checkout's key follows from its path, which is the test's own.
  std::string text = std::regex_replace(
      gosem::ReplaceAll(json::Write(json::Value(std::move(bodies)),
                                    {.layout = json::Layout::kIndented, .final_newline = true}),
                        tmp_.path(), "<TMP>"),
      std::regex("(vorn-src-|module-cache/)[0-9a-f]{12}"), "$1<KEY>");
  // The group of the test's socket is the test's own.
  struct stat socket {};
  ASSERT_EQ(::stat(engine_->socket_path().c_str(), &socket), 0);
  // The pattern includes the line break and the ten spaces of the indented layout, so it fits only
  // while the writer indents this way.
  const std::string group = "\"GroupAdd\": [\n          \"" + std::to_string(socket.st_gid) + "\"";
  // Checked before replacing, because replacing text that is not there changes nothing, and the
  // failure would then show up merely as a different group number in the golden file.
  ASSERT_THAT(text, HasSubstr(group));
  text = gosem::ReplaceAll(text, group, "\"GroupAdd\": [\n          \"<GID>\"");
  vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata",
                              "sandbox_run_bodies.json", text);
  ExpectNoCredentials();

  // The containers and networks are gone; the checkout's volumes stay until it is released.
  EXPECT_TRUE(engine_->containers().empty());
  EXPECT_TRUE(engine_->networks().empty());
  // One for each of the three volume creations at the head of the call list.
  EXPECT_EQ(engine_->volumes().size(), 3u);
  EXPECT_EQ(sandbox_->pendingRemovals(), 0u);
  // A second script of the checkout makes no volume again.
  const std::size_t before = engine_->requests().size();
  // The same runner name can be queued again because the first runner has been removed.
  engine_->ScriptRun(kRunner, {.exit_code = 0});
  ASSERT_THAT(sandbox_->RunScript(Context::Background(), Run("version")), IsOk());
  // The first script began with three volume creations; this one starts at the networks, so the
  // sandbox remembers which checkouts already have their volumes.
  EXPECT_THAT(Calls(before)[0], "POST /v1.45/networks/create");
  // The trailing slash is deliberate: the run used the path without it, and both spellings must
  // lead to the same volumes.
  sandbox_->ReleaseSources(checkout_ + "/");
  EXPECT_TRUE(engine_->volumes().empty());
  const std::size_t released = engine_->requests().size();
  sandbox_->ReleaseSources(checkout_);
  // Releasing a checkout that holds nothing any more is no error and sends no request.
  EXPECT_EQ(engine_->requests().size(), released);
}

// Read-only has to reach two places: the flag given to the docker filter and the mounts of the
// runner itself.
TEST_F(SandboxRunTest, ReadOnlyRunsMountEverySourceReadOnly) {
  engine_->ScriptRun(kRunner, {.exit_code = 0});
  ScriptRun run = Run();
  run.ReadOnly = true;
  ASSERT_THAT(sandbox_->RunScript(Context::Background(), run), IsOk());
  for (const RecordedRequest& request : engine_->requests()) {
    // The filter's name is also in the targets of its start and removal; the test for a body
    // singles out its creation.
    if (request.target.find("-docker-filter") != std::string::npos && !request.body.empty()) {
      EXPECT_THAT(request.body, HasSubstr("\"--checkout-read-only\""));
    }
    // "name=" appears in the query of a creation, while start, logs and wait carry the name in the
    // path, so this picks the one request with the mounts.
    if (request.target.find("name=" + kRunner) == std::string::npos) continue;
    Expected<json::Value> body = json::Parse(request.body);
    ASSERT_THAT(body, IsOk());
    const json::Value* mounts = body->Find("HostConfig")->Find("Mounts");
    ASSERT_NE(mounts, nullptr);
    for (const json::Value& mount : *mounts->IfArray()) {
      // Holds for each mount of the runner, not just the checkout's. The mount is printed on
      // failure, since the loop gives no other hint which one it was.
      EXPECT_EQ(mount.Find("ReadOnly")->IfBool(), true) << json::WriteCompact(mount);
    }
  }
}

// The gate compares whole names. "Gen" and " gen" differ from the allowed "gen" by case and a
// space, "gen:views:load" merely starts with it, and the empty command is refused too.
TEST_F(SandboxRunTest, OnlyUntrustedCommandsPassTheGate) {
  for (const std::string command : {"deploy", "Gen", " gen", "gen:views:load", "run:lock", ""}) {
    SCOPED_TRACE(command);
    EXPECT_THAT(sandbox_->RunScript(Context::Background(), Run(command)),
                ErrorContains("command \"" + command + "\" is not allowed in the sandbox"));
  }
  // The refusal comes before the first request, so there is nothing to tear down.
  EXPECT_TRUE(engine_->requests().empty());
}

TEST_F(SandboxRunTest, ACancelledScriptKillsTheRunnerFirstAndTearsDown) {
  // The runner runs until it is stopped.
  auto [ctx, cancel] = Context::Background().WithCancel();
  Expected<int> status = 0;
  // RunScript blocks until the runner ends, and no outcome is queued here, so it needs a thread of
  // its own. `status` is written there and read only after the join.
  std::thread script([&, ctx = ctx] { status = sandbox_->RunScript(ctx, Run()); });
  // An open stream shows that the runner is up and its log is being followed. Cancelling earlier
  // would mix set-up calls into the list checked below.
  ASSERT_TRUE(engine_->WaitForOpenStreams(1, std::chrono::seconds(10)));
  const std::size_t before = engine_->requests().size();
  cancel.Cancel();
  script.join();
  // A cancelled run has no exit status to report, so it comes back as an error.
  EXPECT_FALSE(status.has_value());
  const std::string p = "/v1.45/containers/vorn-sbx-0a0b0c0d0e0f-";
  // The kill comes before the removals, and all of these requests still go out although the
  // script's own context is already cancelled.
  EXPECT_THAT(Calls(before),
              ElementsAre("POST " + p + "runner/kill", "DELETE " + p + "runner?force=true",
                          "DELETE " + p + "docker-filter?force=true",
                          "DELETE " + p + "egress-proxy?force=true",
                          "DELETE /v1.45/networks/vorn-sbx-0a0b0c0d0e0f-egress",
                          "DELETE /v1.45/networks/vorn-sbx-0a0b0c0d0e0f-agent"));
  EXPECT_TRUE(engine_->containers().empty());
  EXPECT_TRUE(engine_->networks().empty());
}

// Both helper containers are created before the first start, so when a start fails there are
// already containers, networks and volumes to deal with.
TEST_F(SandboxRunTest, AFailedStartStillTearsDownWhatWasMade) {
  engine_->AnswerWith(Endpoint::kContainerStart, 500, R"({"message":"no"})", 2);
  // The error names the step that failed and the call behind it.
  EXPECT_THAT(sandbox_->RunScript(Context::Background(), Run()),
              ErrorContains("start the sandbox: docker POST"));
  EXPECT_TRUE(engine_->containers().empty());
  EXPECT_TRUE(engine_->networks().empty());
}

TEST_F(SandboxRunTest, FailedRemovalsReturnInTheCleanupLoop) {
  // The runner's removal fails at the teardown and at the first pass, so the agent network it
  // is on cannot go either; the second pass removes both.
  engine_->ScriptRun(kRunner, {.exit_code = 0});
  // Used up by the first container removal, which is the runner's because teardown begins with it;
  // the two helper containers are then removed normally.
  engine_->AnswerWith(Endpoint::kContainerDelete, 500, R"({"message":"busy"})");
  // The script itself went well, so a failed removal does not turn its result into an error; it is
  // queued instead.
  ASSERT_THAT(sandbox_->RunScript(Context::Background(), Run()), IsOk());
  // The runner and the agent network. The egress network could go, as the runner is not on it.
  EXPECT_EQ(sandbox_->pendingRemovals(), 2u);
  EXPECT_EQ(engine_->containers().size(), 1u);
  EXPECT_EQ(engine_->networks().size(), 1u);

  FakeRequester api([](const Context&, const SeenRequest&) { return FakeResponse{.status = 200}; });
  Client client(api);
  clock::FakeClock clock;
  Worker worker(client, clock);
  std::ostringstream log;
  worker.Output = &log;
  auto [ctx, stop] = Context::Background().WithCancel();
  // The loop runs until its context is cancelled, so it gets a thread and is stopped and joined at
  // the end of the test.
  std::thread loop([&, ctx = ctx] { worker.cleanupLoop(ctx, *sandbox_); });
  // Lets one pause of the loop pass and waits until it pauses again.
  const auto pass = [&] {
    // The loop must already be waiting when the clock moves; an advance before its pause begins
    // would not wake it.
    ASSERT_TRUE(clock.AwaitWaiters(1));
    // The loop pauses again only after finishing a pass, so a higher count of sleeps means that
    // the pass is over and its results can be checked.
    const std::size_t slept = clock.sleeps().size();
    clock.Advance(kCleanupInterval);
    // Polls in real time with a bound: 1000 steps of 10 ms, about ten seconds, before the
    // assertion below fails.
    for (int i = 0; i < 1000 && clock.sleeps().size() == slept; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A failed ASSERT leaves just this lambda, which is why the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_GT(clock.sleeps().size(), slept);
    EXPECT_EQ(clock.sleeps().back(), kCleanupInterval);
  };
  // The first canned failure was spent at the teardown, so the first pass needs another.
  engine_->AnswerWith(Endpoint::kContainerDelete, 500, R"({"message":"busy"})");
  ASSERT_NO_FATAL_FAILURE(pass());
  // Exact times can be expected because the clock is fake. The network's id is made by the Engine
  // and so is read from it.
  EXPECT_EQ(log.str(),
            "22:13:50 Sandbox clean-up: remove sandbox container " + kRunner + ": 500: busy\n"
            "22:13:50 Sandbox clean-up: remove sandbox network vorn-sbx-0a0b0c0d0e0f-agent: 403: "
            "error while removing network: network vorn-sbx-0a0b0c0d0e0f-agent id " +
                engine_->networks()[0].id + " has active endpoints\n");
  // What fails in a pass goes back into the queue; nothing is dropped or added twice.
  EXPECT_EQ(sandbox_->pendingRemovals(), 2u);
  // No failure is queued now. The runner is removed first, which frees the network, so both go in
  // one pass.
  ASSERT_NO_FATAL_FAILURE(pass());
  EXPECT_EQ(sandbox_->pendingRemovals(), 0u);
  EXPECT_TRUE(engine_->containers().empty());
  EXPECT_TRUE(engine_->networks().empty());
  // A pass with nothing queued asks the Engine nothing.
  const std::size_t idle = engine_->requests().size();
  ASSERT_NO_FATAL_FAILURE(pass());
  EXPECT_EQ(engine_->requests().size(), idle);
  stop.Cancel();
  // The thread uses the worker, clock and log declared above, so it must end before they go out of
  // scope.
  loop.join();
}

TEST_F(SandboxRunTest, StaleRemovalTakesOnlyTheOwnersLeftovers) {
  // Both kinds of leftover carry "vorn.untrusted", so the tests below differ only in the owner
  // label's key and value.
  const auto labelled = [](std::string key, std::string owner) {
    return std::map<std::string, std::string>{{std::move(key), std::move(owner)},
                                              {"vorn.untrusted", "1"}};
  };
  // The fake Engine takes a network's labels inside its inspect JSON, while containers and volumes
  // take the map itself.
  const auto network_labels = [&](std::string key, std::string owner) {
    return json::Value(json::Object{{"Labels", json::Value::FromMap(labelled(key, owner))}});
  };
  // A leftover that is still running has to go just like the stopped one after it.
  ASSERT_THAT(engine_->PutContainer({.name = "ours-running", .image = std::string(kHelper),
                                     .labels = labelled("vorn.sandbox.owner", "owner-1"),
                                     .state = {.status = ContainerStatus::kRunning}}),
              IsOk());
  ASSERT_THAT(engine_->PutContainer({.name = "ours-stopped", .image = std::string(kHelper),
                                     .labels = labelled("vorn.sandbox.owner", "owner-1"),
                                     .state = {.status = ContainerStatus::kExited}}),
              IsOk());
  ASSERT_THAT(engine_->PutContainer({.name = "theirs", .image = std::string(kHelper),
                                     .labels = labelled("vorn.sandbox.owner", "owner-2")}),
              IsOk());
  // The right owner under another key: the sandbox's own removal must pass it by.
  ASSERT_THAT(engine_->PutContainer({.name = "audit", .image = std::string(kHelper),
                                     .labels = labelled("vorn.audit.owner", "owner-1")}),
              IsOk());
  engine_->AddNetwork({.name = "ours-net", .inspect = network_labels("vorn.sandbox.owner", "owner-1")});
  engine_->AddNetwork({.name = "their-net", .inspect = network_labels("vorn.sandbox.owner", "owner-2")});
  engine_->AddNetwork({.name = "audit-net", .inspect = network_labels("vorn.audit.owner", "owner-1")});
  engine_->AddVolume({.name = "ours-vol", .labels = labelled("vorn.sandbox.owner", "owner-1")});
  engine_->AddVolume({.name = "their-vol", .labels = labelled("vorn.sandbox.owner", "owner-2")});
  engine_->AddVolume({.name = "audit-vol", .labels = labelled("vorn.audit.owner", "owner-1")});

  ASSERT_THAT(sandbox_->RemoveStale(Context::Background()), IsOk());
  // Reads the Engine afresh on each call and sorts, so the comparisons do not depend on the order
  // in which it lists things.
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& c : engine_->containers()) out.push_back("container " + c.name);
    for (const auto& n : engine_->networks()) out.push_back("network " + n.name);
    for (const auto& v : engine_->volumes()) out.push_back("volume " + v.name);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Ten things were put in and four go: two containers, a network and a volume with both the
  // sandbox key and "owner-1". A match on the key or the owner alone is not enough.
  EXPECT_THAT(names(), ElementsAre("container audit", "container theirs", "network audit-net",
                                   "network their-net", "volume audit-vol", "volume their-vol"));
  // The audit's removal takes its containers and networks but leaves "audit-vol", unlike the
  // sandbox's, which takes volumes too.
  ASSERT_THAT(sandbox_->removeAuditStale(Context::Background()), IsOk());
  EXPECT_THAT(names(), ElementsAre("container theirs", "network their-net", "volume audit-vol",
                                   "volume their-vol"));

  // A removal the Engine refuses is the result, and the others are still tried.
  ASSERT_THAT(engine_->PutContainer({.name = "again", .image = std::string(kHelper),
                                     .labels = labelled("vorn.sandbox.owner", "owner-1")}),
              IsOk());
  // Meets the removal of "again", the one container left with our label.
  engine_->AnswerWith(Endpoint::kContainerDelete, 500, R"({"message":"stuck"})");
  engine_->AddVolume({.name = "ours-vol-2", .labels = labelled("vorn.sandbox.owner", "owner-1")});
  EXPECT_THAT(sandbox_->RemoveStale(Context::Background()),
              ErrorContains("remove sandbox container"));
  // The volume is gone although the container before it failed, so the first error is reported
  // without ending the work.
  EXPECT_THAT(names(), Not(::testing::Contains("volume ours-vol-2")));
}

// Removal is judged twice, by the helper's exit status and by whether the tree is gone, and either
// one can make it fail.
TEST_F(SandboxRunTest, DirectoriesAreRemovedByARootHelperAndMustBeGone) {
  const std::string tree = tmp_.path() + "/plans/run-1";
  std::filesystem::create_directories(tree + "/sub");
  // The helper reports success here, which by itself must not be believed.
  engine_->ScriptRun("vorn-sbx-0a0b0c0d0e0f-remove", {.exit_code = 0});
  // The fake Engine runs no program: the tree stays, and that is a failure.
  EXPECT_THAT(sandbox_->RemoveDirectory(Context::Background(), tree),
              ErrorContains("remove " + tree + " in the sandbox: the tree is still there"));
  const RecordedRequest create = engine_->requests()[0];
  EXPECT_EQ(create.target, "/v1.45/containers/create?name=vorn-sbx-0a0b0c0d0e0f-remove");
  Expected<json::Value> body = json::Parse(create.body);
  ASSERT_THAT(body, IsOk());
  EXPECT_EQ(json::WriteCompact(*body->Find("User")), R"("0")");
  // The tree's parent is mounted at /parent and the last part of the path is removed there,
  // because a container cannot remove its own mount point. "--" keeps a name that starts with a
  // dash from being read as an option.
  EXPECT_EQ(json::WriteCompact(*body->Find("Cmd")), R"(["-rf","--","/parent/run-1"])");
  EXPECT_EQ(json::WriteCompact(*body->Find("HostConfig")->Find("Mounts")),
            R"([{"Type":"bind","Source":")" + tmp_.path() +
                R"(/plans","Target":"/parent","ReadOnly":false}])");
  // Deleting files needs no network, so the helper gets none.
  EXPECT_EQ(json::WriteCompact(*body->Find("HostConfig")->Find("NetworkMode")), R"("none")");
  EXPECT_TRUE(engine_->containers().empty());

  // The test does the helper's work itself, so the same call now finds the tree gone and succeeds.
  std::filesystem::remove_all(tree);
  EXPECT_THAT(sandbox_->RemoveDirectory(Context::Background(), tree), IsOk());
  // The tree is still absent, yet a failing helper is an error all the same.
  engine_->ScriptRun("vorn-sbx-0a0b0c0d0e0f-remove", {.exit_code = 1});
  EXPECT_THAT(sandbox_->RemoveDirectory(Context::Background(), tree),
              ErrorContains("in the sandbox: exit status 1"));
  // The root has no parent to mount and no last part to name, so it is refused.
  EXPECT_THAT(sandbox_->RemoveDirectory(Context::Background(), "/"),
              ErrorContains("needs an absolute directory"));
  EXPECT_TRUE(engine_->containers().empty());
}

}  // namespace
}  // namespace vorn::aiworker
