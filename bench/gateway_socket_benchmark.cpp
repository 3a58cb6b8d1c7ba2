// The infrastructure gateway's socket asked for an execution's state while a recipe action
// holds the action lock: the gateway (DockerGateway over the real disk below a temporary
// directory, its journal and the tree's fake Engine) served on a unix socket, a running
// execution "op1", and GATEWAY_BENCH_CLIENTS (64) clients asking GatewayClient::Inspect
// GATEWAY_BENCH_CALLS (200) times each.
//
//   BM_InspectUnderAction/0   the calls with nothing else running (the reference)
//   BM_InspectUnderAction/1   the same calls while a "tool" action of op1 holds the action lock
//                             for GATEWAY_BENCH_SECONDS (5), and at least until the calls are
//                             done: its child runs until then and the gateway polls it every
//                             100 ms; "settled" is 1 when the action succeeded and its record
//                             says so, as if it had run alone
//
// bash bench/gateway_socket.sh runs it and prints the ratios.

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_sockets.h"
#include "platform/base/context.h"
#include "platform/clock/clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/net/http_client.h"
#include "platform/net/listener.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/journal.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"

namespace vorn::orchestrator {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kImage =
    "registry.example/shop/runtime:1.4@sha256:"
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kTool =
    "registry.example/shop/tools:2@sha256:"
    "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";
const std::string kDigest(64, 'd');
const std::string kToken(32, 'g');

void Write(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

struct World {
  World() {
    ::umask(022);
    root = stdfs::temp_directory_path() / ("gateway-bench-" + std::to_string(getpid()));
    const std::string dir = root.string();
    stdfs::create_directories(root);
    disk = std::move(*fs::ConfinedFileSystem::Open("/"));
    engine = std::move(*testing::FakeEngine::Start(dir + "/docker.sock"));
    engine->AddImage({.name = kImage});
    engine->AddImage({.name = kTool});
    http = std::move(*net::NewCurlHttpClient({}));
    stdfs::create_directories(dir + "/state/profile");
    const std::string snapshot = dir + "/snapshots/" + kDigest;
    Write(snapshot + "/deploy.vorn", "deploy\n");
    Write(snapshot + "/rollback.vorn", "rollback\n");
    Write(snapshot + "/.vorn-infra/manifest.json", "{}");
    Write(dir + "/secrets/s1", "execution-key\n");
    stdfs::permissions(dir + "/secrets/s1", stdfs::perms::owner_read | stdfs::perms::owner_write);
    const Binding binding{.Project = "shop", .Target = "production", .Stages = {"prod"},
                          .Branches = {"main"}};
    journal = std::move(*Journal::Open(*disk, dir + "/state/journal", binding));
    gateway = std::make_shared<DockerGateway>(*disk, *http, clock, log);
    gateway->Journal = journal.get();
    gateway->Socket = engine->socket_path();
    gateway->Token = kToken;
    dockerfilter::InfrastructurePolicy& policy = gateway->Policy;
    policy.Project = "shop";
    policy.Target = "production";
    policy.Stages = {"prod"};
    policy.Images = {kImage, kTool};
    policy.Network = "vorn-infra";
    policy.SnapshotRoot = dir + "/snapshots";
    policy.Mounts = {{.Source = dir + "/state/profile", .Target = "/etc/vorn/profile", .ReadOnly = true}};
    policy.Scripts = {"deploy.vorn", "rollback.vorn"};
    policy.ExecutionRoot = dir + "/exec";
    policy.SecretRoot = dir + "/secrets";
    policy.GatewaySocket = dir + "/gw.sock";
    policy.VersionRoot = dir + "/versions";
    policy.ActivationValidation = "validate";
    listener = std::move(*net::Listener::Start(gateway, net::ListenerOptions{.unix_socket_path = dir + "/gw.sock"}));
    Release release{.ID = "r1",
                    .Stage = "prod",
                    .Commit = std::string(40, 'a'),
                    .Branch = "main",
                    .Bundle = kDigest,
                    .Manifest = {R"({"scripts":{"deploy":"deploy.vorn","rollback":"rollback.vorn"}})"},
                    .Images = {{"runtime", kImage}},
                    .SecretVersion = "s1",
                    .Schedule = scheduler::Definition{}};
    Expected<std::string> started = gateway->Start(Context::Background(), Deploy(), release);
    if (!started) std::fprintf(stderr, "gateway_socket_benchmark: %s\n%s", started.error().message().c_str(), log.str().c_str());
    run_container = started.value_or("");
  }
  ~World() {
    listener.reset();
    engine.reset();
    std::error_code ignored;
    stdfs::remove_all(root, ignored);
  }

  static Operation Deploy() { return Operation{.ID = "op1", .Release = "r1", .Kind = "deploy"}; }

  stdfs::path root;
  std::unique_ptr<fs::ConfinedFileSystem> disk;
  std::unique_ptr<testing::FakeEngine> engine;
  std::unique_ptr<net::HttpClient> http;
  clock::SystemClock clock;
  std::ostringstream log;
  std::unique_ptr<Journal> journal;
  std::shared_ptr<DockerGateway> gateway;
  std::unique_ptr<net::Listener> listener;
  std::string run_container;
};

// The latencies of `clients` clients asking `calls` inspections each; counts failures.
std::vector<double> Inspections(World& world, std::int64_t clients, std::int64_t calls,
                                std::atomic<int>& failed) {
  std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < times.size(); ++c) {
    threads.emplace_back([&, c] {
      GatewayClient client(*world.http);
      client.Socket = (world.root / "gw.sock").string();
      client.Token = kToken;
      for (std::int64_t i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        const Expected<ContainerState> state = client.Inspect(Context::Background(), World::Deploy());
        if (!state || !state->Exists) ++failed;
        times[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<double> all;
  for (const std::vector<double>& one : times) all.insert(all.end(), one.begin(), one.end());
  return all;
}

// Made once; its temporary directory goes when the process ends.
World& TheWorld() {
  static World world;
  return world;
}

void BM_InspectUnderAction(benchmark::State& state) {
  World& world = TheWorld();
  if (world.run_container.empty()) return state.SkipWithError("the execution did not start");
  const bool under_action = state.range(0) == 1;
  const auto clients = bench::EnvNumber("GATEWAY_BENCH_CLIENTS", 64);
  const auto calls = bench::EnvNumber("GATEWAY_BENCH_CALLS", 200);
  const auto seconds = bench::EnvNumber("GATEWAY_BENCH_SECONDS", 5);
  {
    // A few calls first, so that neither figure carries the first connections' cost.
    std::atomic<int> ignored{0};
    Inspections(world, clients, 5, ignored);
  }
  for (auto _ : state) {
    std::atomic<int> failed{0};
    std::optional<Expected<RecipeResult>> result;
    std::thread action;
    std::string child;
    const auto begun = Clock::now();
    if (under_action) {
      RecipeRequest request{.Run = "op1", .ID = "t1", .Kind = "tool", .Image = kTool, .Body = "sleep 30"};
      action = std::thread([&world, &result, request] {
        result = world.gateway->recipeAction(Context::Background(), request);
      });
      // The action holds the lock once its child exists.
      for (int i = 0; i < 500 && child.empty(); ++i) {
        for (const testing::FakeContainer& c : world.engine->containers()) {
          if (c.image == kTool) child = c.id;
        }
        if (child.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (child.empty()) {
        action.join();
        return state.SkipWithError("the action started no child");
      }
    }
    std::vector<double> times = Inspections(world, clients, calls, failed);
    if (under_action) {
      std::this_thread::sleep_until(begun + std::chrono::seconds(seconds));
      IgnoreError(world.engine->ExitContainer(child, 0), "the child ends the action");
      action.join();
      const bool succeeded = result && *result && (*result)->Success;
      std::ifstream record(world.root / "exec/op1/actions/t1.json");
      const std::string text((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
      state.counters["settled"] = succeeded && text.find(R"("status":"succeeded")") != std::string::npos ? 1 : 0;
    }
    if (failed > 0) state.SkipWithError("inspections failed");
    state.counters["calls"] = static_cast<double>(times.size());
    state.counters["p50_ms"] = bench::Quantile(times, 0.5);
    state.counters["p99_ms"] = bench::Quantile(times, 0.99);
    state.counters["max_ms"] = bench::Quantile(times, 1.0);
  }
}
BENCHMARK(BM_InspectUnderAction)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::orchestrator
