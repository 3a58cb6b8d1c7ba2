/*
 * Wires a DockerGateway to an on-disk journal and a fake Engine, anew for each test, so that a
 * test can compare what the gateway answers, what it records and what it asks of the Engine. SetUp
 * builds the parts in order of dependency and leaves gateway_ ready for direct calls. Tests that
 * need the socket path call Serve first, which fills listener_ and client_; until then both are
 * null. StatusOf reads the journal's side and Targets the Engine's.
 */
#pragma once
// What the gateway's engine tests share: a gateway over the real disk below a fresh temporary
// directory, its journal, a fake Engine holding the runtime image, and the gateway served on
// a socket of its own with a client of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/net/listener.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator::gateway_testing {

using testing::FakeEngine;
using testing::RecordedRequest;
using ::vorn::testing::ScopedTempDir;
namespace stdfs = std::filesystem;

// The same string must stand in the Engine's images, the policy's Images and the release's
// "runtime" entry for a start to get through.
inline const std::string kImage =
    "registry.example/shop/runtime:1.4@sha256:"
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Serves both as the release's Bundle and as the name of its directory below the snapshot root.
inline const std::string kDigest(64, 'd');
inline const std::string kToken(32, 'g');

class GatewayEngineTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Rooted at "/" so that the absolute paths of the temporary directory can be used as they are.
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_TRUE(disk.has_value());
    disk_ = std::move(*disk);
    Expected<std::unique_ptr<FakeEngine>> engine = FakeEngine::Start(tmp_.path() + "/docker.sock");
    ASSERT_TRUE(engine.has_value()) << engine.error().message();
    engine_ = std::move(*engine);
    engine_->AddImage({.name = kImage});
    Expected<std::unique_ptr<net::HttpClient>> http = net::NewCurlHttpClient({});
    ASSERT_TRUE(http.has_value());
    http_ = std::move(*http);
    stdfs::create_directories(tmp_.path() + "/snapshots/" + kDigest);
    // Also creates "state", the parent of the journal opened below.
    stdfs::create_directories(tmp_.path() + "/state/profile");
    const Binding binding{.Project = "shop", .Target = "production", .Stages = {"prod"},
                          .Branches = {"main"}};
    Expected<std::unique_ptr<Journal>> journal =
        Journal::Open(*disk_, tmp_.path() + "/state/journal", binding);
    ASSERT_TRUE(journal.has_value());
    journal_ = std::move(*journal);
    gateway_ = std::make_shared<DockerGateway>(*disk_, *http_, clock_, log_);
    // A borrowed pointer: journal_ has to outlive the gateway's use of it.
    gateway_->Journal = journal_.get();
    gateway_->Socket = engine_->socket_path();
    gateway_->Token = kToken;
    dockerfilter::InfrastructurePolicy& policy = gateway_->Policy;
    policy.Project = "shop";
    policy.Target = "production";
    policy.Stages = {"prod"};
    policy.Images = {kImage};
    policy.Network = "vorn-infra";
    policy.SnapshotRoot = tmp_.path() + "/snapshots";
    policy.Mounts = {{.Source = tmp_.path() + "/state/profile", .Target = "/etc/vorn/profile",
                      .ReadOnly = true}};
    // These names must match the scripts in the manifest of TheRelease.
    policy.Scripts = {"deploy.vorn", "rollback.vorn"};
  }

  Release TheRelease() const {
    Release release = journal_testing::MakeRelease("r1");
    release.Bundle = kDigest;
    release.Images = {{"runtime", kImage}};
    release.Manifest.text = R"({"scripts":{"deploy":"deploy.vorn","rollback":"rollback.vorn"}})";
    return release;
  }

  static Operation Deploy(std::string_view id) {
    // The release "r1" is the one TheRelease makes; another id is refused as a release mismatch.
    return Operation{.ID = std::string(id), .Release = "r1", .Kind = "deploy"};
  }

  std::string StatusOf(std::string_view id) const {
    for (const Operation& o : journal_->Snapshot().Operations) {
      if (o.ID == id) return o.Status;
    }
    // Empty means no record at all, which tests use to show that a refusal left no trace.
    return "";
  }

  // The gateway served on a socket of its own, and a client of it.
  void Serve() {
    const std::string socket = tmp_.path() + "/gw.sock";
    Expected<std::unique_ptr<net::Listener>> listener =
        net::Listener::Start(gateway_, net::ListenerOptions{.unix_socket_path = socket});
    // A failed ASSERT only leaves this method, so callers wrap Serve in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(listener.has_value());
    listener_ = std::move(*listener);
    client_ = std::make_unique<GatewayClient>(*http_);
    client_->Socket = socket;
    client_->Token = kToken;
  }

  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    // Keeps the order of the requests, so an index here also fits engine_->requests().
    for (const RecordedRequest& r : engine_->requests()) targets.push_back(r.method + " " + r.target);
    return targets;
  }

  // Members are destroyed in reverse order: client and listener go first, then the gateway, then
  // the journal, Engine and disk it works with, and the directory last.
  ScopedTempDir tmp_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  std::unique_ptr<FakeEngine> engine_;
  std::unique_ptr<net::HttpClient> http_;
  clock::FakeClock clock_;
  std::ostringstream log_;
  std::unique_ptr<Journal> journal_;
  std::shared_ptr<DockerGateway> gateway_;
  std::unique_ptr<net::Listener> listener_;
  std::unique_ptr<GatewayClient> client_;
};

}  // namespace vorn::orchestrator::gateway_testing
