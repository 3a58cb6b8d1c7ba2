/*
 * Drives the proxy over real loopback sockets: a ProxyServer runs the Proxy under test, raw
 * requests go in through Send or a client connection, and small upstreams listen on 127.0.0.2.
 * ProxyTest supplies a fake resolver and an Allow that admits that one loopback address, so
 * refusal and success can both be seen on one machine. GoModuleTest adds a cache directory on disk
 * with entries that must and must not be served. Public is compared with the verdicts of a Go
 * program over a table of addresses, and the last test covers starting and stopping the whole
 * service.
 */
#include "scripts/sservices/aiworker/egress/egress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/confined_file_system.h"
#include "platform/gosem/testing/oracle.h"
#include "platform/net/http_exchange.h"
#include "platform/net/idle_connections.h"
#include "platform/net/listen_socket.h"
#include "platform/net/testing/fake_dialer.h"
#include "scripts/sservices/aiworker/egress/proxy_fixture_test.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::egress {
namespace {

using ::testing::HasSubstr;
using vorn::testing::IsOk;
using namespace std::chrono_literals;
using fixture::Answer;
using fixture::ProxyServer;
using fixture::RawUpstream;
using fixture::Send;

// Spelled out instead of taken from ErrSandboxRefusal(), so a change of the wording, which clients
// see, fails here.
const std::string kRefusal = "vorn sandbox: the host and private networks are not reachable";

TEST(Public, AgreesWithGo) {
  const std::filesystem::path source = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";
  // The Go program is built from the test data and judges the same table, which makes its answers
  // the reference instead of a list kept by hand.
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      (source / "public_oracle/main.go").string(), std::string(VORN_BINARY_DIR) + "/go-oracle",
      "public_oracle");
  ASSERT_TRUE(binary) << binary.error().message();
  const std::string table = (source / "public_cases.txt").string();
  const Expected<std::vector<gosem::oracle::TableCase>> cases = gosem::oracle::ReadTable(table);
  ASSERT_TRUE(cases) << cases.error().message();
  const Expected<std::vector<std::string>> lines = gosem::oracle::RunOracle(*binary, {table});
  ASSERT_TRUE(lines) << lines.error().message();
  // Answers are matched to cases by index, so the counts have to agree before the loop.
  ASSERT_EQ(lines->size(), cases->size());
  int public_count = 0;
  for (std::size_t i = 0; i < cases->size(); ++i) {
    const std::string& text = (*cases)[i].fields[0];
    SCOPED_TRACE(text);
    const Expected<net::IpAddress> address = net::IpAddress::Parse(text);
    ASSERT_TRUE(address);
    const bool ours = Public(*address);
    public_count += ours ? 1 : 0;
    EXPECT_EQ(text + "\t" + (ours ? "true" : "false"), (*lines)[i]);
  }
  // The table holds both answers.
  EXPECT_GT(public_count, 3);
  EXPECT_LT(public_count, static_cast<int>(cases->size()) - 30);
}

// A proxy whose Allow also admits 127.0.0.2, where the upstreams listen.
class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() {
    dialer_.Resolve("upstream.test", {net::IpAddress::V4(127, 0, 0, 2)});
    // A harmless-looking name with a private address, for showing that the address is judged after
    // resolution.
    dialer_.Resolve("private.test", {net::IpAddress::V4(10, 9, 8, 7)});
  }
  Proxy MakeProxy() {
    return Proxy{.Allow =
                     [](const net::IpAddress& ip) {
                       return ip == net::IpAddress::V4(127, 0, 0, 2) || Public(ip);
                     },
                 .Timeout = 2s,
                 .Dialer = &dialer_};
  }
  // Proxies hold a plain pointer to this. As a member of the base class it is destroyed after the
  // servers that derived fixtures own.
  net::testing::FakeDialer dialer_;
};

