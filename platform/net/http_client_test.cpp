/*
 * Runs the real libcurl client against loopback and Unix-socket servers, and checks one shared set
 * of behaviours on both the real client and the in-memory fake. A typical test registers replies,
 * sends one or more requests, then checks the response or error together with what the server and
 * the address guard recorded. Those records are the evidence for what did not happen: no
 * connection, no followed redirect, no cookie. The parameterized suite reaches either client
 * through a small backend interface, so a difference between fake and real shows up as one failing
 * instance. Servers, guards and sinks are held by reference or pointer and have to outlive the
 * requests that use them.
 */
#include "platform/net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/net/testing/fake_http_client.h"
#include "platform/net/testing/fake_https_server.h"
#include "testing/expected_matchers.h"

namespace vorn::net {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::vorn::net::testing::FakeHttpsServer;
using ::vorn::net::testing::FakeReply;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;

// Every address the guard was shown, and whether it let it through.
class RecordingGuard {
 public:
  explicit RecordingGuard(std::vector<std::string> allowed) : allowed_(std::move(allowed)) {}

  // The returned function keeps a pointer to this recorder, so the recorder must outlive every
  // client or request that holds the function. The fixture's recorder is a member and its clients
  // are locals of the tests, which gives that order.
  ConnectionGuard guard() {
    return [this](std::string_view host, const IpAddress& address) -> Status {
      const std::scoped_lock lock(mu_);
      seen_.push_back(std::string(host) + " " + address.ToString());
      for (const std::string& allowed : allowed_) {
        if (address.ToString() == allowed) return Ok();
      }
      // Reached when no allowed address matches, and so for every address when the list is empty.
      // The address in the text lets a test tell which refusal became the request's error.
      return Fail("refused " + address.ToString());
    };
  }
  // Returns a copy made under the lock, so the caller can inspect it while the guard goes on
  // recording.
  std::vector<std::string> seen() const {
    const std::scoped_lock lock(mu_);
    return seen_;
  }

 private:
  // Const after construction, so the guard's answer depends on the address alone.
  const std::vector<std::string> allowed_;
  mutable std::mutex mu_;
  std::vector<std::string> seen_;  // guarded by mu_
};

// Each test gets its own server and an empty guard record, so counts of requests and connections
// start at zero. The leading colons in ::testing matter: inside vorn::net a plain testing names
// vorn::net::testing, not GoogleTest's namespace.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Expected<std::unique_ptr<FakeHttpsServer>> server = FakeHttpsServer::Start();
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  // Builds a real client that works with the fixture's server unless the test says otherwise: it
  // fills in the server's certificate and the loopback-only guard just where the options leave
  // them empty. A test that needs a client without the certificate or without a guard has to call
  // NewCurlHttpClient itself.
  std::unique_ptr<HttpClient> Client(HttpClientOptions options = {}) {
    if (options.extra_root_certificate_pem.empty()) {
      options.extra_root_certificate_pem = server_->certificate_pem();
    }
    if (!options.guard) options.guard = guard_.guard();
    Expected<std::unique_ptr<HttpClient>> client = NewCurlHttpClient(std::move(options));
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void. On failure the helper records it and returns null.
    EXPECT_TRUE(client);
    return client ? std::move(*client) : nullptr;
  }

  // Sends a GET with no deadline from the context, so the client's own exchange limit is what
  // bounds it. The body cap is 1 MiB here, not the request type's default of 8 MiB.
  Expected<HttpResponse> Get(HttpClient& client, std::string url, size_t max_body = 1 << 20) {
    return client.Do(Context::Background(),
                     HttpRequest{.url = std::move(url), .max_body_bytes = max_body});
  }

  std::unique_ptr<FakeHttpsServer> server_;
  RecordingGuard guard_{{"127.0.0.1"}};
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyAndSendsOnlyTheGivenHeaders) {
  server_->Route("/page?q=1", FakeReply{.headers = {{"X-Kind", "fake"}}, .body = "hello"});
  const auto client = Client();
  const Expected<HttpResponse> response = client->Do(
      Context::Background(), HttpRequest{.url = server_->Url("/page?q=1"),
                                         .headers = {{"User-Agent", "test-agent/1"}}});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  EXPECT_FALSE(response->body_truncated);
  EXPECT_EQ(response->Header("x-kind"), "fake");
  EXPECT_EQ(response->Header("missing"), std::nullopt);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/page?q=1");
  EXPECT_EQ(requests[0].Header("User-Agent"), "test-agent/1");
  EXPECT_EQ(requests[0].Header("Accept"), "");
  // The URL's host is itself an address, hence the same text twice: first the host, then the
  // address it resolved to. The port is part of neither.
  EXPECT_THAT(guard_.seen(), ElementsAre("127.0.0.1 127.0.0.1"));
}

