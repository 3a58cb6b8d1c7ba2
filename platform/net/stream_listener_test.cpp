/*
 * Drives the streaming server over real loopback and Unix sockets and checks what a client sees on
 * the wire. Most tests start a server with a small handler on a background thread, send raw
 * request bytes over a dialed connection, and compare what comes back until the connection ends.
 * Handlers run on the server's threads, so they share state with the test body through latches,
 * atomics or a mutex. That state is declared before the server, because destroying the server
 * waits for its handlers. Read helpers treat an error and a normal end alike, so tests that care
 * which one happened also check the clock.
 */
#include "platform/net/stream_listener.h"

#include <curl/curl.h>
#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/net/dialer.h"
#include "platform/net/http_exchange.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vorn::testing::IsOk;

using Clock = std::chrono::steady_clock;

// A server on 127.0.0.1:0 serving `handler` on its own thread until the fixture goes.
class Server {
 public:
  explicit Server(StreamHandler handler, StreamListenerOptions options = {}) {
    // The socket is listening before the serving thread starts, so address() and port() are valid
    // as soon as the constructor returns.
    Expected<std::unique_ptr<StreamListener>> made =
        StreamListener::Listen(std::move(options), std::move(handler));
    EXPECT_THAT(made, IsOk());
    listener_ = std::move(*made);
    serving_ = std::async(std::launch::async, [this] { return listener_->Serve(); });
  }
  ~Server() { Close(); }
  // Closing must come first, since get() waits for Serve to return. get() also leaves the future
  // invalid, so the destructor's call after an explicit Close skips the checks.
  void Close() {
    listener_->Close();
    if (serving_.valid()) {
      const Status served = serving_.get();
      // Serve has no successful outcome here: a clean shutdown is reported as the
      // ErrServerClosed() error.
      EXPECT_FALSE(served);
      if (!served) {
        EXPECT_TRUE(served.error().Is(ErrServerClosed()));
      }
    }
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(listener_->port()); }
  uint16_t port() const { return listener_->port(); }

 private:
  std::unique_ptr<StreamListener> listener_;
  std::future<Status> serving_;
};

// A failed dial records a test failure and gives null.
std::unique_ptr<Conn> Dial(const Server& server) {
  Expected<std::unique_ptr<Conn>> conn =
      SystemDialer().DialTcp(Context::Background(), server.address(), {.timeout = std::chrono::seconds(5)});
  EXPECT_THAT(conn, IsOk());
  return conn ? std::move(*conn) : nullptr;
}

// Everything the connection sends until it ends (or `limit` passes).
std::string ReadAll(Conn& conn, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  // One deadline covers the whole loop, not each read, so a server that trickles bytes cannot
  // extend it.
  auto [ctx, cancel] = Context::Background().WithTimeout(limit);
  std::string out;
  char buffer[4096];
  for (;;) {
    Expected<std::size_t> got = conn.Read(ctx, buffer);
    // A deadline that passes looks the same as a closed connection: both return what was gathered
    // so far.
    if (!got || *got == 0) return out;
    out.append(buffer, *got);
  }
}

// Has no deadline: it blocks until the body ends or a read fails, which the hijack tests use to
// wait for a half-close or a shutdown.
std::string ReadBody(ByteReader& body) {
  std::string out;
  char buffer[1000];
  for (;;) {
    Expected<std::size_t> got = body.Read(buffer);
    if (!got || *got == 0) return out;
    out.append(buffer, *got);
  }
}

// The count includes "." and ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything. It is 0 when the directory cannot be opened.
int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
  return n;
}

// One entry per thread plus "." and "..", so a single-threaded process gives 3; compare two calls
// rather than reading the number alone.
int Threads() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
  return n;
}

// libcurl aborts the transfer when a callback returns a count other than the one it was given, so
// the full size is returned.
size_t AppendTo(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

TEST(StreamListener, StreamsFlushedPiecesThatCurlReadsAsOneChunkedBody) {
  std::latch client_saw_a(1);
  Server server([&](ServerResponse& w, ServerRequest&) {
    // A failed ASSERT in a handler returns from the handler alone; the test body carries on.
    ASSERT_THAT(w.Write("a"), IsOk());
    ASSERT_THAT(w.Flush(), IsOk());
    // Holds back "b" until the client has received "a", which can only happen if Flush sent it
    // while the handler was still running.
    client_saw_a.wait();
    ASSERT_THAT(w.Write("b"), IsOk());
  });
  struct Seen {
    std::string body;
    std::latch* latch;
  } seen{"", &client_saw_a};
  std::string headers;
  CURL* curl = curl_easy_init();
  const std::string url = "http://" + server.address() + "/logs";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  // The unary plus turns the captureless lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t size, size_t n, void* out) -> size_t {
                     auto* s = static_cast<Seen*>(out);
                     s->body.append(data, size * n);
                     // The body only grows and "b" is not sent before this fires, so the
                     // comparison cannot miss "a". A latch of 1 must not be counted down twice.
                     if (s->body == "a") s->latch->count_down();
                     return size * n;
                   });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &seen);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &AppendTo);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_cleanup(curl);
  EXPECT_EQ(seen.body, "ab");
  EXPECT_THAT(headers, HasSubstr("Transfer-Encoding: chunked"));
}