TEST_F(ProxyTest, RefusesTheHostAndPrivateNetworks) {
  RawUpstream upstream;
  ProxyServer server(MakeProxy());
  // Loopback and private literals, a name that resolves to a private address, an IPv4-mapped
  // private address and IPv6 loopback all have to end in the same refusal.
  for (const std::string& target : std::vector<std::string>{"127.0.0.1:443", "10.1.2.3:443", "private.test:443", "[::ffff:192.168.1.1]:443",
        "[::1]:" + std::to_string(upstream.port())}) {
    SCOPED_TRACE(target);
    const Answer answer =
        Send(server.port(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    EXPECT_EQ(answer.status, 403);
    // A substring match leaves room for text the dialer may put in front; the newline shows that
    // the refusal closes the message.
    EXPECT_THAT(answer.body, HasSubstr(kRefusal + "\n"));
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
  }
  // The same rule through forward instead of connect. The Host field says "x", yet the address in
  // the URL decides where the request would go.
  const Answer forwarded =
      Send(server.port(), "GET http://127.0.0.1:" + std::to_string(upstream.port()) +
                              "/ HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(forwarded.status, 403);
  EXPECT_THAT(forwarded.body, HasSubstr(kRefusal));
}

TEST_F(ProxyTest, AnswersBadRequestsAndUnreachableDestinations) {
  Proxy proxy = MakeProxy();
  // Nothing is refused by address here, so a failure further down comes from the connection
  // attempt itself.
  proxy.Allow = [](const net::IpAddress&) { return true; };
  // Short enough to wait out, and the lower bound for the elapsed time measured at the end.
  proxy.Timeout = 300ms;
  ProxyServer server(std::move(proxy));
  // All of these are answered before a dial. The /go-mod/ request is among them because this proxy
  // has no GoModules, which leaves it a plain path like any other.
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"GET https://upstream.test/ HTTP/1.1\r\nHost: upstream.test\r\n\r\n", 400,
       "vorn sandbox: this is an HTTP proxy; send absolute http:// requests or CONNECT\n"},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "vorn sandbox: this is an HTTP proxy; send absolute http:// requests or CONNECT\n"},
      {"GET /go-mod/example.com/m/@v/v1.0.0.zip HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "vorn sandbox: this is an HTTP proxy; send absolute http:// requests or CONNECT\n"},
      {"CONNECT upstream.test HTTP/1.1\r\nHost: upstream.test\r\n\r\n", 400,
       "vorn sandbox: CONNECT needs host:port\n"},
      {"CONNECT upstream.test: HTTP/1.1\r\nHost: upstream.test:\r\n\r\n", 400,
       "vorn sandbox: CONNECT needs host:port\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Answer answer = Send(server.port(), c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  // Nothing answers: a listener whose queue is full lets a connection attempt wait.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  // 0x7f000002 is 127.0.0.2. Port 0 lets the kernel choose, and getsockname below reads the choice
  // back.
  sockaddr_in where{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(0x7f000002)}};
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(silent, 0), 0);
  socklen_t length = sizeof where;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&where), &length), 0);
  const std::string target = "127.0.0.2:" + std::to_string(ntohs(where.sin_port));
  std::vector<std::unique_ptr<net::Conn>> queued;
  // With a backlog of 0 Linux still queues one finished connection, so the first attempt may
  // succeed and the second finds the queue full. Connections that were made are held in `queued`,
  // because the listener never accepts them and they must keep their place.
  for (int i = 0; i < 2; ++i) {
    Expected<std::unique_ptr<net::Conn>> conn =
        net::SystemDialer().DialTcp(Context::Background(), target, {.timeout = 200ms});
    if (conn) queued.push_back(std::move(*conn));
  }
  const auto start = std::chrono::steady_clock::now();
  const Answer unreachable =
      Send(server.port(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_THAT(unreachable.body, HasSubstr("dial tcp " + target));
  // At least 300 ms shows that the attempt waited for Timeout and was not turned away at once;
  // under 5 s shows that the 30-second default was not used.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::close(silent);
}

TEST_F(ProxyTest, ForwardsARequestWithoutTheProxyFields) {
  net::HeaderFields seen;
  std::string seen_target;
  std::string seen_body;
  // The handler runs on a server thread and records into the locals above. They are read only
  // after Send has the answer, and the handler takes in the whole request body before it answers.
  Expected<std::unique_ptr<net::StreamListener>> upstream = net::StreamListener::Listen(
      {.address = "127.0.0.2:0"}, [&](net::ServerResponse& w, net::ServerRequest& r) {
        seen = r.fields;
        seen_target = r.target;
        char buffer[256];
        for (;;) {
          Expected<std::size_t> got = r.body().Read(buffer);
          if (!got || *got == 0) break;
          seen_body.append(buffer, *got);
        }
        w.header().Set("X-Upstream", "yes");
        w.WriteHeader(201);
        ASSERT_THAT(w.Write("hello "), IsOk());
        // Sends "hello " before the rest exists, so the answer leaves the upstream in pieces and
        // the proxy has to put it through as a stream.
        ASSERT_THAT(w.Flush(), IsOk());
        ASSERT_THAT(w.Write("world"), IsOk());
      });
  ASSERT_THAT(upstream, IsOk());
  auto serving = std::async(std::launch::async, [&] { return (*upstream)->Serve(); });
  ProxyServer server(MakeProxy());
  const std::string host = "upstream.test:" + std::to_string((*upstream)->port());
  // Four fields meant for the proxy or for one hop are mixed with X-Kept, which must survive; the
  // target is absolute here and has to reach the upstream as "/p?q=1".
  const Answer answer =
      Send(server.port(), "POST http://" + host + "/p?q=1 HTTP/1.1\r\nHost: " + host +
                              "\r\nProxy-Authorization: Basic c2VjcmV0\r\nConnection: "
                              "keep-alive\r\nProxy-Connection: keep-alive\r\nTe: trailers\r\n"
                              "X-Kept: 1\r\nContent-Length: 4\r\n\r\nbody");
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "hello world");
  EXPECT_EQ(answer.fields.count("x-upstream"), 1u);
  EXPECT_EQ(seen_target, "/p?q=1");
  EXPECT_EQ(seen_body, "body");
  EXPECT_EQ(net::FieldValue(seen, "X-Kept"), "1");
  EXPECT_EQ(net::FieldValue(seen, "Host"), host);
  // A field that is absent reads as an empty string, so this checks that each was dropped.
  for (const std::string_view gone : {"Proxy-Authorization", "Connection", "Proxy-Connection", "Te"}) {
    EXPECT_EQ(net::FieldValue(seen, gone), "") << gone;
  }
  // A body of unknown length goes on chunked.
  const Answer chunked =
      Send(server.port(), "PUT http://" + host + "/c HTTP/1.1\r\nHost: " + host +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 201);
  // The handler appends and nothing clears the string in between, so the first request's "body" is
  // followed by the chunks "abc" and "de".
  EXPECT_EQ(seen_body, "bodyabcde");
  (*upstream)->Close();
  // Serve reports being closed as an error, so a false status is the expected end.
  EXPECT_FALSE(serving.get());
}

