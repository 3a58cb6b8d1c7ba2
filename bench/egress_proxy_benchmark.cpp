// The sandbox's egress proxy under load, each figure beside its direct path or reference:
// the Proxy served on loopback with an Allow that also admits loopback (the command's proxy
// keeps the public-only rule), in front of an echo sink and an HTTP sink on 127.0.0.1.
//
//   BM_Tunnel/0|1|2       one connection carrying EGRESS_BENCH_MIB (default 256) MiB each way,
//                         direct to the echo sink (0), through a CONNECT tunnel of the proxy
//                         (1) or of the Go reference on EGRESS_BENCH_GO_PORT (2)
//   BM_HeldTunnels/0|1    EGRESS_BENCH_TUNNELS (1000) connections held open, each echoing 1 KiB
//                         a second for EGRESS_BENCH_SECONDS (5), while further ones are opened
//                         (open_p50_ms, open_p99_ms: connect, CONNECT and one echo), direct (0)
//                         or through the proxy (1); rss_mb and threads are the process's growth
//   BM_ForwardGet/0|1|2   keep-alive GETs of 1 KiB from 64 clients: through the proxy (0), the
//                         Go reference on EGRESS_BENCH_GO_PORT (1), direct to the sink (2)
//   BM_Public             Public over 10,000 addresses of every class (written one a line to
//                         EGRESS_BENCH_ADDRESSES when set, for the Go reference to time)
//   BM_RefusedConnect/0|1 a fresh connection's CONNECT to 10.1.2.3:80, answered 403, by the
//                         proxy (0) or the Go reference (1)
//
// bash bench/egress_proxy.sh runs it with the reference and prints the ratios.

#include <benchmark/benchmark.h>

#include <poll.h>

#include <array>
#include <cstdio>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_sockets.h"
#include "platform/base/context.h"
#include "platform/net/dialer.h"
#include "platform/net/ip_address.h"
#include "platform/net/stream_listener.h"
#include "scripts/sservices/aiworker/egress/egress.h"

namespace vorn::egress {
namespace {

using bench::Client;
using Clock = std::chrono::steady_clock;

// The sinks and the served proxy, made once and kept for the process.
struct World {
  World() {
    bench::RaiseFileLimit();
    auto made = net::StreamListener::Listen({}, [](net::ServerResponse& w, net::ServerRequest&) {
      w.header().Set("Content-Length", "1024");
      IgnoreError(w.Write(std::string(1024, 'x')), "the client has gone");
    });
    http_sink = std::move(*made);
    http_port = http_sink->port();
    std::thread([this] { IgnoreError(http_sink->Serve(), "served for the process"); }).detach();
    proxy.Dialer = &dialer;
    proxy.Allow = [](const net::IpAddress& ip) { return ip.IsLoopback() || Public(ip); };
    // Idle upstream connections kept, as the command's proxy keeps them.
    proxy.Idle = std::make_shared<net::IdleConnections>(64);
    std::promise<std::uint16_t> listening;
    std::thread([this, &listening] {
      IgnoreError(ServeProxy(Context::Background(), proxy, "127.0.0.1:0",
                             [&listening](std::uint16_t port) { listening.set_value(port); }),
                  "served for the process");
    }).detach();
    proxy_port = listening.get_future().get();
  }

