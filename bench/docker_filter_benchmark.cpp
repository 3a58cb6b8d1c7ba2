// The Docker API filter under load beside the same calls made to the Engine directly: the
// filter (dockerfilter::New) served on loopback in front of the tree's fake Engine on a unix
// socket, both in this process.
//
//   BM_Calls/0|1/0|1    DOCKERFILTER_BENCH_CLIENTS (100) clients on keep-alive connections,
//                       DOCKERFILTER_BENCH_REQUESTS (100) calls each of GET /containers/json
//                       (first argument 0) or POST /containers/create (1), direct to the Engine
//                       (second argument 0) or through the filter (1): p50_ms and p99_ms of
//                       one call
//   BM_Attach/0|1       an attached container's stream (the fake Engine echoes what it gets)
//                       carrying DOCKERFILTER_BENCH_MIB (256) MiB each way; rss_mb is the
//                       process's growth
//   BM_Logs/0|1         a streamed answer of DOCKERFILTER_BENCH_LOG_MIB (64) MiB, a container's
//                       log, forwarded as a build's output is
//
// bash bench/docker_filter.sh runs it and prints the ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_sockets.h"
#include "platform/base/context.h"
#include "platform/net/stream_listener.h"
#include "scripts/sservices/aiworker/dockerfilter/filter.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"

