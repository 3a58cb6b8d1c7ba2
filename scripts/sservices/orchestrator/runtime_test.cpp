#include "scripts/sservices/orchestrator/runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/net/testing/fake_https_server.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "scripts/sservices/orchestrator/snapshot.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes its allocator hands out (GCC ships no header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vorn::orchestrator {
namespace {

using journal_testing::MakeRelease;
using journal_testing::OperationPayload;
using journal_testing::PreparationKeys;
using journal_testing::ProjectBinding;
using journal_testing::Signed;
using ::testing::ElementsAre;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::FileMode;
using ::vorn::testing::IsOk;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;
using ::vorn::testing::WriteFile;
namespace stdfs = std::filesystem;
using std::chrono::minutes;

// A control plane in the test: polls answered in turn (the last one again and again),
// bundles and keys from tables, every sync recorded and acknowledged by `acknowledge`.
class FakeControl : public ControlPlane, public PollState, public ExecutionKeys {
 public:
  Expected<std::vector<Delivery>> Poll(const Context&) override {
    ++polls_made;
    if (polls.empty()) return std::vector<Delivery>{};
    Expected<std::vector<Delivery>> reply = polls.front();
    if (polls.size() > 1) polls.erase(polls.begin());
    if (reply && next_cancelled) cancelled_ = *next_cancelled;
    return reply;
  }
  Status Bundle(const Context&, std::string_view digest, const BundleSink& sink) override {
    ++bundle_calls;
    const auto bundle = bundles.find(std::string(digest));
    if (bundle == bundles.end()) return Fail("orchestrator HTTPS status 404");
    return sink(bundle->second);
  }
  Expected<uint64_t> Sync(const Context&, const State& state) override {
    synced.push_back(state);
    cleanup_flags.push_back(cleanup_);
    if (acknowledge) return acknowledge(state);
    return state.Sequence;
  }
  Expected<std::string> Secret(const Context&, std::string_view release_id) override {
    return secrets.at(std::string(release_id));
  }
  const std::vector<std::string>& cancelled() const override { return cancelled_; }
  void set_cleanup_complete(bool complete) override { cleanup_ = complete; }

  std::vector<Expected<std::vector<Delivery>>> polls;
  std::optional<std::vector<std::string>> next_cancelled;  // what the next good poll lists
  std::map<std::string, std::string> bundles;
  std::map<std::string, std::string> secrets;
  std::function<Expected<uint64_t>(const State&)> acknowledge;
  std::vector<State> synced;
  std::vector<bool> cleanup_flags;
  std::atomic<int> polls_made = 0;
  int bundle_calls = 0;

 private:
  std::vector<std::string> cancelled_;
  bool cleanup_ = false;
};

// A control plane that hands out no keys.
class KeylessControl final : public ControlPlane {
 public:
  explicit KeylessControl(FakeControl& inner) : inner_(inner) {}
  Expected<std::vector<Delivery>> Poll(const Context& ctx) override { return inner_.Poll(ctx); }
  Status Bundle(const Context& ctx, std::string_view digest, const BundleSink& sink) override {
    return inner_.Bundle(ctx, digest, sink);
  }
  Expected<uint64_t> Sync(const Context& ctx, const State& state) override {
    return inner_.Sync(ctx, state);
  }

 private:
  FakeControl& inner_;
};

// The gateway in the test: containers by operation id, starts answered in turn.
class FakeExecutor : public Executor, public Pruner {
 public:
  Expected<ContainerState> Inspect(const Context&, const Operation& operation) override {
    const auto state = states.find(operation.ID);
    if (state == states.end()) return ContainerState{};
    return state->second;
  }
  Expected<std::string> Start(const Context&, const Operation& operation,
                              const Release& release) override {
    started.push_back(operation.ID + "/" + release.ID);
    Expected<std::string> answer = std::string("c-") + operation.ID;
    if (!starts.empty()) {
      answer = starts.front();
      starts.erase(starts.begin());
    }
    if (answer) states[operation.ID] = ContainerState{.Exists = true, .ID = *answer};
    return answer;
  }
  Status Stop(const Context&, const Operation& operation) override {
    stopped.push_back(operation.ID);
    return Ok();
  }
  Status Prune(const Context&, std::span<const std::string> ids) override {
    pruned.emplace_back(ids.begin(), ids.end());
    if (prune_error) return Fail(*prune_error);
    return Ok();
  }