TEST_F(HttpClientTest, AnErrorStatusOrARedirectIsAResponse) {
  server_->Route("/moved", FakeReply{.status = 302, .headers = {{"Location", "/there"}}});
  // The target is served so that a client which did follow the redirect would succeed with a 200
  // and be caught by the status check, not fail for some other reason.
  server_->Route("/there", FakeReply{.body = "followed"});
  const auto client = Client();
  const Expected<HttpResponse> missing = Get(*client, server_->Url("/nothing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  const Expected<HttpResponse> moved = Get(*client, server_->Url("/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->Header("Location"), "/there");
  // The two requests are /nothing and /moved. Following the redirect would add a third, for
  // /there.
  EXPECT_EQ(server_->requests().size(), 2u) << "the redirect must not be followed";
}

TEST_F(HttpClientTest, KeepsTheBodyUpToItsLimit) {
  server_->Route("/big", FakeReply{.body = std::string(300000, 'x')});
  const auto client = Client();
  struct Case {
    size_t limit;
    size_t kept;
    bool truncated;
  };
  // The edges are what matter: a limit equal to the body (300000) keeps it all and is not
  // truncation, one byte more changes nothing, and a limit of 0 still succeeds with an empty body
  // marked as truncated.
  for (const Case& c : {Case{1000, 1000, true}, Case{300000, 300000, false},
                        Case{300001, 300000, false}, Case{0, 0, true}}) {
    SCOPED_TRACE(c.limit);
    const Expected<HttpResponse> response = Get(*client, server_->Url("/big"), c.limit);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body.size(), c.kept);
    EXPECT_EQ(response->body_truncated, c.truncated);
  }
}

TEST_F(HttpClientTest, TheGuardsRefusalIsTheErrorAndNothingIsSent) {
  // An empty list allows nothing, so even the loopback address is refused.
  RecordingGuard refuse_all({});
  const auto client = Client({.guard = refuse_all.guard()});
  const std::string url = server_->Url("/");
  EXPECT_THAT(Get(*client, url), ErrorIs("Get \"" + url + "\": refused 127.0.0.1"));
  // The connection count, not the request count, is checked: with TLS a client could connect and
  // handshake without a request ever being recorded. Zero shows that the guard ran before the
  // connection was opened.
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(HttpClientTest, ARefusedAddressIsSkippedForTheNextOne) {
  const std::string port = std::to_string(server_->port());
  // The override matches on host and port together, so it must carry the port the server really
  // got. It replaces name resolution only; the guard is still asked about both addresses.
  const auto client = Client({.resolve_overrides = {"fake.test:" + port + ":10.0.0.1,127.0.0.1"}});
  server_->Route("/", FakeReply{.body = "ok"});
  const Expected<HttpResponse> response = Get(*client, "https://fake.test:" + port + "/");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "ok");
  EXPECT_THAT(guard_.seen(), ElementsAre("fake.test 10.0.0.1", "fake.test 127.0.0.1"));
}

TEST_F(HttpClientTest, AFailedAllowedConnectionIsNotReportedAsARefusal) {
  // A port bound but not listening refuses connections.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address was zero-initialized, so the port is 0 and the kernel picks a free one.
  // getsockname then reads back which it was.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const auto client = Client({.resolve_overrides = {"fake.test:" + port + ":10.0.0.1,127.0.0.1"}});
  const Expected<HttpResponse> response = Get(*client, "https://fake.test:" + port + "/");
  // Held open until the request is over, so that no other process can take the port and start to
  // listen on it in the meantime.
  close(fd);
  EXPECT_THAT(response, HasError(ErrorCode::kUnavailable));
  EXPECT_THAT(response, Not(ErrorContains("refused 10.0.0.1")));
  EXPECT_THAT(guard_.seen(), ElementsAre("fake.test 10.0.0.1", "fake.test 127.0.0.1"));
}

TEST_F(HttpClientTest, RefusesResponseHeadersOverTheirLimit) {
  FakeReply reply;
  // 270 KiB in all: over the client's bound, under libcurl's.
  for (int i = 0; i < 18; ++i) {
    // 18 values of 15360 bytes make 276480, past the 262144 allowed even before names are counted
    // and below libcurl's 307200. Fewer or shorter headers would not reach the client's limit, and
    // many more would meet libcurl's own check first.
    reply.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(15 * 1024, 'h'));
  }
  server_->Route("/headers", reply);
  const auto client = Client();
  const Expected<HttpResponse> response = Get(*client, server_->Url("/headers"));
  EXPECT_THAT(response, HasError(ErrorCode::kResourceExhausted));
  EXPECT_THAT(response, ErrorContains("response headers too large (over 262144 bytes)"));
}

