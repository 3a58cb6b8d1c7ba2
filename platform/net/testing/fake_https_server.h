#pragma once
// FakeHttpsServer: an HTTPS server on 127.0.0.1 for tests of HTTP clients. It makes its own
// self-signed certificate at start (for "localhost", "fake.test", 127.0.0.1 and ::1), answers
// each request from a table of routes (one reply, a queue of them taken in turn, or a function
// of the request), and
// records every connection and request it receives. Started with Scheme::kHttp it speaks plain
// HTTP instead, for clients of servers that listen without TLS.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace vorn::net::testing {

/// A request as the server read it.
struct FakeRequest {
  std::string method;
  /// The request target ("/path?query").
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The first header of that name (letter case ignored), or "" when there is none.
  std::string Header(std::string_view name) const;
};

/// The answer of one route.
struct FakeReply {
  int status = 200;
  /// The reason phrase of the status line; the standard one of `status` when empty.
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// When not empty, the body is sent as these pieces instead, in chunked transfer encoding,
  /// one every `piece_interval` (the first at once).
  std::vector<std::string> pieces;
  std::chrono::milliseconds piece_interval{0};
  /// Read the request, then never answer: the connection stays open until the server stops.
  bool stall = false;
};

/// A route that answers from the request (and whatever state the test keeps): called on the
/// server's thread, one request at a time, with no lock of the server held.
using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

/// What the server speaks.
enum class Scheme { kHttps, kHttp };

class FakeHttpsServer {
 public:
  /// Listens on 127.0.0.1 on `port` (a port of the kernel's choice when 0) and serves from its
  /// own thread until destroyed. Fails when the certificate cannot be made or the port not
  /// bound ("fake server: listen on 127.0.0.1:PORT: REASON").
  [[nodiscard]] static Expected<std::unique_ptr<FakeHttpsServer>> Start(
      Scheme scheme = Scheme::kHttps, uint16_t port = 0);
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  uint16_t port() const;
  /// "https://127.0.0.1:PORT" (or "http://…" for Scheme::kHttp) followed by `path`.
  std::string Url(std::string_view path) const;
  /// The server's certificate in PEM form: a client that trusts it as a root can connect.
  const std::string& certificate_pem() const;

  /// Answers requests whose target is `target` with `reply` from now on; any target without a
  /// route gets a 404 with an empty body. Safe to call while the server runs.
  void Route(std::string target, FakeReply reply);
  /// Answers requests whose target is `target` with what `handler` returns for each. Replaces
  /// an earlier route; an empty function removes it.
  void RouteFunction(std::string target, FakeHandler handler);
  /// Answers requests whose target is `target` with `replies` in turn: each request takes the
  /// next one, and the last one answers every request after it. Replaces an earlier route;
  /// an empty list removes it.
  void RouteQueue(std::string target, std::vector<FakeReply> replies);

  /// TCP connections accepted so far.
  int connections() const;
  /// The requests read so far, in the order they arrived.
  std::vector<FakeRequest> requests() const;

  /// The server's state, defined beside its sessions in the .cpp.
  struct Impl;

 private:
  explicit FakeHttpsServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::net::testing