  std::map<std::string, Expected<ContainerState>> states;
  std::vector<Expected<std::string>> starts;
  std::vector<std::string> started;
  std::vector<std::string> stopped;
  std::vector<std::vector<std::string>> pruned;
  std::optional<Error> prune_error;
};

class RuntimeTest : public ::testing::Test {
 public:
  void SetUp() override {
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_TRUE(disk.has_value());
    disk_ = std::move(*disk);
    Expected<std::unique_ptr<Journal>> journal =
        Journal::Open(*disk_, tmp_.path() + "/journal", ProjectBinding());
    ASSERT_TRUE(journal.has_value()) << journal.error().message();
    journal_ = std::move(*journal);
    runtime_ = std::make_unique<Runtime>(*disk_, clock_);
    runtime_->Journal = journal_.get();
    runtime_->Executor = &executor_;
    runtime_->Control = &control_;
    runtime_->PreparationKey = PreparationKeys().public_key;
    runtime_->Cache = tmp_.path() + "/cache";
    runtime_->Snapshots = tmp_.path() + "/snapshots";
    runtime_->Keys = tmp_.path() + "/keys";
  }

  // A release whose snapshot archive (with `manifest` and the release's own schedule as its
  // metadata) the control plane serves under its digest, and whose key it hands out.
  Release Published(std::string_view id, std::string_view manifest = "{}",
                    std::string_view secret = "s1") {
    Release release = MakeRelease(id);
    release.Manifest.text = std::string(manifest);
    release.SecretVersion = std::string(secret);
    const std::string checkout = tmp_.path() + "/checkout-" + std::string(id);
    WriteFile(checkout + "/.vorn-infra/manifest.json", manifest);
    WriteFile(checkout + "/.vorn-infra/schedule.json",
              json::WriteCompact(*scheduler::DefinitionJson().TryWrite(release.Schedule)));
    WriteFile(checkout + "/.vorn-infra/bundle.vornenc", "VORNENC1 " + std::string(id));
    WriteFile(checkout + "/deploy.vorn", "run:script --path=x.vorn\n");
    std::vector<std::string> paths = {".vorn-infra/manifest.json", ".vorn-infra/schedule.json",
                                      ".vorn-infra/bundle.vornenc", "deploy.vorn"};
    const Expected<std::string> archive = ArchiveSnapshot(*disk_, checkout, paths);
    EXPECT_TRUE(archive.has_value()) << archive.error().message();
    release.Bundle = Sha256Hex(archive.value_or(""));
    control_.bundles[release.Bundle] = archive.value_or("");
    control_.secrets[release.ID] = "key-of-" + std::string(id) + "-0123";
    return release;
  }

  Delivery Deploy(std::string_view op, const Release& release, std::string_view kind = "deploy") {
    return Signed(OperationPayload(op, release, kind));
  }

  std::string StatusOf(std::string_view id) const {
    for (const Operation& o : journal_->Snapshot().Operations) {
      if (o.ID == id) return o.Status;
    }
    return "";
  }

