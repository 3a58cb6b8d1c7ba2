/*
 * Runs the sandbox's preflight checks against a fake Engine: the Docker API version, the helper
 * image, the runner binary, and the browser and audit images. Each test queues canned answers or
 * container outcomes, calls a check, then compares its error and the requests the Engine recorded.
 * Preflight containers are named after the owner, so their outcomes can be queued before they
 * exist. A Sandbox keeps the result of its Check, so the tests build a new one for each case and
 * reuse one just to show that it is kept.
 */
#include "scripts/sservices/aiworker/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/fs/confined_file_system.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using ::testing::HasSubstr;
using orchestrator::testing::Endpoint;
using orchestrator::testing::FakeEngine;
using orchestrator::testing::LogChunk;
using orchestrator::testing::RecordedRequest;
using vorn::testing::ErrorContains;
using vorn::testing::HasError;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

// Registered with the Engine in SetUp, so Check has to pull an image only where a test names a
// different one.
constexpr std::string_view kHelper =
    "docker.io/library/docker@sha256:1111111111111111111111111111111111111111111111111111111111111111";
// The text it prints is also the line the check looks for. The fake Engine does not run it, so
// tests queue that output themselves.
constexpr std::string_view kScript = "console.log('Chromium sandbox ready')";

// Holds the Engine and the services a Sandbox needs, but no Sandbox, because most tests want
// several with different settings.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = FakeEngine::Start(tmp_.path() + "/docker.sock");
    ASSERT_THAT(engine, IsOk());
    engine_ = std::move(*engine);
    auto http = net::NewCurlHttpClient({});
    ASSERT_THAT(http, IsOk());
    http_ = std::move(*http);
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    std::ofstream(tmp_.path() + "/vorn") << "binary";
    // The plain literals are wrapped because a braced list in a range-for needs elements of one
    // type.
    for (const std::string_view image : {kHelper, std::string_view("browser:1"),
                                         std::string_view("scanner:1")}) {
      engine_->AddImage({.name = std::string(image)});
    }
  }

  // The result refers to the fixture's client and disk, so it must not outlive the test. Fields
  // can still be changed before the first check.
  std::unique_ptr<Sandbox> Make() {
    auto sandbox = std::make_unique<Sandbox>(*http_, *disk_);
    sandbox->Binary = tmp_.path() + "/vorn";
    sandbox->Socket = engine_->socket_path();
    sandbox->Owner = "owner-1";
    sandbox->HelperImage = std::string(kHelper);
    return sandbox;
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : engine_->requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // The limits are picked to be recognisable in the container's settings after conversion to
  // nanoseconds of CPU and bytes.
  BrowserConfig Browser() const {
    BrowserConfig browser{.Enabled = true, .Image = "browser:1", .CPUs = 1.5, .MemoryMiB = 1024,
                          .Pids = 128, .ShmMiB = 128};
    // Shows that the settings are acceptable as such, so a later failure comes from the check and
    // not from the config.
    EXPECT_THAT(browser.Validate(), IsOk());
    return browser;
  }

  // Declared first and so destroyed last, after the Engine whose socket lies in it.
  ScopedTempDir tmp_{"sandbox"};
  std::unique_ptr<FakeEngine> engine_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<fs::FileSystem> disk_;
};

TEST_F(SandboxTest, CheckNeedsANewEnoughEngine) {
  // One below the minimum. A canned answer serves a single request; the last check in this test
  // gets the Engine's real version again.
  engine_->AnswerWith(Endpoint::kVersion, 200, R"({"ApiVersion":"1.44"})");
  EXPECT_THAT(Make()->Check(Context::Background()),
              ErrorContains("Docker API version 1.44 is older than 1.45; update Docker"));
  // Compared as numbers: 1.100 is newer than 1.45.
  engine_->AnswerWith(Endpoint::kVersion, 200, R"({"ApiVersion":"1.100"})");
  EXPECT_THAT(Make()->Check(Context::Background()), IsOk());
  // Equal to the minimum is enough.
  EXPECT_THAT(Make()->Check(Context::Background()), IsOk());  // the engine's own 1.45
}