TEST_F(HttpClientTest, AStalledServerEndsAtTheExchangeLimit) {
  server_->Route("/stall", FakeReply{.stall = true});
  const auto client = Client({.exchange_limit = std::chrono::milliseconds(300)});
  EXPECT_THAT(Get(*client, server_->Url("/stall")), HasError(ErrorCode::kDeadlineExceeded));
  // One recorded request shows that the time ran out while waiting for the reply, not while
  // connecting.
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(HttpClientTest, TheContextsDeadlineAndCancellationEndTheExchange) {
  server_->Route("/stall", FakeReply{.stall = true});
  // The client keeps its default limit of five seconds, so the 300 ms of the context is what ends
  // the first exchange.
  const auto client = Client();
  const auto [deadline_ctx, canceller] =
      Context::Background().WithTimeout(std::chrono::milliseconds(300));
  EXPECT_THAT(client->Do(deadline_ctx, HttpRequest{.url = server_->Url("/stall")}),
              HasError(ErrorCode::kDeadlineExceeded));

  const auto [cancelled, cancel] = Context::Background().WithCancel();
  // Cancelled before Do is called, so the request has to fail on a context that has already ended.
  cancel.Cancel();
  EXPECT_THAT(client->Do(cancelled, HttpRequest{.url = server_->Url("/")}),
              HasError(ErrorCode::kCancelled));
}

TEST_F(HttpClientTest, ARequestCarriesItsOwnLimits) {
  server_->Route("/stall", FakeReply{.stall = true});
  server_->Route("/", FakeReply{.body = "ok"});
  const auto client = Client();
  RecordingGuard refuse_all({});
  const std::string url = server_->Url("/");
  // The request's guard is asked after the client's, which let the address through.
  EXPECT_THAT(client->Do(Context::Background(),
                         HttpRequest{.url = url, .limits = {.guard = refuse_all.guard()}}),
              ErrorIs("Get \"" + url + "\": refused 127.0.0.1"));
  EXPECT_THAT(refuse_all.seen(), ElementsAre("127.0.0.1 127.0.0.1"));
  // Checked at this point because the requests further down do connect. A later check could no
  // longer show that the refused request opened nothing.
  EXPECT_EQ(server_->connections(), 0);
  // A bound of its own ends the stalled exchange long before the client's five seconds.
  EXPECT_THAT(client->Do(Context::Background(),
                         HttpRequest{.url = server_->Url("/stall"),
                                     .limits = {.exchange_limit = std::chrono::milliseconds(200)}}),
              HasError(ErrorCode::kDeadlineExceeded));
  // A view with defaults lends them to requests that set none, and a fresh connection works.
  const auto guarded = WithDefaultLimits(*client, {.guard = refuse_all.guard()});
  // The request built by Get has no guard, so the view supplies refuse_all. The base client's own
  // guard still runs first and allows the address, which is why the refusal text is the same as
  // above.
  EXPECT_THAT(Get(*guarded, url), ErrorIs("Get \"" + url + "\": refused 127.0.0.1"));
  const Expected<HttpResponse> fresh =
      client->Do(Context::Background(),
                 HttpRequest{.url = url, .limits = {.fresh_connection = true}});
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(fresh->body, "ok");
}

// A guard that refuses everything is installed, so a successful reply already shows it was not
// consulted, and its empty record confirms it. The small server accepts one connection, reads up
// to the blank line that ends the headers, and answers with a fixed reply.
TEST(HttpClientUnixSocket, SendsTheRequestOverTheSocketWithoutAskingTheGuard) {
  char dir_template[] = "/tmp/vorn-http-unix-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/s";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string received;
  std::thread server([&] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    // A read may return only part of the headers, so the loop collects until the blank line has
    // arrived or the connection ends or fails.
    while (received.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    const std::string_view reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\npong";
    (void)!write(fd, reply.data(), reply.size());
    close(fd);
  });
  RecordingGuard refuse_all({});
  // Made on first use, as the start-up makes the process's client.
  const std::unique_ptr<HttpClient> client =
      NewCurlHttpClientOnFirstUse({.guard = refuse_all.guard()});
  const Expected<HttpResponse> response = client->Do(
      Context::Background(),
      HttpRequest{.url = "http://engine/v1.41/_ping", .limits = {.unix_socket_path = path}});
  // The thread writes to received without a lock. Joining it first is what makes reading that
  // string below free of a data race.
  server.join();
  // Clean-up comes before the fatal assertion, which would return from the test and leave the
  // socket file and its directory behind.
  close(listener);
  unlink(path.c_str());
  rmdir(dir_template);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "pong");
  // The host "engine" is never resolved: it appears only in the Host header, and the path is sent
  // just as the URL has it.
  EXPECT_TRUE(received.starts_with("GET /v1.41/_ping HTTP/1.1\r\nHost: engine\r\n")) << received;
  EXPECT_THAT(refuse_all.seen(), IsEmpty());
}