  ScopedTempDir tmp_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  clock::FakeClock clock_;
  std::unique_ptr<Journal> journal_;
  FakeControl control_;
  FakeExecutor executor_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(RuntimeTest, ADeliveryRunsToItsOutcome) {
  const Release release = Published("r1", R"({"version": 3, "name": "shop"})");
  control_.polls = {std::vector<Delivery>{Deploy("op1", release)}};
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  EXPECT_EQ(StatusOf("op1"), "running");
  EXPECT_EQ(executor_.started, std::vector<std::string>{"op1/r1"});
  // The assets: the bundle at 0600 under its digest, the snapshot, the key at 0600.
  const std::string bundle = runtime_->Cache + "/" + release.Bundle;
  EXPECT_EQ(FileMode(bundle), 0600u);
  EXPECT_EQ(Sha256Hex(ReadFile(bundle)), release.Bundle);
  EXPECT_TRUE(stdfs::is_directory(runtime_->Snapshots + "/" + release.Bundle));
  EXPECT_EQ(ReadFile(runtime_->Keys + "/s1"), "key-of-r1-0123");
  EXPECT_EQ(FileMode(runtime_->Keys + "/s1"), 0600u);
  EXPECT_EQ(FileMode(runtime_->Cache), 0700u);
  // The first sync carried the queued, starting and running events and was acknowledged.
  ASSERT_EQ(control_.synced.size(), 1u);
  EXPECT_EQ(control_.synced[0].Events.size(), 3u);
  EXPECT_EQ(journal_->Snapshot().Acknowledged, 3u);
  EXPECT_TRUE(journal_->Snapshot().Events.empty());

  // The same delivery again changes nothing and downloads nothing.
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  EXPECT_EQ(journal_->Snapshot().Operations.size(), 1u);
  EXPECT_EQ(control_.bundle_calls, 1);

  executor_.states["op1"] = ContainerState{
      .Log = "done", .Exists = true, .Stopped = true, .Success = true, .ID = "c-op1"};
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  EXPECT_EQ(StatusOf("op1"), "succeeded");
  EXPECT_EQ(journal_->Snapshot().Operations[0].Log, "done");
  EXPECT_EQ(journal_->Snapshot().Active.at("prod"), "r1");
  EXPECT_EQ(control_.synced.back().Events.back().Status, "succeeded");
  EXPECT_EQ(executor_.pruned.back(), std::vector<std::string>{"op1"});
  EXPECT_TRUE(control_.cleanup_flags.back());
}

TEST_F(RuntimeTest, ABadDeliveryStopsTheOnesAfterItButNotTheStep) {
  const Release release = Published("r1");
  Delivery forged = Deploy("op2", release);
  forged.Signature.data[0] ^= 1;
  control_.polls = {std::vector<Delivery>{Deploy("op1", release), forged, Deploy("op3", release)}};
  EXPECT_THAT(runtime_->Step(Context::Background()), ErrorIs("invalid preparation signature"));
  EXPECT_EQ(StatusOf("op1"), "running");  // recorded, claimed and started
  EXPECT_EQ(StatusOf("op2"), "");
  EXPECT_EQ(StatusOf("op3"), "");
  EXPECT_EQ(control_.synced.size(), 1u);
}

TEST_F(RuntimeTest, AFailedPollStillCancelsSettlesAndStarts) {
  const Release release = Published("r1");
  control_.next_cancelled = std::vector<std::string>{"op2"};
  control_.polls = {std::vector<Delivery>{Deploy("op1", release), Deploy("op2", release)},
                    Fail("orchestrator HTTPS unavailable")};
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  EXPECT_EQ(StatusOf("op2"), "failed");  // cancelled while queued
  executor_.states["op1"] = ContainerState{.Exists = true, .Stopped = true, .ID = "c-op1"};
  ASSERT_THAT(journal_->Enqueue("op4", kDeploy, release, runtime_->now()), IsOk());
  const Status step = runtime_->Step(Context::Background());
  EXPECT_THAT(step, ErrorIs("orchestrator HTTPS unavailable"));
  EXPECT_EQ(StatusOf("op1"), "failed");
  EXPECT_EQ(StatusOf("op4"), "running");  // the poll's error comes after a successful start
  EXPECT_EQ(control_.synced.size(), 2u);
}

TEST_F(RuntimeTest, AStartWithAnOpenOutcomeBlocksEveryClaimUntilSettled) {
  const Release release = Published("r1");
  control_.polls = {std::vector<Delivery>{Deploy("op1", release), Deploy("op2", release)}};
  executor_.starts = {Fail("restricted gateway status 409")};
  EXPECT_THAT(runtime_->Step(Context::Background()),
              ErrorIs("gateway start outcome unknown; reconciliation required"));
  EXPECT_EQ(StatusOf("op1"), "unknown");
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(runtime_->Step(Context::Background()),
                ErrorIs("unknown operation requires reconciliation"));
  }
  EXPECT_EQ(StatusOf("op2"), "queued");
  // The gateway knows nothing of it yet: it stays unknown, without an error of its own.
  EXPECT_EQ(executor_.started.size(), 1u);
  // Once the gateway reports it stopped, it is settled and the next operation starts.
  executor_.states["op1"] =
      ContainerState{.Exists = true, .Stopped = true, .Success = true, .ID = "c9"};
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  EXPECT_EQ(StatusOf("op1"), "succeeded");
  EXPECT_EQ(StatusOf("op2"), "running");
}

TEST_F(RuntimeTest, ARefusedStartFailsTheOperationAndLogsAScriptsRefusal) {
  const Release release = Published("r1");
  const std::string script =
      R"({"id":"migrate","label":"Migrate","path":"scripts/migrate.vorn","execution":"once"})";
  std::string payload = OperationPayload("s1", release, "script");
  payload.replace(payload.find(R"("project")"), 9,
                  R"("script":)" + script + R"(,"timeout_seconds":600,"project")");
  control_.polls = {std::vector<Delivery>{Deploy("d1", release), Signed(payload)}};
  const Error refused =
      Error::WithCause("execution was not started: vorn sandbox: invalid stage", errNotStarted());
  executor_.starts = {Fail(refused), Fail(refused)};
  // Nothing acknowledged, so the failed operations stay in the journal to be looked at.
  control_.acknowledge = [](const State&) -> Expected<uint64_t> { return 0; };
  EXPECT_THAT(runtime_->Step(Context::Background()), ErrorContains("execution was not started"));
  EXPECT_THAT(runtime_->Step(Context::Background()), ErrorContains("execution was not started"));
  const State state = journal_->Snapshot();
  EXPECT_EQ(StatusOf("d1"), "failed");
  EXPECT_EQ(StatusOf("s1"), "failed");
  EXPECT_EQ(state.Operations[0].Log, "");
  EXPECT_EQ(state.Operations[1].Log, "execution was not started: vorn sandbox: invalid stage");
}

TEST_F(RuntimeTest, APassedDeadlineStopsOncePerStepAndFailsTheOutcome) {
  const Release release = Published("r1");
  control_.acknowledge = [](const State&) -> Expected<uint64_t> { return 0; };
  control_.polls = {std::vector<Delivery>{Deploy("op1", release)}};
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  clock_.Advance(minutes(31));
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  EXPECT_EQ(executor_.stopped, (std::vector<std::string>{"op1", "op1"}));
  executor_.states["op1"] =
      ContainerState{.Exists = true, .Stopped = true, .Success = true, .ID = "c-op1"};
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  EXPECT_EQ(StatusOf("op1"), "failed");
}

TEST_F(RuntimeTest, AConfirmedSuccessAfterTheDeadlineSucceeds) {
  const Release release = Published("r1");
  control_.polls = {std::vector<Delivery>{Deploy("op1", release)}};
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  clock_.Advance(minutes(31));
  executor_.states["op1"] = ContainerState{
      .Reconciled = true, .Exists = true, .Stopped = true, .Success = true, .ID = "c-op1"};
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  EXPECT_EQ(StatusOf("op1"), "succeeded");
  EXPECT_TRUE(journal_->Snapshot().Operations[0].Reconciled);
}

TEST_F(RuntimeTest, AVanishedContainerLeavesTheOperationUnknownAndStartsNothing) {
  const Release release = Published("r1");
  control_.polls = {std::vector<Delivery>{Deploy("op1", release)}};
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  executor_.states.erase("op1");
  ASSERT_THAT(journal_->Enqueue("op2", kDeploy, release, runtime_->now()), IsOk());
  control_.polls = {Fail("orchestrator HTTPS unavailable")};
  EXPECT_THAT(runtime_->Step(Context::Background()), IsOk());  // the poll's error is dropped
  EXPECT_EQ(StatusOf("op1"), "unknown");
  EXPECT_EQ(StatusOf("op2"), "queued");
  EXPECT_EQ(executor_.started.size(), 1u);
}

TEST_F(RuntimeTest, AnUnknownOperationStillRunningIsStoppedPastItsDeadline) {
  const Release release = Published("r1");
  control_.polls = {std::vector<Delivery>{Deploy("op1", release)}};
  ASSERT_THAT(runtime_->Step(Context::Background()), IsOk());
  executor_.states["op1"] = ContainerState{.Uncertain = true, .Exists = true, .ID = "c-op1"};
  EXPECT_THAT(runtime_->Step(Context::Background()),
              ErrorIs("unknown operation requires reconciliation"));
  EXPECT_EQ(StatusOf("op1"), "unknown");
  executor_.states["op1"] = ContainerState{.Exists = true, .ID = "c-op1"};
  EXPECT_THAT(runtime_->Step(Context::Background()),
              ErrorIs("unknown operation requires reconciliation"));
  EXPECT_TRUE(executor_.stopped.empty());
  clock_.Advance(minutes(31));
  EXPECT_THAT(runtime_->Step(Context::Background()),
              ErrorIs("unknown operation requires reconciliation"));
  EXPECT_THAT(runtime_->Step(Context::Background()),
              ErrorIs("unknown operation requires reconciliation"));
  EXPECT_EQ(executor_.stopped, (std::vector<std::string>{"op1", "op1"}));
  executor_.states["op1"] = ContainerState{.Exists = true, .Stopped = true, .ID = "other"};
  EXPECT_THAT(runtime_->Step(Context::Background()),
              ErrorIs("gateway reconciliation container mismatch"));
  EXPECT_EQ(StatusOf("op1"), "unknown");
}

TEST_F(RuntimeTest, SyncRoundRefusesUnseenAcknowledgementsAndSkipsAfterAFailedCleanup) {
  const Release release = Published("r1");
  control_.polls = {std::vector<Delivery>{Deploy("op1", release)}};
  control_.acknowledge = [](const State& state) -> Expected<uint64_t> {
    return state.Sequence + 1;
  };
  const Status step = runtime_->Step(Context::Background());
  EXPECT_THAT(step, ErrorIs("control plane acknowledged unseen events"));
  EXPECT_EQ(journal_->Snapshot().Acknowledged, 0u);
  EXPECT_EQ(journal_->Snapshot().Events.size(), 3u);

  control_.acknowledge = nullptr;
  executor_.prune_error = Error("cleanup refused");
  control_.polls = {Fail("orchestrator HTTPS status 500")};
  const size_t syncs = control_.synced.size();
  const Status failed = runtime_->Step(Context::Background());
  EXPECT_THAT(failed, ErrorIs("orchestrator HTTPS status 500\ncleanup refused"));
  EXPECT_EQ(control_.synced.size(), syncs);  // no sync after a failed cleanup
  executor_.prune_error.reset();
  ASSERT_THAT(runtime_->Step(Context::Background()), ErrorIs("orchestrator HTTPS status 500"));
  EXPECT_TRUE(control_.cleanup_flags.back());
}

TEST_F(RuntimeTest, CachedAssetsAreCheckedAndKeptPrivate) {
  const Release release = Published("r1");
  struct Row {
    const char* name;
    std::function<void(RuntimeTest&)> setup;
    std::function<void(Runtime&)> change;
    const char* want;
  };
  const Row rows[] = {
      {"a fresh download", [](RuntimeTest&) {}, [](Runtime&) {}, ""},
      {"no cache directory", [](RuntimeTest&) {}, [](Runtime& r) { r.Cache.clear(); },
       "private bundle cache required"},
      {"a cache of mode 0750",
       [](RuntimeTest& t) {
         stdfs::create_directories(t.runtime_->Cache);
         ::chmod(t.runtime_->Cache.c_str(), 0750);
       },
       [](Runtime&) {}, "bundle cache must be a private directory"},
      {"a cached bundle that is a link",
       [&release](RuntimeTest& t) {
         stdfs::create_directories(t.runtime_->Cache);
         ::chmod(t.runtime_->Cache.c_str(), 0700);
         WriteFile(t.tmp_.path() + "/elsewhere", t.control_.bundles[release.Bundle]);
         stdfs::create_symlink(t.tmp_.path() + "/elsewhere",
                               t.runtime_->Cache + "/" + release.Bundle);
       },
       [](Runtime&) {}, "invalid cached bundle"},
      {"a damaged cached bundle",
       [&release](RuntimeTest& t) {
         WriteFile(t.runtime_->Cache + "/" + release.Bundle, "not the bundle");
         ::chmod(t.runtime_->Cache.c_str(), 0700);
       },
       [](Runtime&) {}, "bundle integrity check failed"},
      {"a key directory of mode 0755",
       [](RuntimeTest& t) {
         stdfs::create_directories(t.runtime_->Keys);
         ::chmod(t.runtime_->Keys.c_str(), 0755);
       },
       [](Runtime&) {}, "execution key directory must be private"},
      {"a key of mode 0640",
       [](RuntimeTest& t) {
         WriteFile(t.runtime_->Keys + "/s1", "k");
         ::chmod(t.runtime_->Keys.c_str(), 0700);
         ::chmod((t.runtime_->Keys + "/s1").c_str(), 0640);
       },
       [](Runtime&) {}, "execution key is not private"},
      {"no way to fetch a key", [](RuntimeTest&) {}, [](Runtime&) {},
       "execution key transport is unavailable"},
      {"no key directory", [](RuntimeTest&) {}, [](Runtime& r) { r.Keys.clear(); }, ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string base = tmp_.path() + "/row" + std::to_string(++n);
    runtime_->Cache = base + "/cache";
    runtime_->Snapshots = base + "/snapshots";
    runtime_->Keys = base + "/keys";
    row.setup(*this);
    row.change(*runtime_);
    KeylessControl keyless(control_);
    if (std::string_view(row.name) == "no way to fetch a key") runtime_->Control = &keyless;
    const Status prepared = runtime_->prepareAssets(Context::Background(), release);
    runtime_->Control = &control_;
    if (*row.want == '\0') {
      EXPECT_THAT(prepared, IsOk());
    } else {
      EXPECT_THAT(prepared, ErrorIs(row.want));
    }
  }
}

TEST_F(RuntimeTest, AnOversizedOrForeignBundleLeavesNothingInTheCache) {
  Release release = Published("r1");
  control_.bundles[release.Bundle] += "x";
  EXPECT_THAT(runtime_->cacheBundle(Context::Background(), release),
              ErrorIs("bundle integrity check failed"));
  EXPECT_TRUE(stdfs::is_empty(runtime_->Cache));
}

TEST_F(RuntimeTest, SnapshotMetadataMustMatchTheSignedRelease) {
  struct Row {
    const char* name;
    std::string signed_manifest;
    std::string packed_manifest;
    const char* want;
  };
  const Row rows[] = {
      {"the same", R"({"a":1,"b":[true]})", R"({"a":1,"b":[true]})", ""},
      {"another order and spacing", R"({"a":1,"b":[true]})", " {\"b\": [ true ],\n \"a\": 1.0}",
       ""},
      {"a changed value", R"({"a":1})", R"({"a":2})", "package metadata does not match signed release"},
      {"not JSON", R"({"a":1})", "{", "package metadata does not match signed release"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Release release = Published("m" + std::to_string(++n), row.packed_manifest);
    release.Manifest.text = row.signed_manifest;
    const Status prepared = runtime_->prepareAssets(Context::Background(), release);
    if (*row.want == '\0') {
      EXPECT_THAT(prepared, IsOk());
    } else {
      EXPECT_THAT(prepared, ErrorIs(row.want));
    }
  }
}

TEST_F(RuntimeTest, PruneAssetsKeepsWhatARetainedReleaseShares) {
  // Twelve successful deliveries of eleven versions: r1 and r2 are forgotten, but r2 shares
  // its bundle and secret with r12, which leaves them in place.
  std::vector<Release> releases;
  for (int v = 1; v <= 12; ++v) {
    const std::string id = "r" + std::to_string(v);
    // r12 is r2 again under another id: one version, whose older id is not retained.
    Release release = v == 12 ? releases[1]
                              : Published(id, "{\"version\":" + std::to_string(v) + "}",
                                          "s" + std::to_string(v));
    release.ID = id;
    ASSERT_THAT(runtime_->prepareAssets(Context::Background(), release), IsOk());
    ASSERT_THAT(journal_->Enqueue("d" + std::to_string(v), kDeploy, release, runtime_->now()),
                IsOk());
    ASSERT_TRUE(journal_->Claim(runtime_->now()).has_value());
    ASSERT_THAT(journal_->Finish("d" + std::to_string(v), kSucceeded, true, runtime_->now()),
                IsOk());
    releases.push_back(release);
  }
  ASSERT_THAT(journal_->Acknowledge(journal_->Snapshot().Sequence), IsOk());
  ASSERT_THAT(runtime_->PruneAssets(), IsOk());
  EXPECT_FALSE(stdfs::exists(runtime_->Cache + "/" + releases[0].Bundle));
  EXPECT_FALSE(stdfs::exists(runtime_->Snapshots + "/" + releases[0].Bundle));
  EXPECT_FALSE(stdfs::exists(runtime_->Keys + "/s1"));
  EXPECT_TRUE(stdfs::exists(runtime_->Cache + "/" + releases[1].Bundle));
  EXPECT_TRUE(stdfs::exists(runtime_->Snapshots + "/" + releases[1].Bundle));
  EXPECT_TRUE(stdfs::exists(runtime_->Keys + "/s2"));
  EXPECT_FALSE(journal_->Snapshot().Releases.contains("r1"));
  EXPECT_FALSE(journal_->Snapshot().Releases.contains("r2"));

  // A key directory that is not private stops the pruning before the journal forgets.
  ASSERT_THAT(journal_->Enqueue("x", kDeploy, Published("r13", "{}", "s13"), runtime_->now()),
              IsOk());
  ASSERT_THAT(journal_->CancelOperation("x"), IsOk());
  ASSERT_THAT(journal_->Acknowledge(journal_->Snapshot().Sequence), IsOk());
  ASSERT_EQ(::chmod(runtime_->Keys.c_str(), 0755), 0);
  EXPECT_THAT(runtime_->PruneAssets(), ErrorIs("retention requires a private asset directory"));
  EXPECT_TRUE(journal_->Snapshot().Releases.contains("r13"));
  ASSERT_EQ(::chmod(runtime_->Keys.c_str(), 0700), 0);
  // Without a snapshot store the other two are pruned as before.
  runtime_->Snapshots.clear();
  ASSERT_THAT(runtime_->PruneAssets(), IsOk());
  EXPECT_FALSE(journal_->Snapshot().Releases.contains("r13"));
  EXPECT_FALSE(stdfs::exists(runtime_->Keys + "/s13"));
}

// A control plane serving `bodies` in turn as its bundle from a child process, so that the
// memory of this process holds only what the client keeps. The child ends with the value.
class BundleServerProcess {
 public:
  explicit BundleServerProcess(std::vector<std::pair<size_t, char>> bodies) {
    int ready[2];
    int stop[2];
    VORN_CHECK(::pipe(ready) == 0 && ::pipe(stop) == 0, "no pipes");
    pid_ = ::fork();
    VORN_CHECK(pid_ >= 0, "no child");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      Expected<std::unique_ptr<net::testing::FakeHttpsServer>> server =
          net::testing::FakeHttpsServer::Start();
      if (!server) std::_Exit(1);
      std::vector<net::testing::FakeReply> replies;
      for (const auto& [size, byte] : bodies) {
        replies.push_back(net::testing::FakeReply{.body = std::string(size, byte)});
      }
      (*server)->RouteQueue("/api/orchestrators/v1/bundle", std::move(replies));
      const std::string hello = std::to_string((*server)->port()) + "\n" + (*server)->certificate_pem();
      if (::write(ready[1], hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) {
        std::_Exit(1);
      }
      ::close(ready[1]);
      char byte = 0;
      while (::read(stop[0], &byte, 1) > 0) {
      }
      std::_Exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    std::string hello;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(ready[0], buffer, sizeof buffer)) > 0) hello.append(buffer, n);
    ::close(ready[0]);
    const size_t line = hello.find('\n');
    VORN_CHECK(line != std::string::npos, "the bundle server did not start");
    origin_ = "https://127.0.0.1:" + hello.substr(0, line);
    certificate_ = hello.substr(line + 1);
  }
  ~BundleServerProcess() {
    ::close(stop_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& origin() const { return origin_; }
  const std::string& certificate() const { return certificate_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  std::string origin_;
  std::string certificate_;
};

// The bytes the process's heap holds now, C and C++ allocations alike (under AddressSanitizer
// its own count, which leaves out the freed blocks it keeps in quarantine).
size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A client that notes the most heap the process holds while a response body streams in.
class HeapSamplingClient final : public net::HttpClient {
 public:
  explicit HeapSamplingClient(net::HttpClient& inner) : inner_(inner) {}
  Expected<net::HttpResponse> Do(const Context& ctx, const net::HttpRequest& request) override {
    net::HttpRequest sampled = request;
    if (request.body_sink) {
      sampled.body_sink = [this, &request](const net::HttpResponse& head, std::string_view piece) {
        peak_ = std::max(peak_, LiveHeapBytes());
        return request.body_sink(head, piece);
      };
    }
    return inner_.Do(ctx, sampled);
  }
  size_t peak() const { return peak_; }

 private:
  net::HttpClient& inner_;
  size_t peak_ = 0;
};

TEST_F(RuntimeTest, ABundleOfSixtyFourMebibytesIsStreamedIntoTheCache) {
  const std::string exact_digest = Sha256Hex(std::string(kMaxBundleBytes, 'b'));
  const std::string larger_digest = Sha256Hex(std::string(kMaxBundleBytes + 1, 'b'));
  BundleServerProcess server({{kMaxBundleBytes, 'b'}, {kMaxBundleBytes + 1, 'b'}});
  Expected<std::unique_ptr<net::HttpClient>> client =
      net::NewCurlHttpClient({.extra_root_certificate_pem = server.certificate()});
  ASSERT_TRUE(client.has_value());
  HeapSamplingClient sampling(**client);
  HTTPSControl https(sampling, server.origin(), std::string(32, 't'));
  runtime_->Control = &https;
  Release release = MakeRelease("r1");
  release.Bundle = exact_digest;
  // The download must never hold the bundle: the heap stays far below its size throughout.
  const size_t before = LiveHeapBytes();
  ASSERT_THAT(runtime_->cacheBundle(Context::Background(), release), IsOk());
  EXPECT_GT(sampling.peak(), 0u);
  EXPECT_LT(sampling.peak() - std::min(sampling.peak(), before), kMaxBundleBytes / 16);
  EXPECT_EQ(stdfs::file_size(runtime_->Cache + "/" + exact_digest), kMaxBundleBytes);

  release.Bundle = larger_digest;
  EXPECT_THAT(runtime_->cacheBundle(Context::Background(), release),
              ErrorIs("bundle integrity check failed"));
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(runtime_->Cache)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{exact_digest});
}

TEST_F(RuntimeTest, RunRecoversThenStepsOnceASecondUntilCancelled) {
  Runtime incomplete(*disk_, clock_);
  EXPECT_THAT(incomplete.Run(Context::Background()), ErrorIs("incomplete orchestrator provisioning"));
  runtime_->PreparationKey.pop_back();
  EXPECT_THAT(runtime_->Run(Context::Background()), ErrorIs("incomplete orchestrator provisioning"));
  runtime_->PreparationKey = PreparationKeys().public_key;
  EXPECT_THAT(incomplete.Step(Context::Background()), ErrorIs("incomplete runtime"));

  ASSERT_THAT(journal_->Enqueue("op1", kDeploy, Published("r1"), runtime_->now()), IsOk());
  ASSERT_TRUE(journal_->Claim(runtime_->now()).has_value());  // left starting by a crash
  control_.polls = {Fail("poll failed")};
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::vector<std::string> reports;
  std::jthread loop([&] {
    const Status ran = runtime_->Run(ctx, [&](const Error& e) { reports.push_back(e.message()); });
    EXPECT_THAT(ran, ErrorIs("context canceled"));
  });
  // Each step ends in one wait for the next tick.
  const auto waits = [this](std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock_.sleeps().size() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    return clock_.sleeps().size() >= n && clock_.AwaitWaiters(1);
  };
  ASSERT_TRUE(waits(1));
  EXPECT_EQ(control_.polls_made, 1);  // the first step at once
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(waits(2));
  EXPECT_EQ(control_.polls_made, 2);
  cancel.Cancel();
  loop.join();
  EXPECT_EQ(StatusOf("op1"), "unknown");
  // The recovered operation blocks every claim; each step's error was reported.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0], "unknown operation requires reconciliation");
}

}  // namespace
}  // namespace vorn::orchestrator