// Covers both results of a check that a Sandbox remembers, success and failure, and two ways in
// which a pull can fail after a 200 answer.
TEST_F(SandboxTest, CheckPullsAMissingHelperImageAndIsDoneOnce) {
  // Another digest than kHelper's, so the Engine does not have it.
  const std::string missing =
      "docker.io/library/docker@sha256:2222222222222222222222222222222222222222222222222222222222222222";
  std::unique_ptr<Sandbox> sandbox = Make();
  sandbox->HelperImage = missing;
  ASSERT_THAT(sandbox->Check(Context::Background()), IsOk());
  const std::vector<std::string> calls = Calls();
  // The version, the look for the image, then the pull. In the path the image name stands as it
  // is; in the pull's query its slashes are written %2F.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "GET /version");
  EXPECT_EQ(calls[1], "GET /v1.45/images/" + missing + "/json");
  EXPECT_THAT(calls[2], HasSubstr("POST /v1.45/images/create?fromImage=docker.io%2Flibrary%2F"));
  // The engine has it now; a second check asks nothing.
  ASSERT_THAT(sandbox->Check(Context::Background()), IsOk());
  EXPECT_EQ(engine_->requests().size(), 3u);

  // A pull whose stream ends with an error line fails, and the failure is kept.
  std::unique_ptr<Sandbox> failing = Make();
  // The image above has been pulled by now, so a new name is needed to force another pull.
  failing->HelperImage = missing + "x";
  // The Engine answers 200 before the pull is done, so the failure shows only in a later line of
  // the stream and not in the HTTP status.
  engine_->AnswerWith(Endpoint::kImagePull, 200,
                      "{\"status\":\"Pulling\"}\n{\"error\":\"manifest unknown\"}\n");
  EXPECT_THAT(failing->Check(Context::Background()), ErrorContains("manifest unknown"));
  const std::size_t seen = engine_->requests().size();
  EXPECT_THAT(failing->Check(Context::Background()), ErrorContains("manifest unknown"));
  // The second check repeats the stored error without asking the Engine; trying again takes a new
  // Sandbox.
  EXPECT_EQ(engine_->requests().size(), seen);

  // A stream that ends inside a progress object is no finished pull either.
  std::unique_ptr<Sandbox> cut = Make();
  cut->HelperImage = missing + "y";
  engine_->AnswerWith(Endpoint::kImagePull, 200, "{\"status\":\"Pulling\"}\n{\"status\":");
  // There is no error line here, just JSON that breaks off, and that must not count as a finished
  // pull.
  const Status checked = cut->Check(Context::Background());
  EXPECT_THAT(checked, ErrorContains("pull the sandbox helper image " + missing + "y: "));
  EXPECT_THAT(checked, HasError(ErrorCode::kFailedPrecondition));
}

TEST_F(SandboxTest, CheckNeedsARegularRunnerBinary) {
  std::unique_ptr<Sandbox> sandbox = Make();
  // The directory exists, so a check for existence alone would let it pass.
  sandbox->Binary = tmp_.path();
  EXPECT_THAT(sandbox->Check(Context::Background()),
              ErrorContains("runner binary " + tmp_.path() + " is not a regular file"));
  std::unique_ptr<Sandbox> missing = Make();
  missing->Binary = tmp_.path() + "/none";
  EXPECT_THAT(missing->Check(Context::Background()), ErrorContains("no such file"));
}

// A default config has the browser off; the check then succeeds without looking at the image or
// making a container.
TEST_F(SandboxTest, DisabledBrowserAsksNothing) {
  EXPECT_THAT(Make()->checkChromiumImage(Context::Background(), kScript, BrowserConfig{}), IsOk());
  EXPECT_TRUE(engine_->requests().empty());
}

TEST_F(SandboxTest, BrowserCheckRunsALockedDownContainer) {
  engine_->ScriptRun("vorn-preflight-browser-owner-1",
                     {.log = {LogChunk{.text = "Chromium sandbox ready\n"}}, .exit_code = 0});
  ASSERT_THAT(Make()->checkChromiumImage(Context::Background(), kScript, Browser()), IsOk());
  // Stays empty if no creation was seen, which the assertion after the loop turns into a clear
  // failure.
  std::optional<json::Value> create;
  for (const RecordedRequest& r : engine_->requests()) {
    if (r.target.starts_with("/v1.45/containers/create")) {
      EXPECT_EQ(r.target, "/v1.45/containers/create?name=vorn-preflight-browser-owner-1");
      auto parsed = json::Parse(r.body);
      ASSERT_THAT(parsed, IsOk());
      create = *parsed;
    }
  }
  ASSERT_TRUE(create.has_value());
  // The whole body is compared, so a limit that is dropped or added shows up. From the config, 1.5
  // CPUs become 1500000000, 1024 MiB become 1073741824 bytes and 128 MiB of shared memory
  // 134217728. The size of /tmp, 268435456 bytes or 256 MiB, is not among the config's fields.
  EXPECT_EQ(json::WriteCompact(*create),
            R"j({"Image":"browser:1","Cmd":["node","-e","console.log('Chromium sandbox ready')"],)j"
            R"("HostConfig":{"NetworkMode":"none","CapDrop":["ALL"],)"
            R"("SecurityOpt":["no-new-privileges"],"ReadonlyRootfs":true,)"
            R"("Tmpfs":{"/tmp":"rw,nosuid,nodev,size=268435456"},"NanoCpus":1500000000,)"
            R"("Memory":1073741824,"PidsLimit":128,"ShmSize":134217728},)"
            R"("Labels":{"vorn.sandbox.owner":"owner-1","vorn.untrusted":"1"},)"
            R"("NetworkDisabled":true})");
  // The container is gone.
  EXPECT_FALSE(engine_->FindContainer("vorn-preflight-browser-owner-1").has_value());
  // Removal is the last thing asked of the Engine, and it is forced.
  EXPECT_EQ(Calls().back(), "DELETE /v1.45/containers/vorn-preflight-browser-owner-1?force=true");
}