// A Unix socket server on its own thread that answers each connection with a body of
// `body_bytes` written from one small buffer, so that only the client could hold it whole.
class StreamingUnixServer {
 public:
  StreamingUnixServer(std::string path, std::size_t body_bytes)
      : path_(std::move(path)), fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds. The structure was zeroed, so the path
    // stays null-terminated.
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    // The steps short-circuit: the first that fails leaves listening_ false, and the test checks
    // that before sending anything. The thread starts either way, and its accept then fails and
    // ends it.
    listening_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 4) == 0;
    // Started in the constructor's body, after path_, fd_ and listening_ are set, because the
    // thread uses fd_ at once. Connections are served one at a time.
    thread_ = std::jthread([this, body_bytes](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        Serve(client, body_bytes);
        close(client);
      }
    });
  }
  ~StreamingUnixServer() {
    thread_.request_stop();
    // The stop request is seen only between connections. Shutting the socket down is what wakes a
    // thread blocked in accept on Linux; without it the join below would wait for a client that
    // never comes.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    unlink(path_.c_str());
  }
  bool listening() const { return listening_; }

 private:
  static void Serve(int client, std::size_t body_bytes) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_bytes) +
                             "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a client that has gone away into an error return. A plain
    // write would raise SIGPIPE, which by default ends the whole test process.
    if (send(client, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    std::string piece(64 * 1024, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);
    for (std::size_t sent = 0; sent < body_bytes;) {
      // The last piece is cut to what remains, so exactly the announced Content-Length is sent.
      // With a body of 16 bytes the first and only send is 16 bytes long.
      const std::size_t n = std::min(piece.size(), body_bytes - sent);
      const ssize_t wrote = send(client, piece.data(), n, MSG_NOSIGNAL);
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
    }
  }

  std::string path_;
  int fd_;
  bool listening_ = false;
  std::jthread thread_;
};

// On Linux ru_maxrss is in KiB and is the highest resident size the process has ever reached. It
// never falls, so a difference of two readings shows only growth beyond the earlier peak.
long PeakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A 64 MiB body goes through the sink into a file without the process ever holding it.
TEST(HttpClientUnixSocket, StreamsALargeBodyIntoAFile) {
  constexpr std::size_t kBody = 64 << 20;
  char dir_template[] = "/tmp/vorn-http-stream-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  StreamingUnixServer small(dir + "/small.sock", 16);
  StreamingUnixServer large(dir + "/large.sock", kBody);
  ASSERT_TRUE(small.listening() && large.listening());
  Expected<std::unique_ptr<HttpClient>> client = NewCurlHttpClient({});
  ASSERT_TRUE(client) << client.error().message();
  // A first exchange loads what every exchange needs, so that the peak after it is the
  // baseline.
  ASSERT_TRUE((*client)->Do(Context::Background(),
                            HttpRequest{.url = "http://bundle/x",
                                        .limits = {.unix_socket_path = dir + "/small.sock"}}));
  const long before = PeakResidentKib();

  const std::string file = dir + "/body";
  // O_EXCL makes the open fail if the file already exists, so the size checked at the end comes
  // from this transfer alone.
  const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  std::size_t received = 0;
  bool in_order = true;
  const Expected<HttpResponse> response = (*client)->Do(
      Context::Background(),
      HttpRequest{.url = "http://bundle/bundle.tar",
                  .limits = {.unix_socket_path = dir + "/large.sock"},
                  .body_sink = [&](const HttpResponse& head, std::string_view piece) -> Status {
                    if (head.status != 200) return Fail("unexpected status");
                    // Samples the first byte of a piece and then every 4093rd, which is enough to
                    // notice lost or reordered data without comparing all 64 MiB.
                    for (std::size_t i = 0; i < piece.size(); i += 4093) {
                      // The server repeats one 64 KiB block, so the letter depends on the position
                      // within that block. Offset 65536 is 'a' again, while 65536 % 26 is 16 and
                      // would wrongly expect 'q'. The pieces need not line up with the blocks,
                      // which is why received is added.
                      const std::size_t at = (received + i) % (64 * 1024);
                      in_order = in_order && piece[i] == static_cast<char>('a' + at % 26);
                    }
                    received += piece.size();
                    // A short write is treated as a failure and not continued. The error returned
                    // here ends the transfer and becomes the error of Do.
                    if (write(out, piece.data(), piece.size()) !=
                        static_cast<ssize_t>(piece.size())) {
                      return Fail("short write");
                    }
                    return Ok();
                  }});
  close(out);
  const long growth_kib = PeakResidentKib() - before;
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(received, kBody);
  EXPECT_TRUE(in_order);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::size_t>(info.st_size), kBody);
  // Holding the whole body would add about 65536 KiB to the peak. The bound of 8192 KiB leaves
  // room for buffers and still catches that.
  EXPECT_LT(growth_kib, 8 * 1024) << "peak resident memory grew by " << growth_kib << " KiB";
  unlink(file.c_str());
  rmdir(dir_template);
}

