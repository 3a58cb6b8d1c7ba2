// The sandbox proxies' copy path: bytes sent by a client to a StreamListener, read by the
// handler as the request body in pieces of 32 KiB and written to a Conn dialled to a loopback
// sink (a second StreamListener whose handler takes the connection over and drops what it
// reads), then answered. Every byte crosses two loopback
// connections, as a forwarded image build context or a CONNECT tunnel does.
//
// Release build, this machine (15 cores, load around 16): 256 MiB in 113-144 ms, 1.7-2.2
// GiB/s (median 2.19 GiB/s over 3 repetitions). Run as
//   build/bench/bench/stream_proxy_benchmark --benchmark_min_time=2

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/byte_stream.h"
#include "platform/net/conn.h"
#include "platform/net/dialer.h"
#include "platform/net/http_exchange.h"
#include "platform/net/stream_listener.h"

namespace vorn::net {
namespace {

constexpr std::int64_t kBodyBytes = std::int64_t{256} << 20;
constexpr std::size_t kPiece = 32 << 10;

// `total` bytes of one buffer sent again and again.
class RepeatReader final : public ByteReader {
 public:
  explicit RepeatReader(std::int64_t total) : left_(total) {}
  Expected<std::size_t> Read(std::span<char> buffer) override {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(left_, static_cast<std::int64_t>(buffer.size())));
    std::fill_n(buffer.data(), n, 'x');
    left_ -= static_cast<std::int64_t>(n);
    return n;
  }

 private:
  std::int64_t left_;
};

// Accepts connections on 127.0.0.1 and drops what they send.
class Sink {
 public:
  Sink() {
    auto made = StreamListener::Listen({}, [](ServerResponse& w, ServerRequest& r) {
      Expected<HijackedConn> taken = w.Hijack();
      if (!taken) return;
      std::array<char, 64 << 10> buffer;
      for (;;) {
        Expected<std::size_t> got = taken->reader->Read(buffer);
        if (!got || *got == 0) break;
      }
      taken->conn->Close();
      (void)r;
    });
    listener_ = std::move(*made);
    serving_ = std::async(std::launch::async, [this] { return listener_->Serve(); });
  }
  ~Sink() {
    listener_->Close();
    IgnoreError(serving_.get(), "closed");
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(listener_->port()); }

 private:
  std::unique_ptr<StreamListener> listener_;
  std::future<Status> serving_;
};

void BM_StreamProxyCopy(benchmark::State& state) {
  Sink sink;
  const SystemDialer dialer;
  const std::string sink_address = sink.address();
  auto made = StreamListener::Listen({}, [&](ServerResponse& w, ServerRequest& r) {
    Expected<std::unique_ptr<Conn>> upstream = dialer.DialTcp(r.context(), sink_address, {});
    if (!upstream) return w.WriteHeader(502);
    // The sink takes the connection over after this head.
    if (!(*upstream)->Write("GET / HTTP/1.1\r\nHost: sink\r\n\r\n")) return w.WriteHeader(502);
    std::array<char, kPiece> piece;
    std::uint64_t copied = 0;
    for (;;) {
      Expected<std::size_t> got = r.body().Read(piece);
      if (!got || *got == 0) break;
      if (!(*upstream)->Write(std::string_view(piece.data(), *got))) break;
      copied += *got;
    }
    (*upstream)->Close();
    IgnoreError(w.Write(std::to_string(copied)), "the client reads the count");
  });
  std::unique_ptr<StreamListener> proxy = std::move(*made);
  auto serving = std::async(std::launch::async, [&] { return proxy->Serve(); });
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy->port());
  for (auto _ : state) {
    Expected<std::unique_ptr<Conn>> conn = dialer.DialTcp(Context::Background(), proxy_address, {});
    RepeatReader body(kBodyBytes);
    IgnoreError(WriteRequest(Context::Background(), **conn,
                             {.method = "POST", .target = "/build", .host = "proxy"}, &body,
                             kBodyBytes),
                "the answer says");
    Expected<ClientResponse> response = ReadResponse(Context::Background(), **conn, {});
    std::string count;
    StringWriter out(count);
    std::array<char, 64> buffer;
    if (response) IgnoreError(Copy(*response->body, out, buffer), "the count tells");
    if (count != std::to_string(kBodyBytes)) state.SkipWithError("the proxy lost bytes");
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * kBodyBytes);
  proxy->Close();
  IgnoreError(serving.get(), "closed");
}
BENCHMARK(BM_StreamProxyCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorn::net