TEST_F(SandboxTest, BrowserCheckFailsWithoutTheReadyLine) {
  // Success needs both the ready line and exit status 0. The first case has neither, the second
  // exits with 0 but lacks the line, and the third prints the line but exits with 1.
  const struct {
    std::string output;
    int exit_code;
  } cases[] = {{"Error: Failed to launch the browser process\n", 1},
               {"something else\n", 0},
               {"Chromium sandbox ready\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // The container's name is the same in each round, so a round depends on the one before having
    // removed its container.
    engine_->ScriptRun("vorn-preflight-browser-owner-1",
                       {.log = {LogChunk{.text = c.output}}, .exit_code = c.exit_code});
    const Status checked = Make()->checkChromiumImage(Context::Background(), kScript, Browser());
    // The second case therefore reports "exit status 0" as a failure, since it is the line that is
    // missing.
    EXPECT_THAT(checked, ErrorContains("browser preflight: exit status " +
                                       std::to_string(c.exit_code)));
    EXPECT_THAT(checked, ErrorContains("; verify the image and unprivileged user namespaces on "
                                       "the Docker host"));
    EXPECT_FALSE(engine_->FindContainer("vorn-preflight-browser-owner-1").has_value());
  }
  // A missing image fails the same way, and leaves nothing.
  BrowserConfig browser = Browser();
  // The image is registered, so the missing one is played by a 404 to the creation; the Engine's
  // own message must reach the caller.
  engine_->AnswerWith(Endpoint::kContainerCreate, 404, R"({"message":"No such image: browser:1"})");
  EXPECT_THAT(Make()->checkChromiumImage(Context::Background(), kScript, browser),
              ErrorContains("No such image: browser:1"));
}

// Two containers run in turn: the helper image with the runner binary, which must print the
// protocol's name, then the scanner image with the browser script.
TEST_F(SandboxTest, AuditCheckNeedsTheProtocolAndTheScannersBrowser) {
  engine_->ScriptRun("vorn-preflight-audit-owner-1",
                     {.log = {LogChunk{.text = "vorn-audit-proxy-v1\n"}}, .exit_code = 0});
  engine_->ScriptRun("vorn-preflight-browser-owner-1",
                     {.log = {LogChunk{.text = "Chromium sandbox ready\n"}}, .exit_code = 0});
  ASSERT_THAT(Make()->CheckAudit(Context::Background(), "scanner:1", kScript), IsOk());
  std::vector<std::string> images;
  for (const RecordedRequest& r : engine_->requests()) {
    if (!r.target.starts_with("/v1.45/containers/create")) continue;
    auto body = json::Parse(r.body);
    ASSERT_THAT(body, IsOk());
    images.push_back(std::string(*body->Find("Image")->IfString()));
    // True right after the first creation, which is the audit's. It mounts the configured binary
    // read-only and runs it from there.
    if (images.size() == 1) {
      EXPECT_THAT(r.body, HasSubstr(R"("Mounts":[{"Type":"bind","Source":")" + tmp_.path() +
                                    R"(/vorn","Target":"/vorn","ReadOnly":true}])"));
      EXPECT_THAT(r.body, HasSubstr(R"("Cmd":["worker:ai:egress","--audit-check"])"));
    }
  }
  // The order counts: the browser is tried in the scanner image, after the protocol check.
  EXPECT_THAT(images, ::testing::ElementsAre(std::string(kHelper), "scanner:1"));

  engine_->ScriptRun("vorn-preflight-audit-owner-1",
                     {.log = {LogChunk{.text = "unknown command\n"}}, .exit_code = 2});
  // The output is put in the message without its line break. The error names the audit preflight,
  // so the check stops at the first container and no browser outcome is queued for it.
  EXPECT_THAT(Make()->CheckAudit(Context::Background(), "scanner:1", kScript),
              ErrorContains("audit preflight: the runner binary does not speak "
                            "vorn-audit-proxy-v1 (exit status 2: unknown command)"));
}

}  // namespace
}  // namespace vorn::aiworker