// A function route answers from the request and the state the test keeps, as the fakes of
// the control plane do (deliveries, then acknowledgements).
TEST(FakeHttpsServerRoutes, AFunctionAnswersFromTheRequest) {
  Expected<std::unique_ptr<FakeHttpsServer>> server =
      FakeHttpsServer::Start(net::testing::Scheme::kHttp);
  ASSERT_TRUE(server) << server.error().message();
  std::vector<std::string> acknowledged;
  (*server)->RouteFunction("/ack", [&](const net::testing::FakeRequest& request) {
    // The vector belongs to the test and is captured by reference, so it keeps its contents from
    // one request to the next. That is why the second reply carries a count of 2.
    acknowledged.push_back(request.body);
    return FakeReply{.status = 202, .headers = {{"X-Count", std::to_string(acknowledged.size())}},
                     .body = "ack " + request.body};
  });
  Expected<std::unique_ptr<HttpClient>> client = NewCurlHttpClient({});
  ASSERT_TRUE(client) << client.error().message();
  std::vector<std::string> got;
  for (const std::string body : {"op-1", "op-2"}) {
    Expected<HttpResponse> response = (*client)->Do(
        Context::Background(),
        HttpRequest{.method = "POST", .url = (*server)->Url("/ack"), .body = body});
    ASSERT_TRUE(response) << response.error().message();
    const std::string count(response->Header("X-Count").value_or(""));
    got.push_back(response->StatusLine() + " " + count + " " + response->body);
  }
  EXPECT_THAT(got, ElementsAre("202 Accepted 1 ack op-1", "202 Accepted 2 ack op-2"));
  EXPECT_THAT(acknowledged, ElementsAre("op-1", "op-2"));
  // An empty function removes the route.
  (*server)->RouteFunction("/ack", nullptr);
  Expected<HttpResponse> gone =
      (*client)->Do(Context::Background(), HttpRequest{.url = (*server)->Url("/ack")});
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_EQ(gone->status, 404);
  // The request answered with 404 after the route was removed is recorded too: two POSTs and one
  // GET.
  EXPECT_EQ((*server)->requests().size(), 3u);
}

// Two replies are queued for three requests. The first is used once, and the last one stays and
// answers from then on, so "then" appears twice.
TEST(HttpClientPlain, SpeaksPlainHttpAndTakesQueuedRepliesInTurn) {
  Expected<std::unique_ptr<FakeHttpsServer>> server =
      FakeHttpsServer::Start(net::testing::Scheme::kHttp);
  ASSERT_TRUE(server) << server.error().message();
  (*server)->RouteQueue("/api", {FakeReply{.status = 404, .body = "first"},
                                 FakeReply{.status = 200, .body = "then"}});
  Expected<std::unique_ptr<HttpClient>> client = NewCurlHttpClient({});
  ASSERT_TRUE(client) << client.error().message();
  const std::string url = (*server)->Url("/api");
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  std::vector<std::string> got;
  for (const std::string body : {"a", "b", "c"}) {
    Expected<HttpResponse> response = (*client)->Do(
        Context::Background(), HttpRequest{.method = "POST", .url = url, .body = body});
    ASSERT_TRUE(response) << response.error().message();
    got.push_back(response->StatusLine() + " " + response->body);
  }
  EXPECT_THAT(got, ElementsAre("404 Not Found first", "200 OK then", "200 OK then"));
  const auto requests = (*server)->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].body, "b");
}

TEST_F(HttpClientTest, IgnoresProxiesOfTheEnvironment) {
  // A proxy that would refuse every connection: reaching the server shows it was not used.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, "http://127.0.0.1:9", 1);
  }
  // An exemption list in the environment could name 127.0.0.1. The proxy would then be bypassed
  // for that reason, and the test would pass even for a client that honours proxies.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  server_->Route("/", FakeReply{.body = "direct"});
  const auto client = Client();
  const Expected<HttpResponse> response = Get(*client, server_->Url("/"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "direct");
}

TEST_F(HttpClientTest, KeepsNoCookies) {
  server_->Route("/", FakeReply{.headers = {{"Set-Cookie", "session=1; Path=/"}}});
  const auto client = Client();
  // Both requests go through the same client, since remembered cookies would be kept there. The
  // cookie's path covers the second request, so a client with a cookie store would send it back.
  ASSERT_TRUE(Get(*client, server_->Url("/")));
  ASSERT_TRUE(Get(*client, server_->Url("/")));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Cookie"), "");
}

TEST_F(HttpClientTest, TrustsTheServerOnlyThroughTheExtraRoot) {
  // Made directly, because the fixture's Client() would fill in the missing certificate. The guard
  // still allows loopback, so what fails is the TLS handshake, and no HTTP request is sent before
  // that completes.
  Expected<std::unique_ptr<HttpClient>> untrusting =
      NewCurlHttpClient({.guard = guard_.guard()});
  ASSERT_TRUE(untrusting);
  EXPECT_THAT(Get(**untrusting, server_->Url("/")), HasError(ErrorCode::kUnavailable));
  EXPECT_THAT(server_->requests(), IsEmpty());
  // A bad certificate is reported when the client is made, not at the first request, so the
  // message names no method or URL.
  EXPECT_THAT(NewCurlHttpClient({.extra_root_certificate_pem = "not a certificate"}),
              ErrorIs("extra root certificate is not a PEM certificate"));
}