TEST(StreamListener, HandsTheConnectionOverWithTheBytesReadAheadAndKeepsItsHalfClose) {
  Server server([](ServerResponse& w, ServerRequest&) {
    Expected<HijackedConn> taken = w.Hijack();
    ASSERT_THAT(taken, IsOk());
    // After Hijack the response object is dead, so the handler writes its own status line straight
    // to the connection.
    ASSERT_THAT(taken->conn->Write("HTTP/1.1 101 UPGRADED\r\n\r\n"), IsOk());
    // The raw bytes that came with the request, then the rest until the client's half-close.
    const std::string got = ReadBody(*taken->reader);
    ASSERT_THAT(taken->conn->Write("echo:" + got), IsOk());
    // The handler owns the closing of a taken connection; this is what ends the client's final
    // ReadBody.
    taken->conn->Close();
  });
  std::unique_ptr<Conn> conn = Dial(server);
  // "raw-1" travels in the same write as the header, so the server may read it along with the
  // request. It must then come out of the hijacked reader ahead of "|raw-2".
  ASSERT_THAT(conn->Write("POST /attach HTTP/1.1\r\nHost: x\r\nUpgrade: tcp\r\nConnection: Upgrade\r\n\r\nraw-1"),
              IsOk());
  Expected<ClientResponse> response = ReadResponse(Context::Background(), *conn, {});
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->status, 101);
  ASSERT_THAT(conn->Write("|raw-2"), IsOk());
  // Ends the handler's ReadBody while leaving the other direction open for the echo; a full close
  // would lose it.
  ASSERT_THAT(conn->CloseWrite(), IsOk());
  EXPECT_EQ(ReadBody(*response->body), "echo:raw-1|raw-2");
}

