// The AI worker's pool slots with nothing to claim: all three pools at 64 (192 slot tasks)
// served by Worker::servePools for AIWORKER_BENCH_SECONDS (10) seconds against a worker API in
// memory that answers every claim with no run (aiworker/testing/fake_requester.h). Samples once
// a second the process's threads and resident memory (growth over the idle process), and
// gives the CPU time the slots took as a share of one core and the claims they made.
//
// bash bench/ai_worker_pools.sh runs it and prints the figures beside their goals.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <string>
#include <thread>

#include "bench/bench_sockets.h"
#include "platform/base/context.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "scripts/sservices/aiworker/client.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_IdlePools(benchmark::State& state) {
  const auto seconds = bench::EnvNumber("AIWORKER_BENCH_SECONDS", 10);
  std::atomic<std::int64_t> claims{0};
  FakeRequester auth([&claims](const Context&, const SeenRequest& request) {
    if (request.path.ends_with("/claim")) ++claims;
    return FakeResponse{.status = 200, .body = R"({"run":null,"lease":""})"};
  });
  Client client(auth);
  client.WorkerID = "11111111-2222-4333-8444-555555555555";
  client.PoolProtocol = true;
  clock::SystemClock clock;
  crypto::SystemRandom random;
  Worker worker(client, clock);
  worker.Random = &random;
  worker.Agents = {{"codex", {.Binary = "/bin/true"}}, {"claude", {.Binary = "/bin/true"}}};
  worker.SearchPath = "/usr/bin:/bin";
  worker.applyPools({.Codex = 64, .Claude = 64, .Chat = 64}, 1);
  for (auto _ : state) {
    const std::int64_t threads_before = bench::ProcStatus("Threads");
    const std::int64_t rss_before = bench::ProcStatus("VmRSS");
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread serving([&worker, ctx = ctx] { IgnoreError(worker.servePools(ctx), "idle"); });
    // The first second starts the slots; the figures are of the seconds after it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu_start = CpuSeconds();
    const std::int64_t claims_start = claims;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t threads = 0, rss = 0;
    for (std::int64_t s = 0; s < seconds; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      threads = std::max(threads, bench::ProcStatus("Threads") - threads_before);
      rss = std::max(rss, bench::ProcStatus("VmRSS") - rss_before);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["core_percent"] = 100 * (CpuSeconds() - cpu_start) / wall;
    state.counters["claims_per_s"] = static_cast<double>(claims - claims_start) / wall;
    cancel.Cancel();
    serving.join();
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["rss_mb"] = static_cast<double>(rss) / 1024;
  }
}
BENCHMARK(BM_IdlePools)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::aiworker