TEST_F(HttpClientTest, RefusesUrlsItCannotUse) {
  const auto client = Client();
  // The last entry contains a null byte, so its length of 24 is given explicitly: 8 for the
  // scheme, 9 for the address, 1 for the null and 6 for the rest. Without the length the view
  // would stop at the null and become a perfectly usable URL.
  const std::string_view urls[] = {"ftp://127.0.0.1/", "not a url", "file:///etc/passwd",
                                   std::string_view("https://127.0.0.1\0.evil/", 24)};
  for (std::string_view url : urls) {
    SCOPED_TRACE(url);
    EXPECT_THAT(Get(*client, std::string(url)), HasError(ErrorCode::kInvalidArgument));
  }
}

TEST(ResolveReference, JoinsAReferenceToItsBase) {
  struct Case {
    std::string_view base;
    std::string_view reference;
    std::string_view want;
  };
  // Read against /x/y, "z" replaces the last segment and gives /x/z, while "../z" also drops x and
  // gives /z. A reference starting with "//" keeps only the base's scheme, "?q" keeps host, port
  // and path, and an upper-case scheme comes out in lower case.
  const Case cases[] = {
      {"https://a.example/x/y", "/z", "https://a.example/z"},
      {"https://a.example/x/y", "z", "https://a.example/x/z"},
      {"https://a.example/x/y", "../z?q=1", "https://a.example/z?q=1"},
      {"https://a.example/x", "//b.example/p", "https://b.example/p"},
      {"https://a.example/x", "http://b.example/", "http://b.example/"},
      {"https://a.example/x", "HTTP://b.example/", "http://b.example/"},
      {"https://a.example:8443/x", "?q", "https://a.example:8443/x?q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const Expected<std::string> joined = ResolveReference(c.base, c.reference);
    ASSERT_TRUE(joined) << joined.error().message();
    EXPECT_EQ(*joined, c.want);
  }
  EXPECT_THAT(ResolveReference("https://a.example/", "http://[bad"),
              ErrorIs("invalid URL reference \"http://[bad\""));
}

}  // namespace
}  // namespace vorn::net

namespace vorn::net {
namespace {

using ::vorn::net::testing::FakeHttpClient;

// What the real client and the fake agree on, run against both: the real one over the
// loopback server, the fake from its table.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string Url(std::string_view path) const = 0;
  virtual void Serve(std::string_view path, const HttpResponse& response) = 0;
  virtual HttpClient& client() = 0;
  /// The body of the last request that arrived.
  virtual std::string LastBody() const = 0;
};

// Translates the shared response type into the fake server's reply. Set-up uses VORN_CHECK because
// GoogleTest's fatal assertions cannot be used in a constructor. No guard is installed, so every
// address is allowed.
class RealBackend final : public Backend {
 public:
  RealBackend() {
    Expected<std::unique_ptr<FakeHttpsServer>> server = FakeHttpsServer::Start();
    VORN_CHECK(server.has_value(), "fake server did not start");
    server_ = std::move(*server);
    Expected<std::unique_ptr<HttpClient>> client =
        NewCurlHttpClient({.extra_root_certificate_pem = server_->certificate_pem()});
    VORN_CHECK(client.has_value(), "client not made");
    client_ = std::move(*client);
  }
  std::string Url(std::string_view path) const override { return server_->Url(path); }
  void Serve(std::string_view path, const HttpResponse& response) override {
    FakeReply reply{.status = response.status, .reason = response.reason, .body = response.body};
    for (const HttpHeader& header : response.headers) {
      reply.headers.emplace_back(header.name, header.value);
    }
    server_->Route(std::string(path), reply);
  }
  HttpClient& client() override { return *client_; }
  std::string LastBody() const override {
    const auto requests = server_->requests();
    // Empty when nothing has arrived yet, so a test cannot tell that apart from a request without
    // a body.
    return requests.empty() ? "" : requests.back().body;
  }

 private:
  std::unique_ptr<FakeHttpsServer> server_;
  // Declared after the server and therefore destroyed before it, so the client lets go of its
  // connections while the server still exists.
  std::unique_ptr<HttpClient> client_;
};

// Replies are stored under the full URL, so Serve and the requests must both build it with Url().
// The host only serves as part of that key.
class FakeBackend final : public Backend {
 public:
  std::string Url(std::string_view path) const override {
    return "https://fake.test" + std::string(path);
  }
  void Serve(std::string_view path, const HttpResponse& response) override {
    client_.Respond(Url(path), response);
  }
  HttpClient& client() override { return client_; }
  std::string LastBody() const override {
    const auto requests = client_.requests();
    return requests.empty() ? "" : requests.back().body;
  }