// A forwarded answer read to its clean end leaves its upstream connection for the next
// request to the same destination; one the upstream closed while idle is left for a fresh one.
TEST_F(ProxyTest, ForwardedRequestsKeepCleanUpstreamConnections) {
  Proxy proxy = MakeProxy();
  proxy.Idle = std::make_shared<net::IdleConnections>(8);
  // The proxy is moved into the server below; this second handle to the same pool lets the test
  // watch its size.
  const std::shared_ptr<net::IdleConnections> idle = proxy.Idle;
  // The client can have the whole answer before the proxy puts the connection back, so the size is
  // polled for up to about a second instead of being read once.
  const auto kept = [&](std::size_t n) {
    for (int i = 0; i < 1000 && idle->size() != n; ++i) std::this_thread::sleep_for(1ms);
    return idle->size();
  };

  Expected<std::unique_ptr<net::StreamListener>> upstream = net::StreamListener::Listen(
      {.address = "127.0.0.2:0"},
      [](net::ServerResponse& w, net::ServerRequest&) { ASSERT_THAT(w.Write("kept"), IsOk()); });
  ASSERT_THAT(upstream, IsOk());
  auto serving = std::async(std::launch::async, [&] { return (*upstream)->Serve(); });

  // Answers every request on a connection of its own with a length and no "Connection:
  // close", then closes that connection: it looks reusable, and is gone when next taken.
  Expected<net::internal::ListenSocket> closing = net::internal::ListenTcpSocket("127.0.0.2", 0, "upstream");
  ASSERT_THAT(closing, IsOk());
  // Counted on the accepting thread and read by the test, hence atomic.
  std::atomic<int> accepted = 0;
  std::thread closer([&] {
    for (;;) {
      const int client = ::accept(closing->fd, nullptr, nullptr);
      // The shutdown at the end of the test makes accept fail, which is how this loop and its
      // thread finish.
      if (client < 0) return;
      ++accepted;
      std::string got;
      char buffer[4096];
      // Reads up to the blank line that ends a request head, which may come in several pieces;
      // these GET requests have no body after it.
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngone";
      EXPECT_EQ(::write(client, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
      ::close(client);
    }
  });

  {
    // The inner scope destroys the proxy server, and with it its handlers, before the upstreams
    // are taken down.
    ProxyServer server(std::move(proxy));
    const std::string host = "upstream.test:" + std::to_string((*upstream)->port());
    for (int i = 0; i < 3; ++i) {
      const Answer answer =
          Send(server.port(), "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, "kept");
      EXPECT_EQ(kept(1), 1u);  // one connection carried every request
    }
    const std::string gone = "127.0.0.2:" + std::to_string(closing->port);
    // The first round dials and leaves in the pool a connection the upstream has already closed.
    // The second must not fail on it but get its answer over a fresh one.
    for (int i = 0; i < 2; ++i) {
      const Answer answer =
          Send(server.port(), "GET http://" + gone + "/ HTTP/1.1\r\nHost: " + gone + "\r\n\r\n");
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, "gone");
    }
    // One accept for each round: the dead connection carried nothing in the second, and a request
    // was not sent more often than needed.
    EXPECT_EQ(accepted, 2);
  }
  ::shutdown(closing->fd, SHUT_RDWR);
  // Possible only after the shutdown, since the thread is otherwise blocked in accept. The
  // descriptor is closed after the join, so the thread never uses a closed one.
  closer.join();
  ::close(closing->fd);
  (*upstream)->Close();
  EXPECT_FALSE(serving.get());
}

TEST_F(ProxyTest, TunnelsCarryBytesBothWaysAndHalfClose) {
  RawUpstream upstream;
  ProxyServer server(MakeProxy());
  // Goes by name, so the tunnel also passes through the resolver and Allow.
  const std::string target = "upstream.test:" + std::to_string(upstream.port());
  std::unique_ptr<net::Conn> client = fixture::DialProxy(server.port());
  // The first bytes of the tunnel come with the CONNECT request.
  ASSERT_THAT(client->Write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\nping"),
              IsOk());
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  // Reads exactly the length of the reply and no more, so that whatever follows is left for the
  // check of the tunnel's bytes.
  EXPECT_EQ(fixture::ReadExactly(*client, established.size()), established);
  ASSERT_THAT(client->Write(" more"), IsOk());
  // Ends only the client's sending side. The proxy has to pass that end on to the upstream while
  // keeping the way back open for the answer.
  ASSERT_THAT(client->CloseWrite(), IsOk());
  // The upstream answers once it read the end of the client's stream.
  EXPECT_EQ(fixture::ReadAll(*client), "got: ping more");
}

TEST_F(ProxyTest, ClosingTheServerEndsEveryTunnel) {
  // An upstream that does not answer at the end of input, so the tunnel cannot finish through a
  // reply and the end seen below comes from closing the server.
  RawUpstream upstream(/*answer_at_end=*/false);
  auto server = std::make_unique<ProxyServer>(MakeProxy());
  const std::string target = "upstream.test:" + std::to_string(upstream.port());
  std::unique_ptr<net::Conn> client = fixture::DialProxy(server->port());
  ASSERT_THAT(client->Write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"),
              IsOk());
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  EXPECT_EQ(fixture::ReadExactly(*client, established.size()), established);
  server.reset();  // returns only once every handler has
  // The client must reach the end of the stream within the limit and find no stray bytes before
  // it.
  EXPECT_EQ(fixture::ReadAll(*client, 2s), "");
}

class GoModuleTest : public ProxyTest {
 protected:
  void SetUp() override {
    const std::filesystem::path root = std::filesystem::path(dir_.path()) / "cache";
    const std::filesystem::path v = root / "example.com/m/@v";
    // Creates the whole path, with v1.zip as a directory: a name with a served suffix that is not
    // a regular file.
    std::filesystem::create_directories(v / "v1.zip");
    Write(v / "v1.0.0.zip", "PK0123456789abcdef");
    Write(v / "v1.0.0.mod", "module example.com/m\n");
    Write(v / "v1.0.0.info", "{\"Version\":\"v1.0.0\"}");
    Write(v / "list", "v1.0.0\n");
    Write(std::filesystem::path(dir_.path()) / "outside.mod", "secret");
    // The link is resolved from @v, and four steps up (m, example.com, cache, the temporary
    // directory) lead to outside.mod. The target exists, so a 404 for it shows that the cache
    // directory confines what is opened.
    std::filesystem::create_symlink("../../../../outside.mod", v / "v9.0.0.mod");
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    // The disk is opened at "/" and takes names relative to it, so the leading slash is cut off.
    Expected<std::unique_ptr<fs::FileSystem>> cache = disk_->OpenDir(root.string().substr(1));
    ASSERT_THAT(cache, IsOk());
    Proxy proxy = MakeProxy();
    proxy.GoModules = std::move(*cache);
    server_ = std::make_unique<ProxyServer>(std::move(proxy));
  }
  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  // Each line in `extra` must bring its own line end, because the final one added here closes the
  // request head. For HEAD, Send is told so, since a Content-Length then comes without a body.
  Answer Get(const std::string& path, const std::string& method = "GET",
             const std::string& extra = "") {
    return Send(server_->port(), method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n",
                method == "HEAD");
  }

  vorn::testing::ScopedTempDir dir_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  // Declared last and so destroyed first: the server stops before the disk and the temporary
  // directory go away.
  std::unique_ptr<ProxyServer> server_;
};

TEST_F(GoModuleTest, ServesTheCacheFiles) {
  struct Case {
    std::string path;
    std::string body;
  } cases[] = {
      {"/go-mod/example.com/m/@v/v1.0.0.zip", "PK0123456789abcdef"},
      {"/go-mod/example.com/m/@v/v1.0.0.mod", "module example.com/m\n"},
      {"/go-mod/example.com/m/@v/v1.0.0.info", "{\"Version\":\"v1.0.0\"}"},
      // An absolute proxy request of the path, whatever host it names.
      {"http://proxy.golang.org/go-mod/example.com/m/@v/v1.0.0.mod", "module example.com/m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Answer answer = Get(c.path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.fields.count("last-modified"), 1u);
  }
  // Both ends of a byte range are included, so 0-9 is ten bytes: "PK" and the digits 0 to 7.
  const Answer range = Get("/go-mod/example.com/m/@v/v1.0.0.zip", "GET", "Range: bytes=0-9\r\n");
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "PK01234567");
  const Answer head = Get("/go-mod/example.com/m/@v/v1.0.0.zip", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // "PK", ten digits and six letters make 18: HEAD reports the size of the full file although it
  // sends no body.
  EXPECT_EQ(head.fields.at("content-length"), "18");
}

TEST_F(GoModuleTest, RefusesEverythingElseWithNotFound) {
  // The paths fail at different steps: no served suffix, no "/@v/", a name that is not in clean
  // form, a backslash, a directory, a link out of the cache, a missing file and an empty name. The
  // client gets the same answer for all of them.
  for (const std::string& path : std::vector<std::string>{
           "/go-mod/example.com/m/@v/list",
           "/go-mod/example.com/m/@latest",
           "/go-mod/example.com/m/@v/../@v/v1.0.0.mod",
           "/go-mod/example.com/m/@v/%2e%2e/@v/v1.0.0.mod",
           "/go-mod/example.com//m/@v/v1.0.0.mod",
           "/go-mod/example.com/m/@v/v1.0.0.mod/",
           "/go-mod/example.com/m/@v/v1.zip",
           "/go-mod/example.com/m/@v/v9.0.0.mod",
           "/go-mod/example.com/m/@v/v2.0.0.mod",
           "/go-mod/example.com\\m/@v/v1.0.0.mod",
           "/go-mod/",
       }) {
    SCOPED_TRACE(path);
    const Answer answer = Get(path);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "404 page not found\n");
  }
  // The file exists and GET would serve it, so the method alone causes this 404.
  const Answer post = Get("/go-mod/example.com/m/@v/v1.0.0.mod", "POST", "Content-Length: 0\r\n");
  EXPECT_EQ(post.status, 404);
}

TEST(ServeWithGoProxy, FailsBeforeListeningAndEndsWithTheContext) {
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  net::testing::FakeDialer dialer;
  bool listened = false;
  // The cache directory is missing, so the call must return its error and on_listen must not run.
  EXPECT_FALSE(ServeWithGoProxy(Context::Background(),
                                {.address = "127.0.0.1:0",
                                 .go_modules = "/nonexistent/cache",
                                 .disk = disk->get(),
                                 .dialer = &dialer,
                                 .on_listen = [&](uint16_t) { listened = true; }}));
  EXPECT_FALSE(listened);
  // Without go_modules the cache is skipped, and the unusable port makes the listen itself fail.
  EXPECT_FALSE(ServeWithGoProxy(Context::Background(), {.address = "127.0.0.1:bad",
                                                        .disk = disk->get(),
                                                        .dialer = &dialer}));

  auto [ctx, cancel] = Context::Background().WithCancel();
  std::promise<uint16_t> port;
  // Serving blocks until the context ends, so it runs on another thread and hands its port back
  // through the promise.
  auto serving = std::async(std::launch::async, [&, ctx = ctx] {
    return ServeWithGoProxy(ctx, {.address = "127.0.0.1:0",
                                  .disk = disk->get(),
                                  .dialer = &dialer,
                                  .on_listen = [&](uint16_t p) { port.set_value(p); }});
  });
  // Waits until the server listens, so the request below cannot come too early.
  const uint16_t listening = port.get_future().get();
  EXPECT_EQ(Send(listening, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 400);
  cancel.Cancel();
  // Ending the context is the normal way to stop and gives success, unlike the two failures above.
  EXPECT_THAT(serving.get(), IsOk());
}

}  // namespace
}  // namespace vorn::egress