TEST(StreamListener, ManyHeldStreamsDelayNoNewRequest) {
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  Server server([&](ServerResponse& w, ServerRequest& r) {
    if (r.target == "/hold") {
      ASSERT_THAT(w.Flush(), IsOk());
      ++holding;
      // The context check lets handlers leave on server shutdown too, so a test that stops early
      // at a failed ASSERT does not hang in the server's destructor.
      while (!release.load() && !r.context().Done()) {
        IgnoreError(r.context().Sleep(std::chrono::milliseconds(20)), "polling the release");
      }
      return;
    }
    ASSERT_THAT(w.Write("quick"), IsOk());
  });
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(Dial(server));
    ASSERT_THAT(held.back()->Write("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"), IsOk());
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  while (holding.load() < 200 && Clock::now() < deadline) std::this_thread::yield();
  // The quick request is timed only once all 200 handlers are running, each holding its
  // connection's thread.
  ASSERT_EQ(holding.load(), 200);
  const Clock::time_point start = Clock::now();
  std::unique_ptr<Conn> quick = Dial(server);
  // "Connection: close" makes the server end the connection, so ReadAll returns then and not at
  // its 5 second limit, which would break the 1 second bound.
  ASSERT_THAT(quick->Write("GET /quick HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), IsOk());
  EXPECT_THAT(ReadAll(*quick), AllOf(StartsWith("HTTP/1.1 200 OK\r\n"), HasSubstr("\r\n\r\nquick")));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  release = true;
}

TEST(StreamListener, HeaderTimeoutClosesAHalfHeaderButNotASlowBody) {
  StreamListenerOptions options;
  options.header_timeout = std::chrono::milliseconds(200);
  Server server(
      [](ServerResponse& w, ServerRequest& r) {
        ASSERT_THAT(w.Write("got:" + ReadBody(r.body())), IsOk());
      },
      options);
  std::unique_ptr<Conn> half = Dial(server);
  ASSERT_THAT(half->Write("GET / HTTP/1.1\r\nHost:"), IsOk());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(ReadAll(*half), "");  // closed without an answer
  // ReadAll would also give "" after its own 5 seconds; finishing within 2 shows that the server
  // closed the connection.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

  std::unique_ptr<Conn> slow = Dial(server);
  ASSERT_THAT(slow->Write("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\n"),
              IsOk());
  for (const char* piece : {"a", "b", "c"}) {
    // The pieces go out at about 150, 300 and 450 ms. A header limit of 200 ms that kept running
    // into the body would cut the request off before "b".
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_THAT(slow->Write(piece), IsOk());
  }
  EXPECT_THAT(ReadAll(*slow), HasSubstr("\r\n\r\ngot:abc"));
}

TEST(StreamListener, CloseEndsStreamsAndHandedOverConnectionsAtOnce) {
  // Both baselines are taken before the server exists, and the inner scope destroys the server and
  // both clients before the counts are compared.
  const int threads_before = Threads();
  const int fds_before = OpenDescriptors();
  std::atomic<int> started{0};
  {
    auto server = std::make_unique<Server>([&](ServerResponse& w, ServerRequest& r) {
      if (r.target == "/attach") {
        Expected<HijackedConn> taken = w.Hijack();
        ASSERT_THAT(taken, IsOk());
        ++started;
        ReadBody(*taken->reader);  // blocks until the server closes
        return;
      }
      ASSERT_THAT(w.Flush(), IsOk());
      ++started;
      // Blocks until the connection goes (the client sends nothing more).
      char byte;
      IgnoreError(r.body().Read(std::span(&byte, 1)), "no body");
      // Close ends the context and waits for this handler, so the 10 second sleep has to be cut
      // short for the 1 second bound below to hold.
      while (!r.context().Done()) {
        IgnoreError(r.context().Sleep(std::chrono::seconds(10)), "waiting for the end");
      }
    });
    std::unique_ptr<Conn> stream = Dial(*server);
    std::unique_ptr<Conn> attach = Dial(*server);
    ASSERT_THAT(stream->Write("GET /logs HTTP/1.1\r\nHost: x\r\n\r\n"), IsOk());
    ASSERT_THAT(attach->Write("POST /attach HTTP/1.1\r\nHost: x\r\n\r\n"), IsOk());
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (started.load() < 2 && Clock::now() < deadline) std::this_thread::yield();
    // Both handlers must be under way, or Close would not be tested against a taken-over
    // connection and an open stream.
    ASSERT_EQ(started.load(), 2);
    const Clock::time_point start = Clock::now();
    server->Close();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    // The head was already flushed, so some bytes may arrive here; they are only drained. The
    // taken-over connection was never written to and must give nothing.
    ReadAll(*stream);
    EXPECT_EQ(ReadAll(*attach), "");
    server.reset();
  }
  EXPECT_EQ(Threads(), threads_before);
  EXPECT_EQ(OpenDescriptors(), fds_before);
}

TEST(StreamListener, PassesTargetsAsSentAndRefusesBadRequests) {
  std::mutex mu;
  std::vector<std::string> seen;
  Server server([&](ServerResponse& w, ServerRequest& r) {
    const std::scoped_lock lock(mu);
    // Records how each target was split: an absolute target's host wins over the Host field
    // ("proxy"), and the authority form leaves the path empty.
    seen.push_back(r.method + " " + r.target + " host=" + r.host + " url.host=" + r.url.host +
                   " path=" + r.url.path);
    ASSERT_THAT(w.Write("ok"), IsOk());
  });
  // The oversized field holds 2 << 20 = 2,097,152 bytes against the default limit of 1 << 20 =
  // 1,048,576, hence 431.
  const struct {
    std::string request;
    std::string want_status;
  } kCases[] = {
      {"GET http://example.com/p?q=1 HTTP/1.1\r\nHost: proxy\r\n\r\n", "HTTP/1.1 200"},
      {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", "HTTP/1.1 200"},
      {"GET / HTTP/1.1\r\nHost: x\r\nBig: " + std::string(2 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},  // no Host
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400"},
      {"GET /\x01 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
  };
  // A chunk size beyond 63 bits fails the handler's read of the body, and gets 400.
  Server reading([](ServerResponse& w, ServerRequest& r) {
    char buffer[16];
    // The chunk size sent is hexadecimal for 2^63, one more than the largest signed 64-bit value,
    // so the read must fail instead of delivering "ab".
    EXPECT_FALSE(r.body().Read(buffer));
    IgnoreError(w.Write("unreachable"), "the server answers 400 instead");
  });
  std::unique_ptr<Conn> chunked = Dial(reading);
  ASSERT_THAT(chunked->Write("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "8000000000000000\r\nab"),
              IsOk());
  EXPECT_THAT(ReadAll(*chunked, std::chrono::seconds(2)), StartsWith("HTTP/1.1 400"));
  for (const auto& c : kCases) {
    // Cutting the text to 60 characters keeps the 2 MiB request out of failure messages.
    SCOPED_TRACE(c.request.substr(0, 60));
    std::unique_ptr<Conn> conn = Dial(server);
    ASSERT_THAT(conn->Write(c.request), IsOk());
    // The accepted requests do not ask for a close; the half-close tells the server that no
    // further request follows, so ReadAll can end before its limit.
    ASSERT_THAT(conn->CloseWrite(), IsOk());
    EXPECT_THAT(ReadAll(*conn), StartsWith(c.want_status));
  }
  // Exactly two entries: the five refused requests must never reach the handler.
  EXPECT_THAT(seen, ::testing::ElementsAre(
                        "GET http://example.com/p?q=1 host=example.com url.host=example.com path=/p",
                        "CONNECT example.com:443 host=example.com:443 url.host=example.com:443 path="));
}

TEST(StreamListener, KeepsConnectionsAliveAndDrainsUnreadBodies) {
  Server server([](ServerResponse& w, ServerRequest& r) {
    ASSERT_THAT(w.Write(r.target), IsOk());
  });
  std::unique_ptr<Conn> conn = Dial(server);
  // Two requests on one connection: the first with a chunked body (extensions, trailer) the
  // handler never reads.
  ASSERT_THAT(conn->Write("POST /one HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3;ext=1\r\nabc\r\n0\r\nTrailer: t\r\n\r\n"
                          "GET /two HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
              IsOk());
  const std::string got = ReadAll(*conn);
  const std::size_t one = got.find("\r\n\r\n/one");
  // Searching from offset 1 skips the status line at 0 and finds the second answer's.
  const std::size_t two = got.find("HTTP/1.1 200 OK\r\n", 1);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_NE(one, std::string::npos) << got;
  EXPECT_NE(two, std::string::npos) << got;
  // The answer is whole when the handler returns, so it is not chunked and the body directly
  // follows the blank line. A chunked one would have a size line in between.
  EXPECT_TRUE(got.ends_with("\r\n\r\n/two")) << got;
}

TEST(StreamListener, ClosesAfterAnUnreadBodyTooLargeToDrain) {
  Server server([](ServerResponse& w, ServerRequest&) { ASSERT_THAT(w.Write("ignored"), IsOk()); });
  std::unique_ptr<Conn> conn = Dial(server);
  // Sends from its own thread because the write can block once the server stops reading, while the
  // answer has to be read at the same time.
  std::jthread sender([&conn] {
    IgnoreError(conn->Write("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" +
                            std::string(1 << 20, 'b')),
                "the server stops reading past its drain limit");
  });
  EXPECT_THAT(ReadAll(*conn), AllOf(StartsWith("HTTP/1.1 200 OK\r\n"), HasSubstr("Connection: close\r\n"),
                                    HasSubstr("\r\n\r\nignored")));
  // Comes before the jthread's destructor joins the sender, so that the join does not wait on a
  // write that is still blocked.
  conn->Close();
}

TEST(StreamListener, ServesOnAUnixSocket) {
  vorn::testing::ScopedTempDir dir;
  const std::string path = dir.path() + "/s.sock";
  StreamListenerOptions options;
  options.unix_socket_path = path;
  // Uses the listener directly, since the Server fixture builds its address from a TCP port and a
  // Unix socket reports port 0.
  auto made = StreamListener::Listen(options, [](ServerResponse& w, ServerRequest& r) {
    ASSERT_THAT(w.Write("from " + r.remote_address), IsOk());
  });
  ASSERT_THAT(made, IsOk());
  std::unique_ptr<StreamListener> listener = std::move(*made);
  auto serving = std::async(std::launch::async, [&] { return listener->Serve(); });
  Expected<std::unique_ptr<Conn>> conn = SystemDialer().DialUnix(Context::Background(), path);
  ASSERT_THAT(conn, IsOk());
  ASSERT_THAT(WriteRequest(Context::Background(), **conn, {.method = "GET", .target = "/", .host = "docker"},
                           nullptr, 0),
              IsOk());
  Expected<ClientResponse> response = ReadResponse(Context::Background(), **conn, {});
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(ReadBody(*response->body), "from @");
  // Must precede serving.get(), which waits for Serve to return; Close is also what removes the
  // socket file checked below.
  listener->Close();
  EXPECT_FALSE(serving.get());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vorn::net
