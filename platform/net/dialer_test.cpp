/*
 * Tests the splitting of addresses, the dial functions and the connections they give, against real
 * sockets on loopback or in a temporary directory. Listeners here are mostly left without an
 * accept call, since the kernel completes a connection by itself as long as the queue has room.
 * Names come from a table in the fake dialer, while the system dialer is given only literal
 * addresses and paths, so no test depends on a name server. Blocking behaviour is checked by
 * measuring elapsed time: a short wait must end the call, and the one-second bounds leave slack
 * for a slow machine.
 */
#include "platform/net/dialer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/net/listen_socket.h"
#include "platform/net/testing/fake_dialer.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::net {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::HasError;
using vorn::testing::HasValue;
using vorn::testing::IsOk;

TEST(SplitHostPort, SplitsAsGo) {
  const struct {
    std::string in;
    std::string host;
    std::string port;
    // Empty when the split must succeed. Otherwise the text the failure must contain, and host and
    // port are not compared.
    std::string error;
  } kCases[] = {
      {"example.com:443", "example.com", "443", ""},
      {"[::1]:80", "::1", "80", ""},
      {":2375", "", "2375", ""},
      {"h:", "h", "", ""},
      {"example.com", "", "", "address example.com: missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a[b]:80", "", "", "address a[b]:80: unexpected '[' in address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    auto got = SplitHostPort(c.in);
    if (!c.error.empty()) {
      EXPECT_THAT(got, ErrorContains(c.error));
      continue;
    }
    // Host and port are compared as a pair, so an empty half counts too: ":2375" must give ("",
    // "2375") and "h:" must give ("h", "").
    EXPECT_THAT(got, HasValue(std::pair(c.host, c.port)));
  }
}

// A listening socket on 127.0.0.1 (never accepting: the kernel completes connections).
struct Listening {
  Listening() {
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide;
    // port() gives the one picked.
    Expected<internal::ListenSocket> made = internal::ListenTcpSocket("127.0.0.1", 0, "test");
    EXPECT_THAT(made, IsOk());
    socket = *made;
  }
  // Closes whatever descriptor the member holds at the end, so a test that closes it early has to
  // put another one in its place.
  ~Listening() { ::close(socket.fd); }
  std::string port() const { return std::to_string(socket.port); }
  internal::ListenSocket socket;
};

// The refusal carries the address in its text, which lets a test tell which address an error came
// from.
Status RefuseUnlessLoopback(const IpAddress& address) {
  if (address.IsLoopback()) return Ok();
  return Fail("refused " + address.ToString(), ErrorCode::kPermissionDenied);
}

TEST(Dialer, ChecksEveryAddressAndTriesTheAllowedOnes) {
  Listening server;
  testing::FakeDialer dialer;
  // The refused address stands first, so the dial succeeds only if it goes on to the next one
  // after a refusal.
  dialer.Resolve("mixed.test", {*IpAddress::Parse("10.0.0.1"), *IpAddress::Parse("127.0.0.1")});
  dialer.Resolve("private.test", {*IpAddress::Parse("10.0.0.1"), *IpAddress::Parse("::ffff:10.0.0.2")});
  // The check writes here through a reference, so this is declared before the options that hold
  // the check.
  std::vector<std::string> checked;
  const DialOptions options{.timeout = std::chrono::seconds(5), .check = [&](const IpAddress& a) {
                              checked.push_back(a.ToString());
                              return RefuseUnlessLoopback(a);
                            }};
  Expected<std::unique_ptr<Conn>> conn =
      dialer.DialTcp(Context::Background(), "mixed.test:" + server.port(), options);
  ASSERT_THAT(conn, IsOk());
  EXPECT_EQ((*conn)->RemoteAddress(), "127.0.0.1:" + server.port());
  EXPECT_THAT(checked, ::testing::ElementsAre("10.0.0.1", "127.0.0.1"));

  checked.clear();
  EXPECT_THAT(dialer.DialTcp(Context::Background(), "private.test:" + server.port(), options),
              ErrorContains("dial tcp private.test:" + server.port() + ": refused 10.0.0.1"));
  // A mapped address reaches the check as it was resolved.
  EXPECT_THAT(checked, ::testing::ElementsAre("10.0.0.1", "::ffff:10.0.0.2"));
  EXPECT_THAT(dialer.DialTcp(Context::Background(), "unknown.test:80", options),
              ErrorContains("lookup unknown.test: no such host"));
  // The log has one entry per DialTcp call, not per address, and includes the dial whose lookup
  // failed.
  EXPECT_THAT(dialer.dials(), ::testing::ElementsAre("tcp mixed.test:" + server.port(),
                                                     "tcp private.test:" + server.port(),
                                                     "tcp unknown.test:80"));
}

TEST(Dialer, FailsInTimeAndAtOnceWhenCancelled) {
  const SystemDialer dialer;
  // A refused port: the connect error.
  Listening closed;
  const std::string refused = "127.0.0.1:" + closed.port();
  ::close(closed.socket.fd);
  // The port has no listener from here on. The fresh socket is never bound; it only gives the
  // destructor a descriptor of its own to close, instead of a number already closed.
  closed.socket.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_THAT(dialer.DialTcp(Context::Background(), refused, {}),
              ErrorContains("dial tcp " + refused + ": connect: connection refused"));

  // An address that never answers: a listener whose backlog is full drops further SYNs.
  const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A backlog of 0 keeps the accept queue as short as the kernel allows, so a few connections fill
  // it.
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t length = sizeof addr;
  ::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &length);
  const std::string silent = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::vector<std::unique_ptr<Conn>> filling;
  // How many connections fit is up to the kernel, so dials go on until one fails within its 100
  // ms, four at most. Those that succeed are kept open for the rest of the test.
  for (int i = 0; i < 4; ++i) {
    auto conn = dialer.DialTcp(Context::Background(), silent, {.timeout = std::chrono::milliseconds(100)});
    if (!conn) break;
    filling.push_back(std::move(*conn));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(dialer.DialTcp(Context::Background(), silent, {.timeout = std::chrono::milliseconds(200)}),
              ErrorContains("dial tcp " + silent + ": i/o timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancels while the dial below is waiting. With a time-out of 30 s there, an end within one
  // second can come only from the context.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.Cancel();
  });
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_THAT(dialer.DialTcp(ctx, silent, {.timeout = std::chrono::seconds(30)}),
              HasError(ErrorCode::kCancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1));
  ::close(full);
}

TEST(Dialer, DialsUnixSocketsAndNamesThePathWhenItFails) {
  vorn::testing::ScopedTempDir dir;
  const std::string path = dir.path() + "/d.sock";
  // Nothing exists at the path yet; the same path is dialled again once a listener has created the
  // socket.
  EXPECT_THAT(SystemDialer().DialUnix(Context::Background(), path),
              ErrorContains("dial unix " + path + ": connect: no such file or directory"));
  Expected<internal::ListenSocket> made = internal::ListenUnixSocket(path);
  ASSERT_THAT(made, IsOk());
  Expected<std::unique_ptr<Conn>> conn = SystemDialer().DialUnix(Context::Background(), path);
  ASSERT_THAT(conn, IsOk());
  EXPECT_TRUE((*conn)->SupportsCloseWrite());
  EXPECT_EQ((*conn)->RemoteAddress(), path);
  ::close(made->fd);
}

TEST(Conn, CloseFromAnotherThreadEndsABlockedRead) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Expected<std::unique_ptr<SocketConn>> conn = SocketConn::Adopt(pair[0], "unix");
  ASSERT_THAT(conn, IsOk());
  // Declared after the connection it refers to, so the thread is joined before the connection is
  // destroyed.
  std::jthread closer([&conn] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (*conn)->Close();
    (*conn)->Close();  // twice is fine
  });
  const auto start = std::chrono::steady_clock::now();
  char buffer[10];
  // The peer end stays open and sends nothing, so neither data nor an end of stream can finish
  // this read; only Close can.
  Expected<std::size_t> got = (*conn)->Read(buffer);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrConnClosed()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE((*conn)->Write("x"));

  ::close(pair[1]);
  // A read under a context ends with the context.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The roles are swapped this time: pair[1] is adopted, and pair[0] is the silent peer that the
  // test closes itself.
  Expected<std::unique_ptr<SocketConn>> other = SocketConn::Adopt(pair[1], "unix");
  ASSERT_THAT(other, IsOk());
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(50));
  EXPECT_THAT((*other)->Read(ctx, buffer), HasError(ErrorCode::kDeadlineExceeded));
  ::close(pair[0]);
}