 private:
  FakeHttpClient client_;
};

// The parameter chooses the backend: "real" gives the libcurl client with its server, and any
// other value the fake. Tests here may use only what Backend offers; something only one side can
// do belongs in that side's own tests.
class HttpClientBehaviour : public ::testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
    if (GetParam() == "real") {
      backend_ = std::make_unique<RealBackend>();
    } else {
      backend_ = std::make_unique<FakeBackend>();
    }
  }
  Expected<HttpResponse> Get(std::string_view path, size_t max_body = 1 << 20,
                             const Context& ctx = Context::Background()) {
    return backend_->client().Do(
        ctx, HttpRequest{.url = backend_->Url(path), .max_body_bytes = max_body});
  }

  std::unique_ptr<Backend> backend_;
};

TEST_P(HttpClientBehaviour, AnswersWithStatusHeadersAndBody) {
  backend_->Serve("/page", HttpResponse{.status = 201, .headers = {{"X-Kind", "k"}}, .body = "b"});
  backend_->Serve("/moved", HttpResponse{.status = 302, .headers = {{"Location", "/page"}}});
  backend_->Serve("/slow", HttpResponse{.status = 429, .reason = "Slow Down"});
  const Expected<HttpResponse> page = Get("/page");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->status, 201);
  // No reason was set for this reply, so both clients have to arrive at the standard phrase for
  // 201. The reply for /slow shows the opposite case: its own "Slow Down" wins over the standard
  // "Too Many Requests".
  EXPECT_EQ(page->reason, "Created");
  EXPECT_EQ(page->StatusLine(), "201 Created");
  EXPECT_EQ(page->Header("x-KIND"), "k");
  EXPECT_EQ(page->body, "b");
  const Expected<HttpResponse> moved = Get("/moved");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->Header("location"), "/page");
  EXPECT_EQ(moved->body, "");
  // This path was never served. Both backends must answer 404 with an empty body instead of
  // failing the request.
  const Expected<HttpResponse> missing = Get("/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "");
  EXPECT_EQ(missing->StatusLine(), "404 Not Found");
  const Expected<HttpResponse> slow = Get("/slow");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->StatusLine(), "429 Slow Down");
}

TEST_P(HttpClientBehaviour, StopsTheBodyAtTheLimit) {
  backend_->Serve("/big", HttpResponse{.status = 200, .body = std::string(3000, 'x')});
  struct Case {
    size_t limit;
    size_t kept;
    bool truncated;
  };
  for (const Case& c : {Case{1000, 1000, true}, Case{3000, 3000, false}, Case{0, 0, true}}) {
    SCOPED_TRACE(c.limit);
    const Expected<HttpResponse> response = Get("/big", c.limit);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body, std::string(c.kept, 'x'));
    EXPECT_EQ(response->body_truncated, c.truncated);
  }
}

TEST_P(HttpClientBehaviour, AnEndedContextFailsTheRequestNamingIt) {
  const auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  const std::string url = backend_->Url("/");
  // Nothing is served at this path, so a client that ignored the context would return a 404
  // response and no error.
  EXPECT_THAT(Get("/", 1 << 20, ctx), ErrorIs("Get \"" + url + "\": context canceled"));
}

TEST_P(HttpClientBehaviour, HandsTheBodyToASinkThatCanStopIt) {
  backend_->Serve("/stream", HttpResponse{.status = 202, .body = std::string(5000, 'y')});
  std::string got;
  int status = 0;
  const auto collect = [&](const HttpResponse& head, std::string_view piece) -> Status {
    status = head.status;
    EXPECT_EQ(head.reason, "Accepted");
    got += piece;
    return Ok();
  };
  // The cap of 10 bytes is deliberately far below the 5000 served: with a sink it must neither cut
  // the body nor mark it as truncated.
  HttpRequest request{.url = backend_->Url("/stream"), .max_body_bytes = 10,
                      .body_sink = collect};
  const Expected<HttpResponse> response = backend_->client().Do(Context::Background(), request);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 202);
  EXPECT_EQ(response->body, "");
  EXPECT_FALSE(response->body_truncated);
  EXPECT_EQ(status, 202);
  EXPECT_EQ(got, std::string(5000, 'y'));

  const Error full("sink is full", ErrorCode::kResourceExhausted);
  request.body_sink = [&](const HttpResponse&, std::string_view) -> Status { return Fail(full); };
  const Expected<HttpResponse> stopped = backend_->client().Do(Context::Background(), request);
  ASSERT_FALSE(stopped);
  // Compared as an error value and not by its text, since Do has to pass on the sink's own error
  // for a caller to recognise it.
  EXPECT_TRUE(stopped.error().Is(full)) << stopped.error().message();
}

