#pragma once
// What the tests of the gateway's cleanup and confirmed reconciliation share: a gateway with
// execution and version roots on a fresh temporary directory, its journal, the fake Engine,
// and the steps that put an execution into a given state.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator::gateway_testing {

using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

inline const std::string kImage =
    "registry.example/shop/runtime:1.4@sha256:"
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

/// A gateway of project "shop", target "production", whose journal, execution root ("runs")
/// and version root ("versions") live in a temporary directory, against a fake Engine. The
/// gateway's clock stands an hour after journal_testing::At(0), the time of every transition
/// the helpers make. Open it once (ASSERT_NO_FATAL_FAILURE), before anything else.
class GatewayExecution {
 public:
  void Open() {
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_TRUE(disk.has_value());
    disk_ = std::move(*disk);
    Expected<std::unique_ptr<testing::FakeEngine>> engine =
        testing::FakeEngine::Start(tmp_.path() + "/docker.sock");
    ASSERT_TRUE(engine.has_value()) << engine.error().message();
    engine_ = std::move(*engine);
    engine_->AddImage({.name = kImage});
    Expected<std::unique_ptr<net::HttpClient>> http = net::NewCurlHttpClient({});
    ASSERT_TRUE(http.has_value());
    http_ = std::move(*http);
    for (const char* dir : {"runs", "versions/releases", "state"}) {
      stdfs::create_directories(tmp_.path() + "/" + dir);
    }
    stdfs::permissions(tmp_.path() + "/state", stdfs::perms::owner_all);
    Expected<std::unique_ptr<Journal>> journal =
        Journal::Open(*disk_, tmp_.path() + "/state/journal",
                      Binding{.Project = "shop", .Target = "production", .Stages = {"prod"},
                              .Branches = {"main"}});
    ASSERT_TRUE(journal.has_value()) << journal.error().message();
    journal_ = std::move(*journal);
    gateway_ = std::make_shared<DockerGateway>(*disk_, *http_, clock_, log_);
    gateway_->Journal = journal_.get();
    gateway_->Socket = engine_->socket_path();
    gateway_->Token = std::string(32, 'g');
    dockerfilter::InfrastructurePolicy& policy = gateway_->Policy;
    policy.Project = "shop";
    policy.Target = "production";
    policy.Stages = {"prod"};
    policy.Images = {kImage};
    policy.Network = "vorn-infra";
    policy.SnapshotRoot = tmp_.path() + "/snapshots";
    policy.ExecutionRoot = tmp_.path() + "/runs";
    policy.VersionRoot = tmp_.path() + "/versions";
  }

  /// The absolute path of `rel` below the temporary directory.
  std::string Path(std::string_view rel) const { return tmp_.path() + "/" + std::string(rel); }

  /// A container of this gateway's executions (project and target labels, the approved
  /// image) in `status`; its id.
  std::string ExecutionContainer(std::string_view name, testing::ContainerStatus status,
                                 std::string_view project = "shop") {
    testing::FakeContainer container{
        .name = std::string(name),
        .image = kImage,
        .labels = {{"vorn.infrastructure", std::string(project)},
                   {"vorn.infrastructure.target", "production"}},
        .state = {.status = status}};
    EXPECT_THAT(engine_->PutContainer(container), IsOk());
    const std::optional<testing::FakeContainer> made = engine_->FindContainer(name);
    return made ? made->id : "";
  }

  /// Records deploy `id` of release `release` (made with journal_testing::MakeRelease) and
  /// takes it to `status`: "queued", "starting", "running" (with `container`), "unknown",
  /// "succeeded" or "failed" (started with `container` when it is not empty).
  void Record(std::string_view id, std::string_view release, std::string_view status,
              std::string_view container = "") {
    const gosem::Time at = journal_testing::At(0);
    ASSERT_THAT(journal_->Enqueue(id, kDeploy, journal_testing::MakeRelease(release), at), IsOk());
    if (status == kQueued) return;
    const Expected<std::optional<Operation>> claimed = journal_->Claim(at);
    ASSERT_TRUE(claimed.has_value() && claimed->has_value() && (*claimed)->ID == id);
    if (status == kStarting) return;
    if (!container.empty()) {
      ASSERT_THAT(journal_->Started(id, container, at), IsOk());
    }
    if (status == kRunning) return;
    ASSERT_THAT(journal_->Finish(id, status, status != kUnknown, at), IsOk());
  }

  /// The journal's record of `id`; an empty one when there is none.
  Operation Find(std::string_view id) const {
    for (const Operation& o : journal_->Snapshot().Operations) {
      if (o.ID == id) return o;
    }
    return Operation{};
  }

  /// Writes `text` to `rel` below the temporary directory, making its directories.
  void Write(std::string_view rel, std::string_view text) const {
    const stdfs::path path = Path(rel);
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  /// The content of `rel` below the temporary directory; "" when it cannot be read.
  std::string Read(std::string_view rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool Exists(std::string_view rel) const {
    return stdfs::exists(stdfs::symlink_status(Path(rel)));
  }

  /// "METHOD target" of every Engine request so far.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const testing::RecordedRequest& r : engine_->requests()) {
      targets.push_back(r.method + " " + r.target);
    }
    return targets;
  }

  /// Whether some Engine request so far was "METHOD target".
  bool Asked(std::string_view method, std::string_view target) const {
    const std::string want = std::string(method) + " " + std::string(target);
    for (const std::string& t : Targets()) {
      if (t == want) return true;
    }
    return false;
  }

  ::vorn::testing::ScopedTempDir tmp_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  std::unique_ptr<testing::FakeEngine> engine_;
  std::unique_ptr<net::HttpClient> http_;
  clock::FakeClock clock_{
      std::chrono::system_clock::time_point(std::chrono::seconds(1'796'083'200 + 3600))};
  std::ostringstream log_;
  std::unique_ptr<Journal> journal_;
  std::shared_ptr<DockerGateway> gateway_;
};

/// One GatewayExecution for the whole test.
class GatewayExecutionTest : public ::testing::Test, public GatewayExecution {
 public:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open()); }
};

}  // namespace vorn::orchestrator::gateway_testing
