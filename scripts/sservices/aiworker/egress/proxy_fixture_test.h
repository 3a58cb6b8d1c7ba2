#pragma once
// What the proxy's tests share: a proxy served on 127.0.0.1:0, a raw upstream for tunnels on
// 127.0.0.2, and a client that sends one request as written and reads the answer.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/net/conn.h"
#include "platform/net/dialer.h"
#include "platform/net/http_exchange.h"
#include "platform/net/listen_socket.h"
#include "scripts/sservices/aiworker/egress/egress.h"

namespace vorn::egress::fixture {

// The proxy served by ServeProxy until the fixture goes.
class ProxyServer {
 public:
  explicit ProxyServer(Proxy proxy) : proxy_(std::move(proxy)) {
    auto [ctx, cancel] = Context::Background().WithCancel();
    cancel_ = cancel;
    std::promise<uint16_t> port;
    auto listening = port.get_future();
    serving_ = std::async(std::launch::async, [this, ctx = ctx, &port] {
      return ServeProxy(ctx, proxy_, "127.0.0.1:0", [&port](uint16_t p) { port.set_value(p); });
    });
    port_ = listening.get();
  }
  ~ProxyServer() {
    cancel_->Cancel();
    const Status served = serving_.get();
    EXPECT_TRUE(served) << served.error().message();
  }
  uint16_t port() const { return port_; }

 private:
  Proxy proxy_;
  std::optional<Canceller> cancel_;
  std::future<Status> serving_;
  uint16_t port_ = 0;
};

inline std::unique_ptr<net::Conn> DialProxy(uint16_t port) {
  Expected<std::unique_ptr<net::Conn>> conn = net::SystemDialer().DialTcp(
      Context::Background(), "127.0.0.1:" + std::to_string(port), {.timeout = std::chrono::seconds(5)});
  EXPECT_TRUE(conn) << conn.error().message();
  return conn ? std::move(*conn) : nullptr;
}

// Everything the connection sends until it ends or `limit` passes.
inline std::string ReadAll(net::Conn& conn,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto [ctx, cancel] = Context::Background().WithTimeout(limit);
  std::string out;
  char buffer[4096];
  for (;;) {
    Expected<std::size_t> got = conn.Read(ctx, buffer);
    if (!got || *got == 0) return out;
    out.append(buffer, *got);
  }
}

// Exactly `n` bytes, or fewer when the connection ends first (5 s at most).
inline std::string ReadExactly(net::Conn& conn, std::size_t n) {
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(5));
  std::string out;
  std::vector<char> buffer(n);
  while (out.size() < n) {
    Expected<std::size_t> got = conn.Read(ctx, std::span(buffer.data(), n - out.size()));
    if (!got || *got == 0) break;
    out.append(buffer.data(), *got);
  }
  return out;
}

struct Answer {
  int status = 0;
  std::string body;
  // Lower-case names, the first value of each.
  std::map<std::string, std::string> fields;
  std::string content_type;
};

// Sends `request` as written on a fresh connection and reads the answer.
inline Answer Send(uint16_t port, const std::string& request, bool head = false) {
  Answer answer;
  std::unique_ptr<net::Conn> conn = DialProxy(port);
  if (conn == nullptr) return answer;
  EXPECT_TRUE(conn->Write(request));
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(10));
  Expected<net::ClientResponse> response =
      net::ReadResponse(ctx, *conn, {.head_request = head});
  if (!response) {
    ADD_FAILURE() << response.error().message();
    return answer;
  }
  answer.status = response->status;
  for (const net::HeaderField& field : response->fields) {
    std::string name = field.name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    answer.fields.emplace(name, field.value);
  }
  answer.content_type = net::FieldValue(response->fields, "Content-Type");
  char buffer[4096];
  for (;;) {
    Expected<std::size_t> got = response->body->Read(buffer);
    if (!got || *got == 0) break;
    answer.body.append(buffer, *got);
  }
  return answer;
}

// A raw TCP server on 127.0.0.2 for tunnels, each connection on its own thread: it first
// sends `greeting`, then reads until the end of the client's stream and, with
// `answer_at_end`, answers "got: " and what it read before it closes.
class RawUpstream {
 public:
  explicit RawUpstream(bool answer_at_end = true, std::string greeting = "") {
    Expected<net::internal::ListenSocket> socket =
        net::internal::ListenTcpSocket("127.0.0.2", 0, "upstream");
    EXPECT_TRUE(socket) << socket.error().message();
    fd_ = socket->fd;
    port_ = socket->port;
    acceptor_ = std::thread([this, answer_at_end, greeting] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        connections_.emplace_back([client, answer_at_end, greeting] {
          if (!greeting.empty()) {
            ssize_t ignored = ::write(client, greeting.data(), greeting.size());
            static_cast<void>(ignored);
          }
          std::string got;
          char buffer[4096];
          for (;;) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
          }
          if (answer_at_end) {
            const std::string reply = "got: " + got;
            ssize_t ignored = ::write(client, reply.data(), reply.size());
            static_cast<void>(ignored);
          }
          ::close(client);
        });
      }
    });
  }
  // The proxy must have closed its connections by now (the server goes first).
  ~RawUpstream() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor until it is joined
};

}  // namespace vorn::egress::fixture