TEST_P(HttpClientBehaviour, SendsABodyReadAsItGoes) {
  backend_->Serve("/upload", HttpResponse{.status = 201});
  std::string data(1 << 20, '\0');
  // The values repeat every 251 bytes (index 36 gives 252 % 251 = 1). That is not a divisor of the
  // usual power-of-two buffer sizes, so a lost, repeated or swapped block would change the
  // content.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  StringReader reader(data);
  HttpRequest request{.method = "PUT", .url = backend_->Url("/upload")};
  request.body_reader = &reader;
  request.body_length = data.size();
  const Expected<HttpResponse> response = backend_->client().Do(Context::Background(), request);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 201);
  // Written as a plain comparison so that a mismatch prints the short message and not two strings
  // of 1 MiB each.
  EXPECT_TRUE(backend_->LastBody() == data) << "the body arrives intact";

  // A reader that ends early, or fails, ends the request with that.
  StringReader short_reader("abc");
  // Three bytes are available where ten were announced. The client must report the early end and
  // not treat the short body as complete.
  request.body_reader = &short_reader;
  request.body_length = 10;
  EXPECT_THAT(backend_->client().Do(Context::Background(), request),
              ErrorIs(ErrUnexpectedEof().message()));
  const Error broken("disk gone", ErrorCode::kDataLoss);
  struct FailingReader final : ByteReader {
    explicit FailingReader(const Error& e) : error(e) {}
    // Fails on the first call, before it supplies a single byte. The request must end with this
    // same error, so the check below uses Is and not the message.
    Expected<size_t> Read(std::span<char>) override { return Fail(error); }
    Error error;
  } failing(broken);
  request.body_reader = &failing;
  const Expected<HttpResponse> failed = backend_->client().Do(Context::Background(), request);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(broken)) << failed.error().message();
}

// Every test of the suite runs once per name, and SetUp compares these strings, so a renamed
// "real" would silently run the fake twice.
INSTANTIATE_TEST_SUITE_P(RealAndFake, HttpClientBehaviour, ::testing::Values("real", "fake"));

TEST_F(HttpClientTest, ASinkReceivesChunksAsTheyArrive) {
  // The pieces are far enough apart that the client cannot take them all in one read, even
  // on a loaded machine; how a busy reader groups them is libcurl's.
  server_->Route("/slow", FakeReply{.pieces = {"one\n", "two\n", "three\n"},
                                    .piece_interval = std::chrono::milliseconds(150)});
  std::vector<std::string> pieces;
  const Expected<HttpResponse> response = Client()->Do(
      Context::Background(),
      HttpRequest{.url = server_->Url("/slow"),
                  .body_sink = [&](const HttpResponse&, std::string_view piece) -> Status {
                    // Copied into strings, so the collected pieces do not depend on the client's
                    // buffer after the sink returns.
                    pieces.emplace_back(piece);
                    return Ok();
                  }});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->Header("transfer-encoding"), "chunked");
  // At least two and not exactly three: neighbouring pieces may still be joined, but a client that
  // gathered the whole body first would deliver just one. The order and completeness are checked
  // on the joined text.
  EXPECT_GE(pieces.size(), 2u);
  std::string whole;
  for (const std::string& piece : pieces) whole += piece;
  EXPECT_EQ(whole, "one\ntwo\nthree\n");
}

TEST(FakeHttpClient, RecordsRequestsAndFailsAsTold) {
  FakeHttpClient client;
  client.FailWith("https://down.test/", Error("connection refused", ErrorCode::kUnavailable));
  const HttpRequest request{.method = "POST", .url = "https://down.test/", .body = "x"};
  const Expected<HttpResponse> response = client.Do(Context::Background(), request);
  EXPECT_THAT(response, ErrorIs("Post \"https://down.test/\": connection refused"));
  EXPECT_THAT(response, HasError(ErrorCode::kUnavailable));
  // A request that was told to fail is recorded like any other, with its method as given; only the
  // error text writes it as "Post".
  ASSERT_EQ(client.requests().size(), 1u);
  EXPECT_EQ(client.requests()[0].method, "POST");
  EXPECT_EQ(client.requests()[0].body, "x");
}

}  // namespace
}  // namespace vorn::net

namespace vorn::net {
namespace {

TEST(FakeHttpsServerPort, AFixedPortIsServedAndOneInUseIsNamed) {
  Expected<std::unique_ptr<FakeHttpsServer>> first =
      FakeHttpsServer::Start(testing::Scheme::kHttp);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const uint16_t port = (*first)->port();
  // The first server still holds the port, so the second cannot bind it. The expected text stops
  // after the colon because what follows is the system's own wording.
  EXPECT_THAT(FakeHttpsServer::Start(testing::Scheme::kHttp, port),
              ErrorContains("fake server: listen on 127.0.0.1:" + std::to_string(port) + ": "));
  // Resets the owned pointer inside the Expected, which destroys the server and releases its port
  // before the next one asks for it.
  first->reset();
  // Free again: a server on the fixed port takes it at once.
  Expected<std::unique_ptr<FakeHttpsServer>> again =
      FakeHttpsServer::Start(testing::Scheme::kHttp, port);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ((*again)->port(), port);
  EXPECT_EQ((*again)->Url("/x"), "http://127.0.0.1:" + std::to_string(port) + "/x");
}

}  // namespace
}  // namespace vorn::net
