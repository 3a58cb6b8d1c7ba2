/*
 * Drives WriteRequest and ReadResponse over real loopback TCP connections. Two tests play fixed
 * bytes from a ScriptServer, one talks to a StreamListener to see what a server makes of the
 * written requests, and the last dials a socket on which nothing is accepted. A scripted exchange
 * has a fixed order: dial, write, read the response, close the connection, then collect the
 * request, because the server's task waits for the client to close.
 */
#include "platform/net/http_exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/net/dialer.h"
#include "platform/net/listen_socket.h"
#include "platform/net/stream_listener.h"
#include "testing/expected_matchers.h"

namespace vorn::net {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::HasError;
using vorn::testing::IsOk;

// Accepts one connection on 127.0.0.1, reads the request's head, answers `script` byte for
// byte and closes; `request` is what it read.
class ScriptServer {
 public:
  // Port 0 lets the kernel pick a free port, which address() reports. The socket listens before
  // the task starts, so a client may connect before accept is reached.
  explicit ScriptServer(std::string script) {
    Expected<internal::ListenSocket> socket = internal::ListenTcpSocket("127.0.0.1", 0, "test");
    EXPECT_THAT(socket, IsOk());
    socket_ = *socket;
    done_ = std::async(std::launch::async, [this, script = std::move(script)] {
      const int fd = ::accept(socket_.fd, nullptr, nullptr);
      std::string request;
      char buffer[4096];
      // The blank line ends the head, and the requests sent here have no body to wait for. A
      // client that closes early ends the loop too.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // One write: a 101's stream bytes arrive in the same read as its head.
      if (::write(fd, script.data(), script.size()) < 0) request += "(write failed)";
      ::shutdown(fd, SHUT_WR);
      // Reading on until the client closes keeps the answer intact: closing a TCP socket that
      // still has unread input can reset the connection and lose bytes the client has not read
      // yet.
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
      return request;
    });
  }
  ~ScriptServer() { ::close(socket_.fd); }
  std::string address() const { return "127.0.0.1:" + std::to_string(socket_.port); }
  // Blocks until the task ends, so the client's connection must be closed first. A future gives
  // its value once, hence one call per server.
  std::string request() { return done_.get(); }

 private:
  internal::ListenSocket socket_;
  std::future<std::string> done_;
};

// A failure becomes part of the text, so one string states both the bytes that arrived and how the
// body ended, as in "abc<error: unexpected EOF>".
std::string ReadBody(ByteReader& body) {
  std::string out;
  char buffer[7];  // small pieces cross every boundary of the coding
  for (;;) {
    Expected<std::size_t> got = body.Read(buffer);
    if (!got) return out + "<error: " + got.error().message() + ">";
    if (*got == 0) return out;
    out.append(buffer, *got);
  }
}

std::unique_ptr<Conn> Dial(const std::string& address) {
  Expected<std::unique_ptr<Conn>> conn = SystemDialer().DialTcp(Context::Background(), address, {});
  EXPECT_THAT(conn, IsOk());
  return std::move(*conn);
}

TEST(HttpExchange, ReadsEveryFramingOfAScriptedAnswer) {
  // In the chunked case the sizes 5 and 6 give "hello" and " world"; the extension and the trailer
  // leave no trace in the body. The size 8000000000000000 is hexadecimal for 2^63, the first one
  // refused.
  const struct {
    std::string name;
    std::string script;
    int status;
    std::string body;
    // Whether the connection may carry the next exchange once the body was read.
    bool reusable;
  } kCases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", true},
      {"content length and bytes past it", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloIGNORED",
       200, "hello", false},
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
       200, "hello world", true},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", 200, "all of it", false},
      {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", 200,
       "ok", false},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok", false},
      {"101 with bytes in the same read", "HTTP/1.1 101 UPGRADED\r\nUpgrade: tcp\r\n\r\nstream-bytes",
       101, "stream-bytes", false},
      {"100 Continue skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       201, "ok", true},
      {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", true},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200, "abc<error: unexpected EOF>",
       false},
      {"chunk size beyond 63 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\nab", 200,
       "<error: malformed HTTP response: bad chunk>", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(c.script);
    std::unique_ptr<Conn> conn = Dial(server.address());
    ASSERT_THAT(WriteRequest(Context::Background(), *conn,
                             {.method = "GET", .target = "/x", .host = "h", .fields = {{"Accept", "*/*"}}},
                             nullptr, 0),
                IsOk());
    Expected<ClientResponse> response = ReadResponse(Context::Background(), *conn, {});
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->status, c.status);
    // The body is read to its end before ConnectionReusable is asked, since the answer depends on
    // what is left: "IGNORED" behind a complete body of 5 bytes rules out another exchange.
    EXPECT_EQ(ReadBody(*response->body), c.body);
    EXPECT_EQ(ConnectionReusable(*response), c.reusable);
    conn->Close();
    EXPECT_EQ(server.request(), "GET /x HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n");
  }
}

