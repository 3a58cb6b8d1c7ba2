#pragma once
// Listener: an HTTP/1.1 server on a TCP address or a Unix stream socket that serves a
// platform/http Handler, over Boost.Beast (which stays inside this package). One thread runs
// the I/O loop, each connection is a session on its own strand, and handlers run on a small
// pool of their own so that one that blocks (on a database, say) holds up no other
// connection. While a handler runs, its session goes on reading the connection: the end of
// the stream or a reset (the client went away) cancels the request's context at once, and
// bytes that arrive meanwhile (a pipelined request) are kept for the next request.
//
// A request is read whole before its handler runs: its header up to max_header_bytes (431
// above it), its body up to max_body_bytes (413 above it, refused from Content-Length before
// any of it is read), "100 Continue" sent when the client asks for it. A request the parser
// refuses gets 400; after any of these answers the connection closes. The handler's answer
// is kept in memory and sent with its length (no body for HEAD, 204 or 304), a Date, and a
// Content-Type sniffed from the body when the handler set none, as Go's server does.
// Connections stay open between requests (keep-alive) unless either side says close.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/http.h"

namespace vorn::net {

/// The most a request's start line and header fields may hold together (Go's
/// DefaultMaxHeaderBytes).
inline constexpr std::size_t kMaxRequestHeaderBytes = 1 << 20;
/// The most a request's body may hold.
inline constexpr std::uint64_t kMaxRequestBodyBytes = 32 << 20;

/// The time limits are those of Go's http.Server, with its rules for zero: a limit of 0 is
/// none, except that a header limit of 0 takes the read limit and an idle limit of 0 the read
/// limit too. A connection that overruns one is closed without an answer.
struct ListenerOptions {
  /// An IPv4 or IPv6 address to listen on.
  std::string address = "127.0.0.1";
  /// 0 lets the kernel choose (Listener::port() tells which).
  uint16_t port = 0;
  /// When not empty, the listener takes a Unix stream socket at this path instead (address
  /// and port are not used). The path must not exist; the socket file is removed at Shutdown.
  std::string unix_socket_path;
  std::size_t max_header_bytes = kMaxRequestHeaderBytes;
  std::uint64_t max_body_bytes = kMaxRequestBodyBytes;
  /// ReadHeaderTimeout: from the start of a request (the connection's opening, or the first
  /// byte after an idle wait) until its whole header has arrived.
  std::chrono::milliseconds header_timeout{60'000};
  /// ReadTimeout: from the start of a request until its body has been read whole. It does not
  /// bound the handler (unlike Go's, whose expiry while a handler runs cancels its context).
  std::chrono::milliseconds read_timeout{120'000};
  /// WriteTimeout: from the end of a request's header until its answer has been written, so
  /// that it bounds the handler too: when it passes, the request's context is cancelled and
  /// the connection closed.
  std::chrono::milliseconds write_timeout{600'000};
  /// IdleTimeout: waiting for the next request on a connection kept open.
  std::chrono::milliseconds idle_timeout{60'000};
  /// Threads that run handlers.
  std::size_t handler_threads = 4;
};

/// What the listener makes of the first request in `bytes`.
struct RequestReading {
  /// The request its handler would see (without a context or remote address).
  std::optional<http::Request> request;
  /// The status the listener answers instead: 400, 413 or 431; 0 with no request when the
  /// bytes end before the request does.
  int refusal = 0;
};

/// Reads one request from memory exactly as a connection's bytes are read, with the limits
/// of `options`. For tests and fuzzing of the request reader.
RequestReading ReadRequestBytes(std::string_view bytes, const ListenerOptions& options);

class Listener {
 public:
  /// Binds, listens and starts serving `handler` (must not be null). Fails with
  /// kInvalidArgument for an address that does not read as an IP address, kUnavailable when
  /// the address cannot be bound ("listen on ADDRESS:PORT: REASON"). On a Unix socket it fails
  /// with "listen on unix PATH: REASON": kUnavailable when the path exists ("Address already
  /// in use") or cannot be bound, kInvalidArgument for a path that holds a NUL byte ("Invalid
  /// argument") or is longer than a socket address holds ("File name too long").
  [[nodiscard]] static Expected<std::unique_ptr<Listener>> Start(
      std::shared_ptr<http::Handler> handler, ListenerOptions options);
  /// Shuts down.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// The TCP port; 0 on a Unix socket.
  uint16_t port() const;
  /// The connections accepted so far.
  std::uint64_t connections() const;
  /// "http://ADDRESS:PORT" followed by `path`; on a Unix socket "http://unix" followed by
  /// `path` (a client sends it over the socket, HttpLimits::unix_socket_path).
  std::string Url(std::string_view path) const;

  /// Stops accepting (removing the socket file of a Unix socket, unless another file took its
  /// name), closes the connections that wait for a request, lets the handlers that run finish
  /// and their answers be written (with "Connection: close"), then stops the loop.
  /// Blocks until that is done; later calls return at once. Handlers see their request's
  /// context cancelled when the shutdown starts. Must not be called from a handler (it would
  /// wait for itself).
  void Shutdown();

  /// The listener's state, defined beside its sessions in the .cpp.
  struct Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::net