// Nagle's algorithm is off on both ends of a TCP connection, as in Go: an answer flushed in
// several writes would otherwise wait some 40 ms for the peer's delayed acknowledgement
// between them.
TEST(Conn, TcpConnectionsSendAtOnce) {
  // Gives the option's value, or -1 when the connection is not a socket or the option cannot be
  // read, so neither failure can pass for 1.
  auto no_delay = [](const Conn& conn) {
    const auto* socket = dynamic_cast<const SocketConn*>(&conn);
    int value = 0;
    socklen_t size = sizeof value;
    if (socket == nullptr ||
        ::getsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0) {
      return -1;
    }
    return value;
  };
  Expected<internal::ListenSocket> listening = internal::ListenTcpSocket("127.0.0.1", 0, "test");
  ASSERT_THAT(listening, IsOk());
  Expected<std::unique_ptr<Conn>> dialled = SystemDialer().DialTcp(
      Context::Background(), "127.0.0.1:" + std::to_string(listening->port), {});
  ASSERT_THAT(dialled, IsOk());
  EXPECT_EQ(no_delay(**dialled), 1);
  // The dial has already completed in the kernel, so a connection is waiting in the queue and
  // accept4 returns without blocking.
  Expected<std::unique_ptr<SocketConn>> accepted =
      SocketConn::Adopt(::accept4(listening->fd, nullptr, nullptr, SOCK_CLOEXEC), "tcp");
  ASSERT_THAT(accepted, IsOk());
  EXPECT_EQ(no_delay(**accepted), 1);
  ::close(listening->fd);
}

}  // namespace
}  // namespace vorn::net