  bench::EchoSink echo;
  std::unique_ptr<net::StreamListener> http_sink;
  std::uint16_t http_port = 0;
  net::SystemDialer dialer;
  Proxy proxy;
  std::uint16_t proxy_port = 0;
};

World& TheWorld() {
  static World* world = new World;
  return *world;
}

// A connection to the echo sink, direct or through a tunnel of the proxy on `proxy_port`
// (the proxy's own when 0); fd -1 when it failed.
std::unique_ptr<Client> OpenEcho(bool proxied, std::uint16_t proxy_port = 0) {
  World& world = TheWorld();
  auto client = std::make_unique<Client>();
  if (proxy_port == 0) proxy_port = world.proxy_port;
  client->fd = bench::ConnectTcp(proxied ? proxy_port : world.echo.port());
  if (client->fd < 0 || !proxied) return client;
  const std::string target = "127.0.0.1:" + std::to_string(world.echo.port());
  if (!bench::WriteAll(client->fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n") ||
      client->ReadAnswer() != 200) {
    close(client->fd);
    client->fd = -1;
  }
  return client;
}

// Sends and reads back `size` bytes; false when the echo did not come whole.
bool Echo(Client& client, std::size_t size) {
  if (!bench::WriteAll(client.fd, std::string(size, 'e')) || !client.Fill(size)) return false;
  client.pending.erase(0, size);
  return true;
}

void BM_Tunnel(benchmark::State& state) {
  const bool proxied = state.range(0) != 0;
  const std::int64_t go_port = bench::EnvNumber("EGRESS_BENCH_GO_PORT", 0);
  if (state.range(0) == 2 && go_port == 0) return state.SkipWithError("EGRESS_BENCH_GO_PORT unset");
  const std::int64_t total = bench::EnvNumber("EGRESS_BENCH_MIB", 256) << 20;
  const std::string chunk(64 << 10, 't');
  for (auto _ : state) {
    std::unique_ptr<Client> client =
        OpenEcho(proxied, state.range(0) == 2 ? static_cast<std::uint16_t>(go_port) : 0);
    if (client->fd < 0) return state.SkipWithError("no connection");
    std::thread writer([&] {
      for (std::int64_t sent = 0; sent < total; sent += static_cast<std::int64_t>(chunk.size())) {
        if (!bench::WriteAll(client->fd, chunk)) break;
      }
      shutdown(client->fd, SHUT_WR);
    });
    std::int64_t received = 0;
    std::vector<char> buffer(256 << 10);
    for (;;) {
      const ssize_t n = read(client->fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      received += n;
    }
    writer.join();
    if (received != total) state.SkipWithError("bytes lost");
  }
  state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_Tunnel)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeldTunnels(benchmark::State& state) {
  const bool proxied = state.range(0) == 1;
  const auto count = static_cast<std::size_t>(bench::EnvNumber("EGRESS_BENCH_TUNNELS", 1000));
  const auto seconds = bench::EnvNumber("EGRESS_BENCH_SECONDS", 5);
  TheWorld();
  for (auto _ : state) {
    const std::int64_t rss_before = bench::ProcStatus("VmRSS");
    const std::int64_t threads_before = bench::ProcStatus("Threads");
    std::vector<std::unique_ptr<Client>> held;
    for (std::size_t i = 0; i < count; ++i) held.push_back(OpenEcho(proxied));
    std::atomic<bool> holding{true};
    std::vector<double> opens;
    std::thread opener([&] {
      while (holding) {
        const auto start = Clock::now();
        std::unique_ptr<Client> extra = OpenEcho(proxied);
        if (extra->fd >= 0 && Echo(*extra, 1)) {
          opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    std::vector<bool> served(count, true);
    std::int64_t rss_peak = 0, threads_peak = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (auto tick = Clock::now(); tick < end; tick += std::chrono::seconds(1)) {
      for (std::size_t i = 0; i < count; ++i) {
        if (held[i]->fd < 0 || !served[i]) served[i] = false;
        else if (!bench::WriteAll(held[i]->fd, std::string(1024, 'k'))) served[i] = false;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (served[i] && !held[i]->Fill(1024)) served[i] = false;
        if (served[i]) held[i]->pending.erase(0, 1024);
      }
      rss_peak = std::max(rss_peak, bench::ProcStatus("VmRSS"));
      threads_peak = std::max(threads_peak, bench::ProcStatus("Threads"));
      std::this_thread::sleep_until(tick + std::chrono::seconds(1));
    }
    holding = false;
    opener.join();
    state.counters["served"] = static_cast<double>(std::count(served.begin(), served.end(), true));
    state.counters["tunnels"] = static_cast<double>(count);
    state.counters["rss_mb"] = static_cast<double>(rss_peak - rss_before) / 1024;
    state.counters["threads"] = static_cast<double>(threads_peak - threads_before);
    state.counters["opened"] = static_cast<double>(opens.size());
    state.counters["open_p50_ms"] = bench::Quantile(opens, 0.5);
    state.counters["open_p99_ms"] = bench::Quantile(opens, 0.99);
    held.clear();
  }
  // Let the closed connections' threads end before the next figure.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}
BENCHMARK(BM_HeldTunnels)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ForwardGet(benchmark::State& state) {
  World& world = TheWorld();
  const std::int64_t go_port = bench::EnvNumber("EGRESS_BENCH_GO_PORT", 0);
  if (state.range(0) == 1 && go_port == 0) return state.SkipWithError("EGRESS_BENCH_GO_PORT unset");
  const std::uint16_t port = state.range(0) == 0   ? world.proxy_port
                             : state.range(0) == 1 ? static_cast<std::uint16_t>(go_port)
                                                   : world.http_port;
  const std::string target = "127.0.0.1:" + std::to_string(world.http_port);
  const std::string request =
      state.range(0) == 2 ? "GET / HTTP/1.1\r\nHost: " + target + "\r\n\r\n"
                          : "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  Client client;
  client.fd = bench::ConnectTcp(port);
  std::string body;
  for (auto _ : state) {
    if (!bench::WriteAll(client.fd, request) || client.ReadAnswer(&body) != 200 || body.size() != 1024) {
      return state.SkipWithError("request failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForwardGet)->Arg(0)->Arg(1)->Arg(2)->Threads(64)->MinTime(2)->UseRealTime();

// 10,000 addresses, a tenth of them public, the rest spread over the refused classes, in
// IPv4, IPv6 and IPv4-mapped forms.
std::vector<std::string> AddressTexts() {
  std::mt19937 random(133);
  auto byte = [&] { return std::to_string(random() % 256); };
  auto hex = [&] {
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(random() % 0x10000));
    return std::string(text);
  };
  const std::vector<std::function<std::string()>> classes = {
      [&] { return "8." + byte() + "." + byte() + "." + byte(); },                // public
      [&] { return "2606:4700:" + hex() + "::" + hex(); },                        // public v6
      [&] { return "127." + byte() + "." + byte() + "." + byte(); },              // loopback
      [&] { return "10." + byte() + "." + byte() + "." + byte(); },               // private
      [&] { return "172.16." + byte() + "." + byte(); },                          // private
      [&] { return "192.168." + byte() + "." + byte(); },                         // private
      [&] { return "169.254." + byte() + "." + byte(); },                         // link-local
      [&] { return "224." + byte() + "." + byte() + "." + byte(); },              // multicast
      [&] { return std::string("255.255.255.255"); },                             // broadcast
      [&] { return std::string("0.0.0.0"); },                                     // unspecified
      [&] { return "100.64." + byte() + "." + byte(); },                          // shared
      [&] { return "198.18." + byte() + "." + byte(); },                          // benchmarking
      [&] { return "203.0.113." + byte(); },                                      // documentation
      [&] { return "240." + byte() + "." + byte() + "." + byte(); },              // reserved
      [&] { return std::string("::1"); },                                         // loopback v6
      [&] { return std::string("::"); },                                          // unspecified v6
      [&] { return "fd00:" + hex() + "::" + hex(); },                             // unique local
      [&] { return "fe80::" + hex(); },                                           // link-local v6
      [&] { return "ff02::" + hex(); },                                           // multicast v6
      [&] { return "2001:db8:" + hex() + "::" + hex(); },                         // documentation
      [&] { return "2002:" + hex() + "::" + hex(); },                             // 6to4
      [&] { return "2001:0:" + hex() + "::" + hex(); },                           // Teredo
      [&] { return "64:ff9b::" + byte() + "." + byte() + "." + byte() + "." + byte(); },
      [&] { return "::ffff:10." + byte() + "." + byte() + "." + byte(); },        // mapped private
      [&] { return "::ffff:8." + byte() + "." + byte() + "." + byte(); },         // mapped public
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < 10'000; ++i) out.push_back(classes[i % classes.size()]());
  return out;
}

void BM_Public(benchmark::State& state) {
  const std::vector<std::string> texts = AddressTexts();
  if (const char* path = std::getenv("EGRESS_BENCH_ADDRESSES")) {  // NOLINT: benchmark setting
    std::ofstream out(path);
    for (const std::string& text : texts) out << text << '\n';
  }
  std::vector<net::IpAddress> addresses;
  for (const std::string& text : texts) addresses.push_back(*net::IpAddress::Parse(text));
  std::int64_t allowed = 0;
  for (auto _ : state) {
    allowed = 0;
    for (const net::IpAddress& address : addresses) allowed += Public(address) ? 1 : 0;
    benchmark::DoNotOptimize(allowed);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(addresses.size()));
  state.counters["allowed"] = static_cast<double>(allowed);
}
BENCHMARK(BM_Public);

void BM_RefusedConnect(benchmark::State& state) {
  World& world = TheWorld();
  const std::int64_t go_port = bench::EnvNumber("EGRESS_BENCH_GO_PORT", 0);
  if (state.range(0) == 1 && go_port == 0) return state.SkipWithError("EGRESS_BENCH_GO_PORT unset");
  const auto port = state.range(0) == 0 ? world.proxy_port : static_cast<std::uint16_t>(go_port);
  for (auto _ : state) {
    Client client;
    client.fd = bench::ConnectTcp(port);
    if (!bench::WriteAll(client.fd, "CONNECT 10.1.2.3:80 HTTP/1.1\r\nHost: 10.1.2.3:80\r\n\r\n") ||
        client.ReadAnswer() != 403) {
      return state.SkipWithError("not refused");
    }
  }
}
BENCHMARK(BM_RefusedConnect)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorn::egress