namespace vorn::dockerfilter {
namespace {

using bench::Client;
using Clock = std::chrono::steady_clock;
using orchestrator::testing::FakeContainer;
using orchestrator::testing::FakeEngine;

// Drives the same HTTP calls along two routes, straight to a fake Engine or through the filter in
// front of it, and reports latency, throughput or memory growth. World sets up the Engine, its
// containers, the filter and the listener, and TheWorld creates it on first use, so the benchmarks
// share one. Each benchmark's last argument picks the route through World::Connect. Failed calls
// and short streams mark the run as an error, so they do not pass as fast results.
constexpr std::string_view kRunner = "r1";

// Construction order matters: the Engine listens on the socket before the filter is given its
// path, and the filter exists before the listener captures it.
struct World {
  World() {
    // Both ends of each connection are in this process, so a hundred clients use several hundred
    // descriptors.
    bench::RaiseFileLimit();
    dir = std::filesystem::temp_directory_path() / ("docker-filter-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    socket = (dir / "docker.sock").string();
    engine = *FakeEngine::Start(socket);
    std::vector<orchestrator::testing::LogChunk> log;
    const std::int64_t log_mib = bench::EnvNumber("DOCKERFILTER_BENCH_LOG_MIB", 64);
    // Sixteen chunks of 64 KiB make one MiB, so the default of 64 gives 1024 chunks.
    for (std::int64_t i = 0; i < log_mib * 16; ++i) log.push_back({.text = std::string(64 << 10, 'l')});
    // This is the container BM_Attach and BM_Logs stream from, found by its name abc or its id of
    // 64 letters. Its label carries kRunner, the same id the filter is configured with.
    IgnoreError(engine->PutContainer({.id = std::string(64, 'a'),
                                      .name = "abc",
                                      .image = "alpine:3.19",
                                      .labels = {{"vorn.runner", std::string(kRunner)}},
                                      .state = {.status = orchestrator::testing::ContainerStatus::kRunning},
                                      .log = std::move(log)}),
                "a fresh engine");
    // The labels alternate, so ten of these containers carry the filter's runner id and ten carry
    // another.
    for (int i = 0; i < 20; ++i) {
      IgnoreError(engine->PutContainer({.name = "c" + std::to_string(i),
                                        .image = "alpine:3.19",
                                        .labels = {{"vorn.runner", i % 2 == 0 ? "r1" : "r2"}}}),
                  "a fresh engine");
    }
    engine->AddImage({.name = "library/alpine"});
    engine->AddImage({.name = "alpine:3.19"});
    filter = std::make_unique<Filter>(New(Config{.RunnerID = std::string(kRunner)}, socket));
    // The handler holds a plain pointer to the filter, so the filter must live as long as the
    // listener serves.
    listener = *net::StreamListener::Listen(
        {}, [served = filter.get()](net::ServerResponse& w, net::ServerRequest& r) { served->ServeHTTP(w, r); });
    // The detached thread uses this World for the rest of the process, so the object must not be
    // destroyed or moved.
    std::thread([this] { IgnoreError(listener->Serve(), "served for the process"); }).detach();
  }

  int Connect(bool filtered) const {
    return filtered ? bench::ConnectTcp(listener->port()) : bench::ConnectUnix(socket);
  }

  std::filesystem::path dir;
  std::string socket;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<Filter> filter;
  std::unique_ptr<net::StreamListener> listener;
};

// Made once and kept for the process (its serving thread is never joined); its temporary
// directory goes when the process ends.
World& TheWorld() {
  static World* world = [] {
    auto* made = new World;
    // The exit handler captures nothing, as atexit requires, and can reach only static data. The
    // path is made static before the handler is registered, so it is destroyed after the handler
    // has run.
    static const std::filesystem::path dir = made->dir;
    std::atexit([] {
      // The error_code overload reports failure without throwing; an exception leaving an exit
      // handler would end the process through terminate.
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return made;
  }();
  return *world;
}

void BM_Calls(benchmark::State& state) {
  World& world = TheWorld();
  const bool create = state.range(0) == 1;
  const bool filtered = state.range(1) == 1;
  const auto clients = bench::EnvNumber("DOCKERFILTER_BENCH_CLIENTS", 100);
  const auto calls = bench::EnvNumber("DOCKERFILTER_BENCH_REQUESTS", 100);
  const std::string body = R"({"Image":"alpine:3.19","Cmd":["true"]})";
  const std::string request =
      create ? "POST /v1.45/containers/create HTTP/1.1\r\nHost: docker\r\nContent-Type: "
               "application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body
             : "GET /v1.45/containers/json?all=1 HTTP/1.1\r\nHost: docker\r\n\r\n";
  // The status is the only check on an answer: 201 for a create, 200 for a list.
  const int want = create ? 201 : 200;
  for (auto _ : state) {
    // Each thread appends to its own inner vector, so no lock is needed. The outer one has its
    // full size before any thread starts and never moves.
    std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < times.size(); ++c) {
      // The index is captured by value because the loop changes c while the threads run.
      threads.emplace_back([&, c] {
        Client client;
        client.fd = world.Connect(filtered);
        for (std::int64_t i = 0; i < calls; ++i) {
          const auto start = Clock::now();
          std::string answer;
          if (!bench::WriteAll(client.fd, request) || client.ReadAnswer(&answer) != want) {
            // Only the first failure prints its answer. A failing client stops at once, leaving
            // its remaining calls out of the samples.
            if (failed++ == 0) std::fprintf(stderr, "docker_filter_benchmark: %s\n", answer.c_str());
            return;
          }
          // The time runs from before the write until the whole body is read; connecting is not
          // part of it.
          times[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<double> all;
    for (const std::vector<double>& one : times) all.insert(all.end(), one.begin(), one.end());
    if (failed > 0) state.SkipWithError("calls failed");
    state.counters["calls"] = static_cast<double>(all.size());
    // Quantile sorts the samples in place. With the default 100 clients of 100 calls, p50 is the
    // sample at index 5000 and p99 the one at 9900.
    state.counters["p50_ms"] = bench::Quantile(all, 0.5);
    state.counters["p99_ms"] = bench::Quantile(all, 0.99);
  }
}
// One iteration already runs every client and call, and the counters are overwritten by each
// iteration. Real time is used because the work happens in other threads.
BENCHMARK(BM_Calls)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Iterations(1)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Attach(benchmark::State& state) {
  World& world = TheWorld();
  const bool filtered = state.range(0) == 1;
  const std::int64_t total = bench::EnvNumber("DOCKERFILTER_BENCH_MIB", 256) << 20;
  const std::string chunk(64 << 10, 'a');
  // Read after TheWorld has returned, so the stored log of the fake Engine is not counted as
  // growth.
  const std::int64_t rss_before = bench::ProcStatus("VmRSS");
  std::int64_t rss_peak = rss_before;
  for (auto _ : state) {
    Client client;
    client.fd = world.Connect(filtered);
    const std::string target = filtered ? "/v1.45/containers/abc/attach?stream=1&stdin=1"
                                        : "/v1.45/containers/" + std::string(64, 'a') + "/attach?stream=1&stdin=1";
    // ReadAnswer takes just the head of the 101 answer, which ends at the blank line; anything
    // read beyond it stays in pending.
    if (!bench::WriteAll(client.fd, "POST " + target + " HTTP/1.1\r\nHost: docker\r\nConnection: Upgrade\r\n"
                                    "Upgrade: tcp\r\n\r\n") ||
        !client.Fill(4) || client.ReadAnswer() != 101) {
      return state.SkipWithError("no attach");
    }
    // Writing needs its own thread. The stream is echoed, so sending everything before reading
    // would fill the buffers in both directions and stall.
    std::thread writer([&] {
      for (std::int64_t sent = 0; sent < total; sent += static_cast<std::int64_t>(chunk.size())) {
        if (!bench::WriteAll(client.fd, chunk)) break;
      }
    });
    // Stream bytes that arrived together with the head are already in pending and must be counted,
    // or the loop would wait for bytes that never come.
    std::int64_t received = static_cast<std::int64_t>(client.pending.size());
    std::vector<char> buffer(256 << 10);
    while (received < total) {
      const ssize_t n = read(client.fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      received += n;
      // Shifting by 26 counts whole 64 MiB steps, so memory is sampled only when a step is
      // crossed: four times for 256 MiB. This keeps reads of /proc from weighing on the
      // throughput.
      if ((received >> 26) != ((received - n) >> 26)) rss_peak = std::max(rss_peak, bench::ProcStatus("VmRSS"));
    }
    // The writer uses the client's descriptor, so it must end before the client closes it at the
    // end of the iteration.
    writer.join();
    if (received < total) state.SkipWithError("bytes lost");
  }
  // Counts one direction only, though the same amount travels both ways.
  state.SetBytesProcessed(state.iterations() * total);
  // VmRSS is in kB, so dividing by 1024 gives MiB.
  state.counters["rss_mb"] = static_cast<double>(rss_peak - rss_before) / 1024;
}
BENCHMARK(BM_Attach)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Logs(benchmark::State& state) {
  World& world = TheWorld();
  const bool filtered = state.range(0) == 1;
  const std::int64_t total = bench::EnvNumber("DOCKERFILTER_BENCH_LOG_MIB", 64) << 20;
  const std::string target = filtered ? "/v1.45/containers/abc/logs?stdout=1"
                                      : "/v1.45/containers/" + std::string(64, 'a') + "/logs?stdout=1";
  std::int64_t received = 0;
  for (auto _ : state) {
    Client client;
    client.fd = world.Connect(filtered);
    // With Connection: close the end of the answer is the end of the stream, which is what stops
    // the read loop below.
    if (!bench::WriteAll(client.fd, "GET " + target + " HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n")) {
      return state.SkipWithError("no logs");
    }
    received = 0;
    std::vector<char> buffer(256 << 10);
    for (;;) {
      const ssize_t n = read(client.fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      received += n;
    }
    // The count includes the answer's head and any framing, so it may exceed the log's size; only
    // a smaller count shows a loss.
    if (received < total) state.SkipWithError("bytes lost");
  }
  // The count is reset in each iteration, so this multiplies the last one by the number of
  // iterations.
  state.SetBytesProcessed(state.iterations() * received);
}
BENCHMARK(BM_Logs)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::dockerfilter