TEST(HttpExchange, RefusesMalformedHeads) {
  // The last two scripts end inside the head and before its first byte. MessageReader::ReadHead
  // tells these apart, but ReadResponse must report both as an unexpected EOF. The long field has
  // 2 << 20 = 2,097,152 bytes.
  const struct {
    std::string script;
    std::string want;
  } kCases[] = {
      {"HTTP/1.1 abc OK\r\n\r\n", "malformed HTTP response"},
      {"SSH-2.0-OpenSSH\r\n\r\n", "malformed HTTP response"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "malformed HTTP response"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", "malformed HTTP response"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(2 << 20, 'a') + "\r\n\r\n", "header too large"},
      {"HTTP/1.1 200 OK\r\nX: y", "unexpected EOF"},
      {"", "unexpected EOF"},
  };
  for (const auto& c : kCases) {
    // Cut to 40 characters, or a failure of the 2 MiB case would print the whole script.
    SCOPED_TRACE(c.script.substr(0, 40));
    ScriptServer server(c.script);
    std::unique_ptr<Conn> conn = Dial(server.address());
    ASSERT_THAT(WriteRequest(Context::Background(), *conn, {.method = "GET", .target = "/", .host = "h"},
                             nullptr, 0),
                IsOk());
    EXPECT_THAT(ReadResponse(Context::Background(), *conn, {}), ErrorContains(c.want));
    conn->Close();
    server.request();
  }
}

TEST(HttpExchange, WritesABodyWithItsLengthAndRefusesInjection) {
  Expected<std::unique_ptr<StreamListener>> made =
      StreamListener::Listen({}, [](ServerResponse& w, ServerRequest& r) {
        // Echoes the method and body, and sends the Content-Length it received back as X-Length,
        // so the client side can check what went over the wire.
        std::string body;
        char buffer[100];
        for (;;) {
          Expected<std::size_t> got = r.body().Read(buffer);
          if (!got || *got == 0) break;
          body.append(buffer, *got);
        }
        w.header().Set("X-Length", r.Get("Content-Length"));
        ASSERT_THAT(w.Write(r.method + " " + body), IsOk());
      });
  ASSERT_THAT(made, IsOk());
  std::unique_ptr<StreamListener> listener = std::move(*made);
  auto serving = std::async(std::launch::async, [&] { return listener->Serve(); });
  std::unique_ptr<Conn> conn = Dial("127.0.0.1:" + std::to_string(listener->port()));
  StringReader body("0123456789");
  ASSERT_THAT(WriteRequest(Context::Background(), *conn, {.method = "PUT", .target = "/", .host = "h"},
                           &body, 10),
              IsOk());
  Expected<ClientResponse> response = ReadResponse(Context::Background(), *conn, {});
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(FieldValue(response->fields, "x-length"), "10");
  EXPECT_EQ(ReadBody(*response->body), "PUT 0123456789");

  // A body of unknown length goes chunked, whole.
  std::unique_ptr<Conn> chunked_conn = Dial("127.0.0.1:" + std::to_string(listener->port()));
  const std::string large(70'000, 'x');
  StringReader chunked_body(large);
  // The caller's own framing fields must give way to the chunked coding. Had Content-Length: 3
  // been sent and obeyed, the handler would have echoed three bytes, not 70,000.
  ASSERT_THAT(WriteRequest(Context::Background(), *chunked_conn,
                           {.method = "POST", .target = "/", .host = "h",
                            .fields = {{"Transfer-Encoding", "gzip"}, {"Content-Length", "3"}}},
                           &chunked_body, kChunkedBody),
              IsOk());
  Expected<ClientResponse> chunked = ReadResponse(Context::Background(), *chunked_conn, {});
  ASSERT_THAT(chunked, IsOk());
  EXPECT_EQ(FieldValue(chunked->fields, "x-length"), "");
  EXPECT_EQ(ReadBody(*chunked->body), "POST " + large);

  // Written as given, this value would end its line and add a second field, Evil. The target below
  // would likewise end the request line early.
  EXPECT_THAT(WriteRequest(Context::Background(), *conn,
                           {.method = "GET", .target = "/", .host = "h", .fields = {{"X", "a\r\nEvil: 1"}}},
                           nullptr, 0),
              HasError(ErrorCode::kInvalidArgument));
  EXPECT_THAT(WriteRequest(Context::Background(), *conn, {.method = "GET", .target = "/ HTTP/1.0\r\n", .host = "h"},
                           nullptr, 0),
              HasError(ErrorCode::kInvalidArgument));
  // Close comes before get, which waits for Serve to return.
  listener->Close();
  EXPECT_FALSE(serving.get());
}

TEST(HttpExchange, HeaderTimeoutEndsTheWait) {
  // Nobody calls accept on this socket, yet the kernel completes the handshake for it, so Dial
  // succeeds and ReadResponse then waits without getting a byte.
  Expected<internal::ListenSocket> silent = internal::ListenTcpSocket("127.0.0.1", 0, "test");
  ASSERT_THAT(silent, IsOk());
  std::unique_ptr<Conn> conn = Dial("127.0.0.1:" + std::to_string(silent->port));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(ReadResponse(Context::Background(), *conn, {.header_timeout = std::chrono::milliseconds(100)}),
              HasError(ErrorCode::kDeadlineExceeded));
  // Twenty times the timeout of 100 ms leaves room for a slow machine, yet still catches a wait
  // that ignores it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ::close(silent->fd);
}

}  // namespace
}  // namespace vorn::net
